// rizuzida wad SUBCOMMAND ...: inspecting and repairing disk archives, on an
// archive file or on an archive of a project. The subcommands are rows of
// the inspection (CmdWadInspect.cpp) and maintenance (CmdWadMaintain.cpp)
// tables; this file takes the options, finds the archive and runs a row.
#include "ArchView/ArchiveMaintenance.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "RzWad.h"
#include "TavFormat.h"
#include "TavTerminalUi.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <strings.h>

namespace {

// Runs the wad subcommands and gives them what they share: the parsed options, the archive they
// work on and the reading of resource IDs. RunWad looks up the row, lets TakeWadOptions fill this
// one global, checks the argument count and calls the row's function, which reads the options
// through RzWadOptionsGiven. RzWadTarget turns the TARGET argument into a session and an archive
// index, and its starting methods differ in whether they lock, check for damage and open the
// archives. Find must succeed before File, RequireOpen or a project's ID names are used, since
// they rely on that session and index.
RzWadOptions g_Options;

// Inspection rows come first, which sets the order in the usage text and the order in which RunWad
// searches.
std::vector<RzWadSubcommand> AllSubcommands()
{
    std::vector<RzWadSubcommand> all = RzWadInspectionCommands();
    const std::vector<RzWadSubcommand>& maintenance = RzWadMaintenanceCommands();
    all.insert(all.end(), maintenance.begin(), maintenance.end());
    return all;
}

std::string Usage()
{
    std::string text = "Usage: rizuzida wad SUBCOMMAND ARGS...\n\nInspects and repairs the disk archives (.wad) the engine reads.\n\n";
    for (const RzWadSubcommand& s : AllSubcommands())
        text += TavFormat("  rizuzida wad %s %s\n      %s\n", s.name, s.synopsis, s.summary);
    text += "\nTARGET is an archive file, or with --project FILE.pro (-p) an archive of that project by\n"
            "number (1 to 8), name or file. ID is decimal, or hexadecimal with a 0x or $ prefix; with\n"
            "--project it may be an ID name of the project's resources. info and list take --json:\n"
            "the same as JSON (see docs/json.md).\n\n"
            "A damaged archive (wad info lists its problems) is not changed by clean, compress, delete,\n"
            "update or a link; salvage copies what can be read of it into a new archive.\n";
    return text;
}

// Takes the options out of the arguments; false after a usage error.
bool TakeWadOptions(const RzCommand& command, std::vector<std::string>& rest, int* status)
{
    // Starts from the defaults, so no option of an earlier run carries over.
    g_Options = RzWadOptions();
    std::vector<std::string> positional;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        // Takes the argument after the option and moves i onto it, so the loop does not see it
        // again. In "-o out.wad 5" the value is out.wad and 5 remains positional. The value may
        // itself begin with a dash.
        auto value = [&](std::string* out) {
            if (i + 1 >= rest.size()) {
                *status = RzUsageError(command, TavFormat("%s needs a value", a.c_str()));
                return false;
            }
            *out = rest[++i];
            return true;
        };
        if (a == "--project" || a == "-p") {
            if (!value(&g_Options.project))
                return false;
        } else if (a == "--output" || a == "-o") {
            if (!value(&g_Options.output))
                return false;
        } else if (a == "--sort") {
            if (!value(&g_Options.sort))
                return false;
        } else if (a == "--reverse") {
            g_Options.reverse = true;
        } else if (a == "--raw") {
            g_Options.raw = true;
        } else if (a == "--json") {
            g_Options.json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *status = RzUsageError(command, TavFormat("unknown option '%s'", a.c_str()));
            return false;
        } else {
            positional.push_back(a);
        }
    }
    // Replaced only after the loop, because the loop holds references into rest; on an error it is
    // left as it was.
    rest = positional;
    return true;
}

int RunWad(RzContext&, std::vector<std::string>& args);

const std::string& UsageText()
{
    // kCommand keeps a bare pointer to this text, so it has to be a static string rather than a
    // temporary.
    static const std::string text = Usage();
    return text;
}

const RzCommand kCommand = {"wad", "inspect and repair disk archives (info, list, compress, extract, ...)",
                            UsageText().c_str(), &RunWad};

int RunWad(RzContext& context, std::vector<std::string>& args)
{
    // The maintenance commands work on an archive file without an open project
    // document: their message-view lines go to the terminal all the same.
    if (context.ui != nullptr)
        context.ui->SetStandsForMessageView(true);
    if (RzWantsHelp(kCommand, args))
        return RZ_EXIT_OK;
    if (args.empty())
        return RzUsageError(kCommand, "missing subcommand");
    // The loop keeps the returned vector alive until it ends, so s is still valid while its
    // function runs.
    for (const RzWadSubcommand& s : AllSubcommands()) {
        if (args[0] != s.name)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        int status = RZ_EXIT_USAGE;
        if (!TakeWadOptions(kCommand, rest, &status))
            return status;
        // Counted after the options are gone, so the row's limits apply to positional arguments
        // alone.
        if (rest.size() < s.minArgs || rest.size() > s.maxArgs)
            return RzUsageError(kCommand, TavFormat("usage: rizuzida wad %s %s", s.name, s.synopsis));
        return s.run(context, rest);
    }
    return RzUsageError(kCommand, TavFormat("unknown subcommand '%s'", args[0].c_str()));
}

const RzCommandRegistrar registrar(kCommand);

}  // namespace

const RzWadOptions& RzWadOptionsGiven()
{
    return g_Options;
}

// Reads "26", "0x1A" and "$1A" all as 26. Hexadecimal needs its prefix: "1A" fails because decimal
// reading stops at the A. On failure *id is untouched; 0 is accepted here and left to the caller
// to judge.
bool RzParseResourceID(const std::string& text, uint32_t* id)
{
    std::string digits = text;
    int base = 10;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
        digits = digits.substr(2);
        base = 16;
    } else if (!digits.empty() && digits[0] == '$') {
        digits = digits.substr(1);
        base = 16;
    }
    // A bare "0x" or "$" leaves no digits and would otherwise read as 0. A sign is refused because
    // strtoull accepts one and wraps a negative number round to a positive one.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    // errno catches what overflows 64 bits, the comparison what fits there but not in 32, such as
    // 4294967296.
    if (errno != 0 || *end != '\0' || value > UINT32_MAX)
        return false;
    *id = uint32_t(value);
    return true;
}

// Without --project the target is a file, opened as archive 0 of the session. With it the target
// is tried as a number, then as a name, then as a path, and the first match wins, so an archive
// named "3" is not reached by that name.
bool RzWadTarget::Find(const std::string& target)
{
    const std::string& project = g_Options.project;
    if (project.empty()) {
        m_Index = 0;
        return m_Session.OpenArchiveFile(target) == RZ_EXIT_OK;
    }
    if (m_Session.OpenArchiveSet(project) != RZ_EXIT_OK)
        return false;
    CDObRoot* root = Root();
    m_Index = -1;
    // Users count from 1 and slots from 0: "1" gives index 0, "8" gives 7. "12" is not a number
    // here and goes on as a name.
    if (target.size() == 1 && target[0] >= '1' && target[0] <= '8')
        m_Index = target[0] - '1';
    for (int i = 0; i < CDObRoot::archiveCount && m_Index < 0; ++i) {
        const std::string& name = root->GetArchiveName(i);
        if (!name.empty() && strcasecmp(name.c_str(), target.c_str()) == 0)
            m_Index = i;
    }
    // Or the archive's file, by any spelling of its path: from the current
    // folder or from the project's.
    const std::filesystem::path given[] = {target, std::filesystem::path(project).parent_path() / target};
    for (int i = 0; i < CDObRoot::archiveCount && m_Index < 0; ++i) {
        const std::string complete = root->GetCompleteArchiveName(i);
        std::error_code ec;
        // equivalent compares the files themselves, so they have to exist; an error counts as no
        // match and the search goes on. An absolute target stays the same when joined to the
        // project's folder.
        for (const std::filesystem::path& named : given)
            if (m_Index < 0 && !complete.empty() && std::filesystem::equivalent(named, complete, ec) && !ec)
                m_Index = i;
    }
    if (m_Index < 0) {
        RzFail(TavFormat("project '%s' has no archive '%s' (a number 1 to 8, a name or its file)", project.c_str(),
                         target.c_str()));
        return false;
    }
    // A number is accepted above without looking at its slot, so an unused one is caught here.
    if (root->GetArchiveName(m_Index).empty()) {
        RzFail(TavFormat("archive %d of project '%s' is unused", m_Index + 1, project.c_str()));
        return false;
    }
    return true;
}

// Opens the archives for a subcommand; a null activity means that no lock is taken.
bool RzWadTarget::Start(const std::string& target, const char* activity)
{
    if (!Find(target))
        return false;
    std::string error;
    // The lock comes before OpenArchives, so a refusal leaves the archives unopened.
    if (activity != nullptr && !m_Lock.Acquire(File(), activity, &error)) {
        RzFail(error);
        return false;
    }
    m_Session.OpenArchives();
    return true;
}

// Unlike Start it takes the lock in every case, and it leaves the archives closed for the caller.
bool RzWadTarget::FindLocked(const std::string& target, const char* activity)
{
    if (!Find(target))
        return false;
    std::string error;
    if (!m_Lock.Acquire(File(), activity, &error)) {
        RzFail(error);
        return false;
    }
    return true;
}

// For subcommands that change an archive. The damage check sits between locking and opening: the
// lock is already held when the file is examined, and a damaged one is refused before it is
// opened.
bool RzWadTarget::StartChange(const std::string& target, const char* activity)
{
    if (!FindLocked(target, activity))
        return false;
    const std::string damaged = DamagedArchiveMessage(File());
    if (!damaged.empty()) {
        RzFail(damaged);
        return false;
    }
    m_Session.OpenArchives();
    return true;
}

bool RzWadTarget::RequireOpen()
{
    // OpenArchives reports nothing to its callers here, so an archive that did not open shows up
    // as the ID 0.
    if (Root()->GetArchiveID(m_Index) != 0)
        return true;
    RzFail(TavFormat("cannot open archive '%s'", File().c_str()));
    return false;
}

std::string RzWadTarget::File() const
{
    return Root()->GetCompleteArchiveName(m_Index);
}

bool RzResolveResourceID(const std::string& text, CDObRoot* projectRoot, uint32_t* id)
{
    // The number is tried first. An ID of 0 is not accepted and, starting with a digit, ends as an
    // invalid ID below.
    if (RzParseResourceID(text, id) && *id != 0)
        return true;
    bool idName = !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_');
    if (!idName || projectRoot == nullptr) {
        RzFail(idName ? TavFormat("'%s' is an ID name: give --project to resolve it", text.c_str())
                      : TavFormat("invalid resource ID '%s'", text.c_str()));
        return false;
    }
    // Counts on past the first match, because an ID name used by several files must not silently
    // pick one of them. *id may have been written even when this fails, so callers go by the
    // result.
    int found = 0;
    for (CObjectID* record : projectRoot->GetResourceList()) {
        const CDOb* object = record->m_pObject;
        if (object != nullptr && object->IsFile() && strcasecmp(object->GetIDName().c_str(), text.c_str()) == 0) {
            *id = object->GetID();
            ++found;
        }
    }
    if (found == 1)
        return true;
    RzFail(found == 0 ? TavFormat("no resource with the ID name '%s' in the project", text.c_str())
                      : TavFormat("'%s' is the ID name of %d resources (rizuzida check lists them); give the ID",
                                  text.c_str(), found));
    return false;
}

bool RzWadTarget::ResolveID(const std::string& text, uint32_t* id)
{
    // Passing null without --project makes an ID name fail with the hint to give --project, while
    // numbers still work.
    return RzResolveResourceID(text, g_Options.project.empty() ? nullptr : Root(), id);
}

// The row is an index into editor.GetRows(), so it holds only as long as the rows are not changed.
// On failure the error has been reported and *row is untouched.
bool RzWadTarget::FindRow(CArchiveEditor& editor, const std::string& text, size_t* row)
{
    uint32_t id = 0;
    if (!ResolveID(text, &id))
        return false;
    for (size_t i = 0; i < editor.GetRows().size(); ++i) {
        if (editor.GetRows()[i].m_ID == id) {
            *row = i;
            return true;
        }
    }
    RzFail(TavFormat("archive '%s' has no entry %u", editor.GetFilename().c_str(), id));
    return false;
}
