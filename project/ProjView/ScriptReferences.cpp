/*
 * Collects the ID names used in the project's scripts and filters them against the object tree.
 * FindScriptReferences walks the tree and has ScanScriptSource read each distinct script; the
 * other searches narrow its result by the names that resources have, or by the objects about to
 * go. Nothing is cached, so each search that gets as far as FindScriptReferences reads the script
 * files again.
 */
#include "ProjView/ScriptReferences.h"

#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavResType.h"

#include <algorithm>
#include <filesystem>
#include <strings.h>

namespace {

bool IsScript(const CDOb* object)
{
    // The file check has to come first, because the cast below is valid only for a CDObFile.
    if (!object->IsFile())
        return false;
    const std::string extension = static_cast<const CDObFile*>(object)->GetFileExtension();
    return strcasecmp(extension.c_str(), "bas") == 0;
}

void CollectScripts(CDOb* node, std::vector<CDObFile*>& out)
{
    // The node itself is tested before its children, so a single script passed as the start is
    // found too, and the result is in tree order.
    if (IsScript(node))
        out.push_back(static_cast<CDObFile*>(node));
    for (CDOb* child : node->GetChildList())
        CollectScripts(child, out);
}

void CollectIDNames(CDOb* object, std::set<std::string>& names)
{
    // Only files count here; a group adds no name of its own but its children are still visited.
    if (object->IsFile() && !object->GetIDName().empty())
        names.insert(object->GetIDName());
    for (CDOb* child : object->GetChildList())
        CollectIDNames(child, names);
}

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist, so a header not written yet
    // still gets a comparable name. ScanScriptSource compares these strings with its own canonical
    // paths, so both sides must normalize alike.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// The headers the project writes ("resource.h" and one per resource type):
// what they define is the tree's ID names, which the tree itself answers for.
std::set<std::string> GeneratedHeaders(const CDObRoot* root)
{
    std::set<std::string> headers;
    const std::string dir = TavRootDirectory(root->m_HeaderDir, root);
    headers.insert(Canonical(dir + "resource.h"));
    // Only groups directly below the root are looked at: one with the extension "bmp" gives
    // "bmp.h".
    for (const CDOb* child : root->GetChildList())
        if (child->IsGroup())
            headers.insert(Canonical(dir + child->GetFileExtension() + ".h"));
    return headers;
}

}  // namespace

std::vector<std::string> ScriptIDNameStubs()
{
    std::vector<std::string> stubs = {"ID_BMP_", "ID_BAS_", "ID_BIN_"};
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (int i = 0; i < registry.GetResourceTypeCount(); ++i) {
        const std::string& stub = registry.GetResourceType(i)->m_pIDNameStub;
        // An empty stub would be a prefix of every word and turn each one into a reference.
        if (!stub.empty() && std::find(stubs.begin(), stubs.end(), stub) == stubs.end())
            stubs.push_back(stub);
    }
    return stubs;
}

std::vector<CScriptReference> FindScriptReferences(CDObRoot* root)
{
    std::vector<CScriptReference> references;
    if (root == nullptr)
        return references;
    const std::vector<std::string> stubs = ScriptIDNameStubs();
    std::vector<CDObFile*> scripts;
    CollectScripts(root, scripts);
    const std::set<std::string> generated = GeneratedHeaders(root);
    std::set<std::string> seen;
    for (CDObFile* script : scripts) {
        const std::string path = script->GetAbsolutePath();
        // Several objects can share one file; its path is scanned at the first of them, so no use
        // is reported twice.
        if (seen.insert(path).second)
            {
            std::vector<CScriptReference> found = ScanScriptSource(path, stubs, generated);
            references.insert(references.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
        }
    }
    return references;
}

std::vector<CScriptReference> FindUnknownIDNames(CDObRoot* root)
{
    std::set<std::string> known;
    // Names of all records with an object count as known, not just those of files.
    if (root != nullptr)
        for (CObjectID* record : root->GetResourceList())
            if (record->m_pObject != nullptr)
                known.insert(record->m_pObject->GetIDName());
    std::vector<CScriptReference> unknown;
    for (CScriptReference& reference : FindScriptReferences(root))
        if (known.count(reference.m_IDName) == 0)
            unknown.push_back(std::move(reference));
    return unknown;
}

std::vector<CScriptReference> FindUsesOf(CDObRoot* root, const std::set<std::string>& idNames,
                                         const std::vector<CDOb*>& leaving)
{
    // Scripts are matched by path: m_File holds the same GetAbsolutePath string that was passed to
    // the scan.
    std::set<std::string> leavingScripts;
    for (CDOb* object : leaving) {
        std::vector<CDObFile*> scripts;
        CollectScripts(object, scripts);
        for (CDObFile* script : scripts)
            leavingScripts.insert(script->GetAbsolutePath());
    }
    std::vector<CScriptReference> uses;
    for (CScriptReference& reference : FindScriptReferences(root))
        if (idNames.count(reference.m_IDName) != 0 && leavingScripts.count(reference.m_File) == 0)
            uses.push_back(std::move(reference));
    return uses;
}

std::vector<CScriptReference> FindUsesOrphanedBy(CDObRoot* root, const std::vector<CDOb*>& leaving)
{
    std::set<std::string> names;
    for (CDOb* object : leaving)
        CollectIDNames(object, names);
    if (root == nullptr || names.empty())
        return {};
    // The set starts with every name that leaves, and each file that stays strikes its own name
    // out. If two files share ID_BMP_A and one of them goes, the name is struck; if both go, it
    // remains and its uses are reported.
    for (CObjectID* record : root->GetResourceList()) {
        CDOb* file = record->m_pObject;
        if (file == nullptr || !file->IsFile() || names.count(file->GetIDName()) == 0)
            continue;
        // A file goes when it is one of the leaving objects or lies below one.
        bool goes = std::any_of(leaving.begin(), leaving.end(),
                                [&](CDOb* object) { return file == object || file->IsChildOf(object); });
        if (!goes)
            names.erase(file->GetIDName());
    }
    // With no name left, the scripts need not be read at all.
    return names.empty() ? std::vector<CScriptReference>() : FindUsesOf(root, names, leaving);
}

std::string FormatScriptReference(const CScriptReference& reference)
{
    // The line number counts from 1, as ScanScriptSource sets it.
    return reference.m_File + ":" + std::to_string(reference.m_Line) + ": " + reference.m_IDName;
}
