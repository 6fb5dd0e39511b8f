#include "ProjView/ScriptReferences.h"

#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavResType.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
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

std::string Canonical(const std::string& path)
{
    std::error_code ec;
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
    for (const CDOb* child : root->GetChildList())
        if (child->IsGroup())
            headers.insert(Canonical(dir + child->GetFileExtension() + ".h"));
    return headers;
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the script compiler does with the '#' line `directive` (the text
// behind the '#') of the file `name`: the name it defines, and the headers it
// includes with the names they define, as the compiler finds a header (in
// the including file's folder, then in the source's), each header read once
// and the project's own headers not at all.
class CDefineCollector {
public:
    CDefineCollector(const std::string& source, const std::set<std::string>& generated)
        : m_SourceDir(DirectoryOf(source)), m_Generated(generated)
    {
    }

    void Directive(const std::string& name, const std::string& directive, int depth)
    {
        // The word right behind the '#' (and any blanks), as the compiler reads it.
        size_t begin = directive.find_first_not_of(" \t");
        size_t end = begin;
        while (end < directive.size() && IsNameChar(directive[end]))
            ++end;
        const std::string word = begin == std::string::npos ? std::string() : directive.substr(begin, end - begin);
        if (word == "define") {
            std::istringstream words(directive.substr(end));
            std::string defined;
            if (words >> defined)
                m_Defined.insert(defined.substr(0, defined.find_first_not_of(
                                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")));
        } else if (word == "include") {
            Include(name, directive.substr(end), depth);
        }
    }

    const std::set<std::string>& Defined() const { return m_Defined; }

private:
    // The compiler's own limits: deeper nesting and more headers than this it refuses.
    static constexpr int maxDepth = 32;
    static constexpr size_t maxHeaders = 1024;

    void Include(const std::string& name, std::string rest, int depth)
    {
        rest.erase(0, rest.find_first_not_of(" \t"));
        if (rest.size() < 2 || (rest[0] != '"' && rest[0] != '<') || depth >= maxDepth ||
            m_Visited.size() >= maxHeaders)
            return;
        const size_t end = rest.find(rest[0] == '"' ? '"' : '>', 1);
        if (end == std::string::npos)
            return;
        std::string file = rest.substr(1, end - 1);
        std::replace(file.begin(), file.end(), '\\', '/');
        if (file.empty())
            return;
        std::vector<std::string> candidates;
        if (file[0] == '/') {
            candidates.push_back(file);
        } else {
            candidates.push_back(DirectoryOf(name) + file);
            if (DirectoryOf(name) != m_SourceDir)
                candidates.push_back(m_SourceDir + file);
        }
        for (const std::string& path : candidates) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec))
                continue;
            const std::string canonical = Canonical(path);
            if (m_Generated.count(canonical) == 0 && m_Visited.insert(canonical).second)
                ReadHeader(path, depth + 1);
            return;
        }
    }

    void ReadHeader(const std::string& path, int depth)
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '#')
                Directive(path, line.substr(first + 1), depth);
        }
    }

    const std::string m_SourceDir;
    const std::set<std::string>& m_Generated;
    std::set<std::string> m_Defined;
    std::set<std::string> m_Visited;
};

// The words of one source as the compiler sees them, with their lines.
void ScanSource(const std::string& path, const std::vector<std::string>& stubs,
                const std::set<std::string>& generated, std::vector<CScriptReference>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::vector<CScriptReference> found;
    CDefineCollector defines(path, generated);
    std::string line;
    bool quoted = false, begun = false;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            defines.Directive(path, line.substr(first + 1), 0);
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
        if (defines.Defined().count(reference.m_IDName) == 0)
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
    const std::set<std::string> generated = GeneratedHeaders(root);
    std::set<std::string> seen;
    for (CDObFile* script : scripts) {
        const std::string path = script->GetAbsolutePath();
        if (seen.insert(path).second)
            ScanSource(path, stubs, generated, references);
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
