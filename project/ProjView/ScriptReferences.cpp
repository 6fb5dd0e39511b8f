#include "ProjView/ScriptReferences.h"

#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "TavResType.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsScript(const CDOb* object)
{
    if (!object->IsFile())
        return false;
    const std::string extension = static_cast<const CDObFile*>(object)->GetFileExtension();
    return strcasecmp(extension.c_str(), "bas") == 0;
}

void CollectScripts(CDOb* node, std::vector<CDObFile*>& out)
{
    if (IsScript(node))
        out.push_back(static_cast<CDObFile*>(node));
    for (CDOb* child : node->GetChildList())
        CollectScripts(child, out);
}

void CollectIDNames(CDOb* object, std::set<std::string>& names)
{
    if (object->IsFile() && !object->GetIDName().empty())
        names.insert(object->GetIDName());
    for (CDOb* child : object->GetChildList())
        CollectIDNames(child, names);
}

bool StartsWithStub(const std::string& word, const std::vector<std::string>& stubs)
{
    return std::any_of(stubs.begin(), stubs.end(), [&](const std::string& stub) {
        return word.size() > stub.size() && word.compare(0, stub.size(), stub) == 0;
    });
}

// The words of one source as the compiler sees them, with their lines.
void ScanSource(const std::string& path, const std::vector<std::string>& stubs, std::vector<CScriptReference>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::vector<CScriptReference> found;
    std::set<std::string> defined;
    std::string line;
    bool quoted = false, begun = false;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            std::istringstream words(line.substr(first + 1));
            std::string directive, name;
            if (words >> directive >> name && directive == "define")
                defined.insert(name.substr(0, name.find_first_not_of(
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")));
            continue;
        }
        size_t i = 0;
        // The script's name behind BEGIN is only a name.
        if (!begun && first != std::string::npos && line.compare(first, 5, "BEGIN") == 0 &&
            (first + 5 == line.size() || !IsNameChar(line[first + 5]))) {
            begun = true;
            size_t semicolon = line.find(';', first);
            i = semicolon == std::string::npos ? line.size() : semicolon + 1;
        }
        for (; i < line.size();) {
            char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/')
                break;
            if (quoted || !IsNameChar(c) || (i > 0 && IsNameChar(line[i - 1]))) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < line.size() && IsNameChar(line[j]))
                ++j;
            std::string word = line.substr(i, j - i);
            if (StartsWithStub(word, stubs))
                found.push_back({path, number, word});
            i = j;
        }
        // A string does not go on past its line for this scan: the compiler
        // refuses such a line anyway, and the next lines are read afresh.
        quoted = false;
    }
    for (CScriptReference& reference : found)
        if (defined.count(reference.m_IDName) == 0)
            out.push_back(std::move(reference));
}

}  // namespace

std::vector<std::string> ScriptIDNameStubs()
{
    std::vector<std::string> stubs = {"ID_BMP_", "ID_BAS_", "ID_BIN_"};
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (int i = 0; i < registry.GetResourceTypeCount(); ++i) {
        const std::string& stub = registry.GetResourceType(i)->m_pIDNameStub;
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
    std::set<std::string> seen;
    for (CDObFile* script : scripts) {
        const std::string path = script->GetAbsolutePath();
        if (seen.insert(path).second)
            ScanSource(path, stubs, references);
    }
    return references;
}

std::vector<CScriptReference> FindUnknownIDNames(CDObRoot* root)
{
    std::set<std::string> known;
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
    for (CObjectID* record : root->GetResourceList()) {
        CDOb* file = record->m_pObject;
        if (file == nullptr || !file->IsFile() || names.count(file->GetIDName()) == 0)
            continue;
        bool goes = std::any_of(leaving.begin(), leaving.end(),
                                [&](CDOb* object) { return file == object || file->IsChildOf(object); });
        if (!goes)
            names.erase(file->GetIDName());
    }
    return names.empty() ? std::vector<CScriptReference>() : FindUsesOf(root, names, leaving);
}

std::string FormatScriptReference(const CScriptReference& reference)
{
    return reference.m_File + ":" + std::to_string(reference.m_Line) + ": " + reference.m_IDName;
}
