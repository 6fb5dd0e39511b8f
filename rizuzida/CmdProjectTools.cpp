// rizuzida headers, check and find: the project commands that read the tree.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Progress.h"
#include "ProjView/SettingChecks.h"
#include "RzJson.h"
#include "RzProject.h"
#include "RzScriptCheck.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavFileLock.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavTerminalUi.h"
#include "RzTerminalText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace {

// Three commands over one pattern: flags are taken out of the arguments, a session opens the
// project and the loaded tree is queried through its root. The headers command writes files and so
// takes the project lock first. The check gathers three separate lists of findings, shows them as
// text or JSON and derives its exit status from whether any is filled. The find command attaches a
// view to the document and reads from it what the search selected. Results hold plain pointers
// into the tree, so they are used only while the session exists.
int RunHeaders(RzContext& context, std::vector<std::string>& args);
int RunCheck(RzContext& context, std::vector<std::string>& args);
int RunFind(RzContext& context, std::vector<std::string>& args);

const RzCommand kHeaders = {"headers", "write the project's resource header files",
                            "Usage: rizuzida headers PROJECT.pro\n\n"
                            "Writes \"resource.h\" and one header per resource type into the project's\n"
                            "header directory (HeaderDir), defining every ID name as its ID.\n",
                            &RunHeaders};
const RzCommand kCheck = {"check", "check a project for doubly used IDs and ID names",
                          "Usage: rizuzida check [--warn-only] [--json] PROJECT.pro\n\n"
                          "Lists the resources that share a source file, an ID or an ID name, and\n"
                          "the settings no build can use (an ArchiveIndex outside 1 to 8 and -1, an\n"
                          "archive name that names a folder, a StartupID no resource has), and every\n"
                          "script line that names an ID name no resource has\n"
                          "(\"FILE:LINE: ID_BMP_CURSOR: no resource has this ID name\").\n"
                          "Exit status 1 when there is any (0 with --warn-only).\n"
                          "  --json   the doubles, settings and those lines as JSON (see docs/json.md)\n"
                          "           instead of the list\n",
                          &RunCheck};
const RzCommand kFind = {"find", "find a resource by name, ID name, ID or file",
                         "Usage: rizuzida find [--all] PROJECT.pro TEXT\n\n"
                         "Looks for the first file object whose source path, ID name, name or binary\n"
                         "matches TEXT ('*' ends a match, '?' matches any character) or whose ID is\n"
                         "the number TEXT begins with, and prints it: the place in the tree, the ID,\n"
                         "the ID name and the source file. Exit status 1 when none matches.\n"
                         "  --all   every file object that matches, in tree order\n",
                         &RunFind};
const RzCommandRegistrar headers(kHeaders);
const RzCommandRegistrar check(kCheck);
const RzCommandRegistrar find(kFind);

int RunHeaders(RzContext& context, std::vector<std::string>& args)
{
    if (int status = RzExpectArgs(kHeaders, args, "PROJECT.pro"))
        return status;
    // The build writes the same files.
    CTavFileLock projectLock;
    std::string error;
    // Taken before the project is read. The lock object is declared ahead of the session, so it is
    // destroyed after it and covers the whole run.
    if (!projectLock.Acquire(args[0], "used", &error))
        return RzFail(error);
    RzSession session(context);
    if (int status = session.Open(args[0]))
        return status;
    // Without a header directory the files would land wherever the command
    // happens to run.
    if (session.Root()->m_HeaderDir.empty())
        return RzFail("the project's header directory is not set (rizuzida set " + args[0] + " HeaderDir DIR)");
    // Zero means success here, unlike FindResource below, where 1 does.
    if (session.Doc()->GenerateHeaders() != 0)
        return RzFail("the headers were not written");
    return RZ_EXIT_OK;
}

// Takes the flags `names` out of `args`; a usage error for any other option.
int TakeFlags(const RzCommand& command, std::vector<std::string>& args, std::map<std::string, bool>& flags)
{
    // `args` is replaced only at the end, so a usage error leaves it as it was. The keys of
    // `flags` are the list of options allowed; an option has to match one exactly, and a lone "-"
    // stays an argument.
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (auto flag = flags.find(arg); flag != flags.end())
            flag->second = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return RzUsageError(command, "unknown option '" + arg + "'");
        else
            rest.push_back(arg);
    }
    args = rest;
    return RZ_EXIT_OK;
}

// One reported pair. The objects belong to the project's tree, and `kind` points at a string
// literal, so nothing here needs freeing.
struct Double {
    const char* kind;  // "file", "idName", "id"
    CDOb* first;
    CDOb* second;
};

// The pairs of file objects that share something, as the check of the
// project reports them (the first of source file, ID name and ID); ID names
// are held in capitals, so a double in any case is a double.
std::vector<Double> FindDoubles(CDObRoot* root)
{
    std::vector<CDObFile*> files;
    // A record may have no object, and not every object is a file; the IsFile test is what makes
    // the cast below valid.
    for (CObjectID* record : root->GetResourceList())
        if (record->m_pObject != nullptr && record->m_pObject->IsFile())
            files.push_back(static_cast<CDObFile*>(record->m_pObject));
    std::vector<Double> doubles;
    // The groups hold indexes into `files`, added in rising order. Two files therefore always form
    // the same pair, smaller index first, whichever map they meet in.
    std::map<std::string, std::vector<size_t>> byPath, byName;
    std::map<unsigned, std::vector<size_t>> byID;
    for (size_t i = 0; i < files.size(); ++i) {
        byPath[files[i]->GetPath()].push_back(i);
        byName[files[i]->GetIDName()].push_back(i);
        byID[files[i]->GetID()].push_back(i);
    }
    // Reports a pair once, under the first thing it shares. If files 0 and 2 have the same path
    // and the same ID, {0, 2} is entered by the "file" pass and the "id" pass adds nothing.
    std::set<std::pair<size_t, size_t>> seen;
    auto pairs = [&](const std::vector<size_t>& group, const char* kind) {
        // Each combination in a group counts: three files with one ID give the pairs 0-1, 0-2 and
        // 1-2. A group of one gives none.
        for (size_t a = 0; a < group.size(); ++a)
            for (size_t b = a + 1; b < group.size(); ++b)
                if (seen.insert({group[a], group[b]}).second)
                    doubles.push_back({kind, files[group[a]], files[group[b]]});
    };
    // The order of these three loops decides which kind wins for a pair that shares several
    // things.
    for (const auto& [path, group] : byPath)
        pairs(group, "file");
    for (const auto& [name, group] : byName)
        pairs(group, "idName");
    for (const auto& [id, group] : byID)
        pairs(group, "id");
    // Sorted by the first object's ID, then the second's, so the three kinds come out mixed.
    std::sort(doubles.begin(), doubles.end(), [&](const Double& x, const Double& y) {
        return std::make_pair(x.first->GetID(), x.second->GetID()) < std::make_pair(y.first->GetID(), y.second->GetID());
    });
    return doubles;
}

// Needs a file object, because the cast is unchecked; FindDoubles puts nothing else in its pairs.
void WriteResource(RzJsonWriter& json, CDOb* object)
{
    auto* file = static_cast<CDObFile*>(object);
    json.BeginObject()
        .Field("path", RzObjectPath(object))
        .Field("id", object->GetID())
        .Field("idName", object->GetIDName())
        .Field("source", file->GetPath())
        .EndObject();
}

// The settings no build can use, as the check lists them: in the list after
// the doubles, and in the JSON as "settings".
void WriteUnusableSettings(RzJsonWriter& json, const std::vector<CUnusableSetting>& settings)
{
    // The key is written even when there are no settings, so a reader of the JSON finds an empty
    // array. The writer must be inside an open object at this point.
    json.Key("settings").BeginArray();
    for (const CUnusableSetting& setting : settings)
        json.BeginObject()
            .Field("path", RzObjectPath(setting.m_pObject))
            .Field("setting", setting.m_Setting)
            .Field("value", setting.m_Value)
            .Field("problem", setting.m_Problem)
            .EndObject();
    json.EndArray();
}

void PrintUnusableSettings(const std::vector<CUnusableSetting>& settings)
{
    for (const CUnusableSetting& setting : settings)
        TavAppendMessage("  Warning: " + TavDescribeUnusableSetting(setting) + "\n");
}

// Joins only the parts that apply. Counts of 2, 1 and 0 give "2 doubles and 1 setting no build can
// use found"; 1, 0 and 3 give "1 double found; 3 script lines name an ID name no resource has".
// With all three at zero the text is empty, a case RunCheck returns from before calling this.
std::string CheckFailure(size_t doubles, size_t settings, size_t unknownIDNames)
{
    std::string text;
    if (doubles > 0)
        text = TavFormat("%zu double%s", doubles, doubles == 1 ? "" : "s");
    if (settings > 0)
        text += TavFormat("%s%zu setting%s no build can use", text.empty() ? "" : " and ", settings,
                          settings == 1 ? "" : "s");
    if (!text.empty())
        text += " found";
    if (unknownIDNames > 0)
        text += TavFormat("%s%zu script line%s name%s an ID name no resource has", text.empty() ? "" : "; ",
                          unknownIDNames, unknownIDNames == 1 ? "" : "s", unknownIDNames == 1 ? "s" : "");
    return text;
}

int RunCheck(RzContext& context, std::vector<std::string>& args)
{
    // Each permitted flag has to be entered here, since TakeFlags treats any other option as an
    // error.
    std::map<std::string, bool> flags = {{"--warn-only", false}, {"--json", false}};
    if (int status = TakeFlags(kCheck, args, flags))
        return status;
    const bool json = flags["--json"];
    // Set before the project is opened, so that messages from loading it do not end up among the
    // JSON. There may be no user interface to silence.
    if (json && context.ui != nullptr)
        context.ui->SetQuiet(true);
    RzSession session(context);
    if (int status = session.Open(kCheck, args))
        return status;
    // All three lists are gathered whatever the output form, because the exit status depends on
    // them too.
    std::vector<Double> doubles = FindDoubles(session.Root());
    const std::vector<CUnusableSetting> settings = TavFindUnusableSettings(*session.Root());
    const std::vector<CScriptReference> unknown = FindUnknownIDNames(session.Root());
    if (json) {
        RzJsonWriter out;
        // The nesting is closed by hand: each Begin call needs its End in reverse order, and the
        // two writers called below add their keys to this same outer object.
        out.BeginObject().Field("project", args[0]).Key("doubles").BeginArray();
        for (const Double& d : doubles) {
            out.BeginObject().Field("kind", d.kind).Key("resources").BeginArray();
            WriteResource(out, d.first);
            WriteResource(out, d.second);
            out.EndArray().EndObject();
        }
        out.EndArray();
        WriteUnusableSettings(out, settings);
        RzWriteUnknownIDNames(out, unknown);
        out.EndObject();
        out.Print();
    } else {
        // The document prints the doubles itself in this form; the list found above then serves
        // only for the status and the count in the last message.
        session.Doc()->OnProjectDoubles();
        PrintUnusableSettings(settings);
        RzPrintUnknownIDNames(unknown);
    }
    // --warn-only changes the status alone; the findings have been written by now.
    if ((doubles.empty() && settings.empty() && unknown.empty()) || flags["--warn-only"])
        return RZ_EXIT_OK;
    return RzFail(CheckFailure(doubles.size(), settings.size(), unknown.size()));
}

// The command line's tree view: it only remembers what was selected.
class CSelectionView : public CProjectView {
public:
    // Changes to the tree need no reaction, as this view displays nothing.
    void InsertObject(CDOb*) override {}
    void RemoveObject(CDOb*) override {}
    void UpdateObject(CDOb*) override {}
    // Selections are appended in the order they arrive, which is the order the find command prints
    // them in.
    void SelectObject(CDOb* object) override { m_Selected.push_back(object); }
    std::vector<CDOb*> m_Selected;
};

// Every file object in tree order that matches as the find command matches.
void FindAll(CDOb* node, CProgress& progress, const std::string& text)
{
    if (node->IsFile()) {
        // A fresh copy for every object, so that whatever Find does to its argument cannot reach
        // the next one.
        std::string searched = text;
        // A match is not returned but arrives through SelectObject of the view, so the view must
        // be attached before the walk.
        node->Find(progress, searched);
    }
    // An object comes before its children, and children in list order, which makes the results
    // follow the tree.
    for (CDOb* child : node->GetChildList())
        FindAll(child, progress, text);
}

int RunFind(RzContext& context, std::vector<std::string>& args)
{
    std::map<std::string, bool> flags = {{"--all", false}};
    if (int status = TakeFlags(kFind, args, flags))
        return status;
    RzSession session(context);
    if (int status = session.Open(kFind, args, "PROJECT.pro TEXT"))
        return status;
    CSelectionView view;
    // Attached before either search and removed after it. The view is local and destroyed before
    // the session, so the document must not keep a pointer to it.
    session.Doc()->AddView(&view);
    if (flags["--all"]) {
        CProgress progress;
        FindAll(session.Root(), progress, args[1]);
    } else if (session.Doc()->FindResource(args[1]) != 1) {
        // Anything selected during a search that did not report success is dropped, so the empty
        // test below covers both forms.
        view.m_Selected.clear();
    }
    session.Doc()->RemoveView(&view);
    // No match is told by the exit status alone, without a message.
    if (view.m_Selected.empty())
        return RZ_EXIT_FAILED;
    for (CDOb* object : view.m_Selected) {
        // A selected object that is not a file is still printed, with an empty source.
        auto* file = dynamic_cast<CDObFile*>(object);
        std::printf("%s %u %s %s\n", RzTerminalSafe(RzObjectPath(object)).c_str(), object->GetID(),
                    RzTerminalSafe(object->GetIDName()).c_str(), file != nullptr ? RzTerminalSafe(file->GetPath()).c_str() : "");
    }
    return RZ_EXIT_OK;
}

}  // namespace
