// rizuzida show PROJECT.pro: the project tree.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "RzJson.h"
#include "RzProject.h"
#include "RzTerminalText.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavTerminalUi.h"

#include <cstdio>

namespace {

// Prints a project's settings and its object tree, either as indented text or as one JSON
// document. RunShow sorts the options from the path, opens the project in a session and then takes
// one of two routes: ShowJson with WriteNode, or its own printf lines with PrintNode. Both tree
// walkers are recursive and write a node before its children, in the order of the child list. The
// text route passes names and paths through RzTerminalSafe, while the JSON route hands the plain
// strings to the writer.
int RunShow(RzContext& context, std::vector<std::string>& args);

const RzCommand kShow = {"show", "print a project's tree",
                         "Usage: rizuzida show [--json] PROJECT.pro\n\n"
                         "Prints the project's settings and its tree, one object a line:\n"
                         "the kind, the name, the ID and ID name, and for files the source path,\n"
                         "the archive (1 to 8) the resource goes into and whether it is compressed\n"
                         "(both as inherited from the folders and groups above).\n"
                         "  --json   the same as JSON (see docs/json.md)\n",
                         &RunShow};
const RzCommandRegistrar registrar(kShow);

// Calls itself one level deeper for each child, with two spaces a level: the root at level 0
// starts at the margin, a node at level 3 after six spaces.
void PrintNode(CDOb* node, int level)
{
    std::string indent(static_cast<size_t>(level) * 2, ' ');
    if (node->IsRoot()) {
        std::printf("%sRoot '%s'\n", indent.c_str(), RzTerminalSafe(node->GetName()).c_str());
    } else if (node->IsFile()) {
        auto* file = static_cast<CDObFile*>(node);
        CDObInfo* info = node->GetInfo();
        // The active values take the node as argument because they include what it inherits from
        // above. Without an info object both are shown as -1.
        int archive = info != nullptr ? info->GetActiveArchiveIndex(node) : -1;
        int compression = info != nullptr ? info->GetActiveCompression(node) : -1;
        // The strings from RzTerminalSafe are temporaries that live until the end of the whole
        // printf statement. Keeping one of these c_str() pointers in a variable for a later
        // statement would leave it dangling.
        std::printf("%sFile '%s' %u %s path=%s archive=%d compression=%d\n", indent.c_str(),
                    RzTerminalSafe(node->GetName()).c_str(), node->GetID(), RzTerminalSafe(node->GetIDName()).c_str(),
                    file->GetPath().empty() ? "-" : RzTerminalSafe(file->GetPath()).c_str(), archive, compression);
    } else {
        std::printf("%s%s '%s' %s%s\n", indent.c_str(), node->GetBaseTypeName(), RzTerminalSafe(node->GetName()).c_str(),
                    node->IsGroup() ? RzTerminalSafe(node->GetFileTypeName()).c_str() : "",
                    node->GetIDName().empty() ? "" : RzTerminalSafe(" " + node->GetIDName()).c_str());
    }
    for (CDOb* child : node->GetChildList())
        PrintNode(child, level + 1);
}

// The order of the tests matters: root and file are settled first, and whatever is neither of
// these nor a group is called a folder.
const char* Kind(CDOb* node)
{
    if (node->IsRoot())
        return "root";
    if (node->IsFile())
        return "file";
    return node->IsGroup() ? "group" : "folder";
}

// Writes one complete JSON object, so the caller must already be where a value is expected: after
// the "tree" key or inside a "children" array.
void WriteNode(RzJsonWriter& json, CDOb* node)
{
    json.BeginObject()
        .Field("kind", Kind(node))
        .Field("name", node->GetName())
        .Field("path", RzObjectPath(node))
        .Field("id", node->GetID())
        .Field("idName", node->GetIDName());
    if (!node->IsRoot())
        json.Field("type", node->GetFileTypeName());
    // "archive" and "compression" are the values in effect after inheritance, the "stored" pair is
    // what the node itself holds. All four are left out when there is no info, where the text form
    // prints -1 for a file.
    if (CDObInfo* info = node->GetInfo()) {
        json.Field("archive", info->GetActiveArchiveIndex(node))
            .Field("compression", info->GetActiveCompression(node))
            .Field("storedArchive", info->GetArchiveIndex())
            .Field("storedCompression", info->GetCompression());
    }
    if (node->IsFile()) {
        auto* file = static_cast<CDObFile*>(node);
        json.Field("source", file->GetPath()).Field("sourceFile", file->GetAbsolutePath());
    }
    // Written for every node, files included, so a reader finds an empty array rather than a
    // missing key.
    json.Key("children").BeginArray();
    for (CDOb* child : node->GetChildList())
        WriteNode(json, child);
    json.EndArray().EndObject();
}

int ShowJson(const std::string& path, CDObRoot* root)
{
    RzJsonWriter json;
    json.BeginObject().Field("project", path).Field("name", root->GetName());
    json.Key("sourceDirs").BeginArray();
    // Empty directories are written too, which keeps the positions: index 2 of the array is what
    // the text form calls SourceDir3.
    for (const std::string& dir : root->m_SourceDir)
        json.String(dir);
    json.EndArray()
        .Field("buildDir", root->m_BuildDir)
        .Field("targetDir", root->m_TargetDir)
        .Field("headerDir", root->m_HeaderDir)
        .Field("centralDir", root->m_CentralDir);
    json.Key("archives").BeginArray();
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        // Unused slots are skipped, so a position in this array says nothing about the slot;
        // "number" does. The slot with i = 2 is written as number 3.
        if (root->m_Archives[i].m_Name.empty())
            continue;
        json.BeginObject()
            .Field("number", i + 1)
            .Field("name", root->m_Archives[i].m_Name)
            .Field("file", root->GetCompleteArchiveName(i))
            .EndObject();
    }
    json.EndArray().Field("startupId", root->GetStartupID()).Key("tree");
    WriteNode(json, root);
    json.EndObject();
    // A failed write becomes a failing exit status, so a calling script can tell cut-off output
    // from a complete document.
    return json.Print() ? RZ_EXIT_OK : RzFail("cannot write to standard output");
}

int RunShow(RzContext& context, std::vector<std::string>& args)
{
    bool json = false;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return RzUsageError(kShow, "unknown option '" + arg + "'");
        else
            rest.push_back(arg);
    }
    // Done before the project is opened, so that messages from loading it do not end up among the
    // JSON.
    if (json && context.ui != nullptr)
        context.ui->SetQuiet(true);
    RzSession session(context);
    if (int status = session.Open(kShow, rest))
        return status;
    CDObRoot* root = session.Root();
    if (json)
        return ShowJson(rest[0], root);
    std::printf("Project file: %s\n", RzTerminalSafe(rest[0]).c_str());
    // Empty entries are skipped but the numbers are not closed up: with only the first and third
    // set, the lines read SourceDir1 and SourceDir3.
    for (int i = 0; i < CDObRoot::sourceDirCount; ++i)
        if (!root->m_SourceDir[i].empty())
            std::printf("SourceDir%d: %s\n", i + 1, RzTerminalSafe(root->m_SourceDir[i]).c_str());
    std::printf("BuildDir: %s\nTargetDir: %s\nHeaderDir: %s\nCentralDir: %s\n", RzTerminalSafe(root->m_BuildDir).c_str(),
                RzTerminalSafe(root->m_TargetDir).c_str(), RzTerminalSafe(root->m_HeaderDir).c_str(),
                RzTerminalSafe(root->m_CentralDir).c_str());
    for (int i = 0; i < CDObRoot::archiveCount; ++i)
        if (!root->m_Archives[i].m_Name.empty())
            std::printf("Archive %d: %s\n", i + 1, RzTerminalSafe(root->m_Archives[i].m_Name).c_str());
    std::printf("StartupID: %u\n\n", root->GetStartupID());
    PrintNode(root, 0);
    return RZ_EXIT_OK;
}

}  // namespace
