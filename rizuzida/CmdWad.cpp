// rizuzida wad SUBCOMMAND ...: inspecting and repairing disk archives, on an
// archive file or on an archive of a project. Each subcommand is one row of
// the table below; more can be added there.
#include "ArchView/ArchiveMaintenance.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "RzCommand.h"
#include "TavTerminalUi.h"
#include "TavApp/TavPluginHost.h"
#include "TavArchiveException.h"
#include "TavFileLock.h"
#include "TavFormat.h"
#include "TavSafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <strings.h>
#include <string>
#include <vector>

namespace {

struct WadSubcommand {
    const char* name;
    const char* synopsis;  // the arguments, for the usage text
    const char* summary;
    size_t minArgs, maxArgs;
    int (*run)(std::vector<std::string>& args);
};

int RunInfo(std::vector<std::string>& args);
int RunGet(std::vector<std::string>& args);
int RunList(std::vector<std::string>& args);
int RunProps(std::vector<std::string>& args);
int RunClear(std::vector<std::string>& args);
int RunCompress(std::vector<std::string>& args);
int RunClean(std::vector<std::string>& args);
int RunDelete(std::vector<std::string>& args);
int RunUpdate(std::vector<std::string>& args);
int RunExtract(std::vector<std::string>& args);
int RunView(std::vector<std::string>& args);

// The maintenance rows take the archive as TARGET: an archive file, or with
// --project FILE.pro the project's archive by number (1 to 8) or name.
const WadSubcommand kSubcommands[] = {
    {"info", "ARCHIVE", "header, directory, free-block list and validity of an archive", 1, 1, &RunInfo},
    {"get", "ARCHIVE ID [OUT]", "an entry, expanded when compressed, to OUT or standard output", 2, 3, &RunGet},
    {"list", "TARGET [--sort id|size|offset] [--reverse]", "the archive editor's list: ID, size, offset, ID name",
     1, 1, &RunList},
    {"props", "TARGET", "the archive's properties", 1, 1, &RunProps},
    {"clear", "TARGET", "empty the archive (asks first)", 1, 1, &RunClear},
    {"compress", "TARGET [--output FILE]",
     "rewrite the archive without unused blocks, in place or into FILE", 1, 1, &RunCompress},
    {"clean", "TARGET --project FILE.pro", "remove the entries of resources the project does not have", 1, 1,
     &RunClean},
    {"delete", "TARGET ID", "delete an entry", 2, 2, &RunDelete},
    {"update", "TARGET ID FILE [--raw]",
     "replace an entry's data by FILE's payload (--raw: the whole file, no link header)", 3, 3, &RunUpdate},
    {"extract", "TARGET ID [FILE] [--raw]",
     "write an entry, expanded, to FILE (default: the ID as 8 digits and .bin) behind a link header (--raw: without)", 2, 3,
     &RunExtract},
    {"view", "TARGET ID", "an entry as the archive viewer's text", 2, 2, &RunView},
};

// Options of the maintenance rows, taken out of the arguments.
struct WadOptions {
    std::string project;
    std::string output;
    std::string sort;
    bool reverse = false;
    bool raw = false;
};
WadOptions g_Options;

std::string Usage()
{
    std::string text = "Usage: rizuzida wad SUBCOMMAND ARGS...\n\nInspects and repairs the disk archives (.wad) the engine reads.\n\n";
    for (const WadSubcommand& s : kSubcommands)
        text += TavFormat("  rizuzida wad %s %s\n      %s\n", s.name, s.synopsis, s.summary);
    text += "\nTARGET is an archive file, or with --project FILE.pro (-p) an archive of that project by\n"
            "number (1 to 8) or name. ID is decimal, or hexadecimal with a 0x or $ prefix.\n";
    return text;
}

// Reports of the archive go to standard error, as they come.
void ReportToStderr(QelReportLevel, const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

bool ParseID(const std::string& text, uint32_t* id)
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
    if (digits.empty() || digits[0] == '-' || digits[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX)
        return false;
    *id = uint32_t(value);
    return true;
}

int RunInfo(std::vector<std::string>& args)
{
    const std::string& path = args[0];
    QelDiskArchive archive;
    std::string faults;
    archive.SetReportFunction(ReportToStderr);
    // Read-write only to read the free-block list; nothing is written unless
    // a change left unfinished by a crash is rolled back.
    if (archive.Open(path, DISKARCHIVE_FLAG_READWRITE) == 0)
        return RzFail(TavFormat("cannot open archive '%s'", path.c_str()));
    const QelDiskArchiveHeader& h = *archive.GetHeader();
    std::printf("Archive '%s'%s\n", path.c_str(), archive.IsWritable(1) ? "" : " (read-only: free-block list not read)");
    std::printf("  magic         %.4s\n", h.m_Magic);
    std::printf("  version       %u\n", unsigned(h.m_Version));
    std::printf("  flags         %u\n", unsigned(h.m_Flags));
    std::printf("  file size     %llu\n", static_cast<unsigned long long>(archive.GetFileSize()));
    std::printf("  total size    %u\n", h.m_TotalSize);
    std::printf("  directory     %u entries, %u slots at %u\n", h.m_DirEntryCount, h.m_DirSlots, h.m_DirOffset);
    std::printf("  free blocks   %u entries, %u slots at %u\n", h.m_FreeBlockCount, h.m_FreeBlockSlots,
                h.m_FreeBlockOffset);
    std::printf("  startup ID    %u\n", h.m_StartupResourceID);

    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(1, &entries, &count);
    std::vector<QelDiskArchiveDirEntry> dir(entries, entries + count);
    std::printf("\nEntries:\n");
    uint64_t payload = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const QelDiskArchiveDirEntry& e = dir[i];
        payload += e.m_Length;
        std::string kind = "plain";
        uint8_t head[8];
        QelDiskArchiveHandle handle{1, int32_t(i), e.m_Length, 0};
        if (e.m_Length >= 8 && archive.LoadDirect(head, handle.m_DirEntryIndex, 0, 8) == TAV_SUCCESS &&
            QelCompressionCodec::IsCompressed(head, 8))
            kind = TavFormat("compressed, %u bytes expanded", QelCompressionCodec::GetUncompressedSize(head));
        std::printf("  [%04u] ID %10u ($%08X)  at %10u  length %10u  %s\n", i, e.m_ID, e.m_ID, e.m_Offset,
                    e.m_Length, kind.c_str());
    }
    std::printf("  %u entries, %llu bytes\n", count, static_cast<unsigned long long>(payload));

    std::printf("\nFree blocks:\n");
    uint64_t unused = 0;
    for (const QelDiskArchiveFreeBlock& b : archive.GetFreeBlockList()) {
        std::printf("  at %10u  size %10u\n", b.m_Offset, b.m_ByteSize);
        unused += b.m_ByteSize;
    }
    std::printf("  %zu blocks, %llu bytes\n", archive.GetFreeBlockList().size(),
                static_cast<unsigned long long>(unused));

    archive.SetReportFunction([&faults](QelReportLevel, const std::string& text) { faults += text; });
    const int valid = archive.IsValid(0);
    std::printf("\nValidity: %s\n", valid ? "valid" : "INVALID");
    if (!valid)
        std::fputs(faults.c_str(), stdout);
    archive.SetReportFunction(ReportToStderr);
    archive.Close(0);
    return valid ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

int RunGet(std::vector<std::string>& args)
{
    const std::string& path = args[0];
    uint32_t id = 0;
    if (!ParseID(args[1], &id) || id == 0)
        return RzFail(TavFormat("invalid resource ID '%s'", args[1].c_str()));
    QelDiskArchive archive;
    archive.SetReportFunction(ReportToStderr);
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0)
        return RzFail(TavFormat("cannot open archive '%s'", path.c_str()));
    QelDiskArchiveHandle handle;
    archive.SetWriteBackSuspended(1, 0);  // the look-up's own "not found" report is replaced by ours
    if (archive.GetHandle(id, &handle, 1) != TAV_SUCCESS)
        return RzFail(TavFormat("archive '%s' has no entry %u", path.c_str(), id));
    std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
    if (!data)
        return RzFail(TavFormat("cannot read entry %u of '%s'", id, path.c_str()));
    const size_t size = handle.m_BlockSize;
    if (args.size() < 3 || args[2] == "-") {
        if (std::fwrite(data.get(), 1, size, stdout) != size || std::fflush(stdout) != 0)
            return RzFail(TavFormat("cannot write to standard output: %s", std::strerror(errno)));
        return RZ_EXIT_OK;
    }
    if (TavIsSameFile(args[2], path))
        return RzFail(TavFormat("cannot write '%s': it is the archive '%s' itself", args[2].c_str(), path.c_str()));
    CTavSafeFile out(args[2]);
    std::string error;
    if (!out.Open(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    if (std::fwrite(data.get(), 1, size, out.File()) != size || !out.Commit(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    return RZ_EXIT_OK;
}


// ------------------------------------------------------------ maintenance

// The archive set of the command: a project's (loaded from its file) or one
// archive file's (a root of its own whose archive #1 is the file). Stands in
// for the project document until the command line opens projects through it.
class CWadSession : public CDObDocument {
public:
    ~CWadSession() override
    {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
        delete global_pDiskArchive;
        global_pDiskArchive = nullptr;
        if (m_pRoot != nullptr)
            m_pRoot->SetDocument(nullptr);
        delete m_pRoot;
    }

    int IsCompiling() override { return 0; }
    void CloseDiskArchives() override
    {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
    }
    void ReopenDiskArchives() override
    {
        CloseDiskArchives();
        if (global_pDiskArchive == nullptr) {
            global_pDiskArchive = new QelDiskArchive;
            global_pDiskArchive->SetReportFunction(ReportToStderr);
        }
        for (int i = 0; i < CDObRoot::archiveCount; ++i) {
            const std::string name = m_pRoot->GetCompleteArchiveName(i);
            m_pRoot->SetArchiveID(i, name.empty() || !std::filesystem::exists(name)
                                         ? 0
                                         : global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE));
        }
    }

    // Loads the project or sets up the archive file; false after a message.
    // A command that writes the archive names its `activity` ("compressed")
    // and holds the archive's lock from before it opens until it ends.
    bool Start(const std::string& target, const char* activity = nullptr)
    {
        if (g_Options.project.empty()) {
            std::filesystem::path file(target);
            m_pRoot = new CDObRoot(this);
            std::string dir = file.parent_path().string();
            m_pRoot->m_TargetDir = dir.empty() ? std::string() : dir + "/";
            for (int i = 0; i < CDObRoot::archiveCount; ++i)
                m_pRoot->m_Archives[i].m_Name.clear();
            m_pRoot->m_Archives[0].m_Name = file.filename().string();
            m_Index = 0;
        } else {
            // The project's groups and files need their resource types.
            m_pPlugins = std::make_unique<CTavPluginHost>();
            m_pPlugins->PreloadPlugins();
            std::FILE* in = std::fopen(g_Options.project.c_str(), "rb");
            if (in == nullptr) {
                RzFail(TavFormat("cannot open project '%s': %s", g_Options.project.c_str(), std::strerror(errno)));
                return false;
            }
            try {
                CTavArchive archive(in, CTavArchive::load);
                CArchiveBuffer ar(&archive);
                m_pRoot = CDObRoot::LoadProjectFile(ar, this);
            } catch (CArchiveException&) {
                m_pRoot = nullptr;
            }
            std::fclose(in);
            if (m_pRoot == nullptr) {
                RzFail(TavFormat("cannot load project '%s'", g_Options.project.c_str()));
                return false;
            }
            m_Index = -1;
            if (target.size() == 1 && target[0] >= '1' && target[0] <= '8')
                m_Index = target[0] - '1';
            for (int i = 0; i < CDObRoot::archiveCount && m_Index < 0; ++i) {
                const std::string& name = m_pRoot->GetArchiveName(i);
                if (!name.empty() && strcasecmp(name.c_str(), target.c_str()) == 0)
                    m_Index = i;
            }
            // Or the archive's file, by any spelling of its path.
            for (int i = 0; i < CDObRoot::archiveCount && m_Index < 0; ++i) {
                const std::string complete = m_pRoot->GetCompleteArchiveName(i);
                if (complete.empty())
                    continue;
                std::error_code ec;
                const std::filesystem::path projectDir = std::filesystem::path(g_Options.project).parent_path();
                for (const std::filesystem::path& candidate : {std::filesystem::path(complete), projectDir / complete})
                    if (m_Index < 0 && std::filesystem::equivalent(target, candidate, ec) && !ec)
                        m_Index = i;
            }
            if (m_Index < 0) {
                RzFail(TavFormat("project '%s' has no archive '%s' (a number 1 to 8, a name or its file)",
                                 g_Options.project.c_str(), target.c_str()));
                return false;
            }
            if (m_pRoot->GetArchiveName(m_Index).empty()) {
                RzFail(TavFormat("archive %d of project '%s' is unused", m_Index + 1, g_Options.project.c_str()));
                return false;
            }
        }
        std::string error;
        if (activity != nullptr && !m_Lock.Acquire(m_pRoot->GetCompleteArchiveName(m_Index), activity, &error)) {
            RzFail(error);
            return false;
        }
        ReopenDiskArchives();
        return true;
    }

    // The archive must be open; false after a message.
    bool RequireOpen()
    {
        if (m_pRoot->GetArchiveID(m_Index) != 0)
            return true;
        RzFail(TavFormat("cannot open archive '%s'", m_pRoot->GetCompleteArchiveName(m_Index).c_str()));
        return false;
    }

    CDObRoot* Root() const { return m_pRoot; }
    int Index() const { return m_Index; }

private:
    std::unique_ptr<CTavPluginHost> m_pPlugins;
    CDObRoot* m_pRoot = nullptr;
    int m_Index = 0;
    CTavFileLock m_Lock;
};

// The editor's row of an entry; false after a message.
bool FindRow(CArchiveEditor& editor, const std::string& text, size_t* row)
{
    uint32_t id = 0;
    if (!ParseID(text, &id) || id == 0) {
        RzFail(TavFormat("invalid resource ID '%s'", text.c_str()));
        return false;
    }
    for (size_t i = 0; i < editor.GetRows().size(); ++i) {
        if (editor.GetRows()[i].m_ID == id) {
            *row = i;
            return true;
        }
    }
    RzFail(TavFormat("archive '%s' has no entry %u", editor.GetFilename().c_str(), id));
    return false;
}

int Status(enumOK result)
{
    return result == TAV_SUCCESS ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

int RunList(std::vector<std::string>& args)
{
    CWadSession session;
    if (!session.Start(args[0]) || !session.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(session.Root(), session.Index());
    int column = -1;
    if (g_Options.sort == "id")
        column = 0;
    else if (g_Options.sort == "size")
        column = 1;
    else if (g_Options.sort == "offset")
        column = 2;
    else if (!g_Options.sort.empty())
        return RzFail(TavFormat("unknown sort column '%s' (id, size or offset)", g_Options.sort.c_str()));
    if (column >= 0) {
        editor.SortByColumn(column);
        if (g_Options.reverse)
            editor.SortByColumn(column);
    }
    std::printf("Directory: %s\nFilename:  %s\nIndex:     %u\nEntries:   %u\nSize:      %s\n\n",
                editor.GetDirectory().c_str(), editor.GetFilename().c_str(), editor.GetArchiveID(),
                editor.GetEntryCount(), editor.GetSizeText().c_str());
    std::printf("%10s %13s %13s  %s\n", CArchiveEditor::GetColumnHeader(0), CArchiveEditor::GetColumnHeader(1),
                CArchiveEditor::GetColumnHeader(2), CArchiveEditor::GetColumnHeader(3));
    for (size_t i = 0; i < editor.GetRows().size(); ++i) {
        std::vector<std::string> texts = editor.GetColumnTexts(i);
        std::printf("%10s %13s %13s  %s\n", texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str());
    }
    return RZ_EXIT_OK;
}

int RunProps(std::vector<std::string>& args)
{
    CWadSession session;
    if (!session.Start(args[0]))
        return RZ_EXIT_FAILED;
    CDlgArchiveProperties p = CProjectArchiveView(session.Root()).GetProperties(session.Index());
    std::printf("Directory:     %s\nFilename:      %s\nIndex:         %d\nIntern:        %u\nEntries:       %u\n"
                "Resource IDs:  %u -> %u\nSize:          %s MByte\nVersion:       %u\n",
                p.m_Directory.c_str(), p.m_Filename.c_str(), p.m_Index, p.m_Intern, p.m_Entries, p.m_FirstID,
                p.m_LastID, p.m_Size.c_str(), p.m_Version);
    if (!p.m_BytesPerEntry.empty())
        std::printf("               %s byte/ entry\n", p.m_BytesPerEntry.c_str());
    return RZ_EXIT_OK;
}

int RunClear(std::vector<std::string>& args)
{
    CWadSession session;
    if (!session.Start(args[0], "cleared"))
        return RZ_EXIT_FAILED;
    return Status(CProjectArchiveView(session.Root()).Clear(session.Index(), 0));
}

int RunCompress(std::vector<std::string>& args)
{
    CWadSession session;
    if (!session.Start(args[0], "compressed"))
        return RZ_EXIT_FAILED;
    CDObRoot* root = session.Root();
    std::string dir = root->m_TargetDir;
    std::string name = root->GetArchiveName(session.Index());
    if (!g_Options.output.empty()) {
        std::filesystem::path out(g_Options.output);
        std::string parent = out.parent_path().string();
        dir = parent.empty() ? std::string() : parent + "/";
        name = out.filename().string();
    }
    CTavFileLock outputLock;
    std::string error;
    const std::string output = dir + name;
    if (CTavFileLock::LockPathFor(output) != CTavFileLock::LockPathFor(root->GetCompleteArchiveName(session.Index())) &&
        !outputLock.Acquire(output, "compressed", &error))
        return RzFail(error);
    return Status(CProjectArchiveView(root).CompressTo(session.Index(), dir, name));
}

int RunClean(std::vector<std::string>& args)
{
    if (g_Options.project.empty())
        return RzFail("clean needs the project (--project FILE.pro): without it every entry is unknown");
    CWadSession session;
    if (!session.Start(args[0], "cleaned") || !session.RequireOpen())
        return RZ_EXIT_FAILED;
    return Status(CProjectArchiveView(session.Root()).RemoveUnused(session.Index()));
}

// The editor commands on one entry: opens the archive, finds the entry named
// by args[1] and runs `work` on its row. `activity` as in Start.
template <typename Work>
int WithEntry(std::vector<std::string>& args, const char* activity, Work work)
{
    CWadSession session;
    if (!session.Start(args[0], activity) || !session.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(session.Root(), session.Index());
    size_t row = 0;
    if (!FindRow(editor, args[1], &row))
        return RZ_EXIT_FAILED;
    return work(editor, row);
}

int RunDelete(std::vector<std::string>& args)
{
    return WithEntry(args, "changed", [](CArchiveEditor& editor, size_t row) { return Status(editor.Delete(row)); });
}

int RunUpdate(std::vector<std::string>& args)
{
    return WithEntry(args, "changed", [&](CArchiveEditor& editor, size_t row) {
        return Status(editor.UpdateFromFile(row, args[2], g_Options.raw ? 0 : 1));
    });
}

int RunExtract(std::vector<std::string>& args)
{
    return WithEntry(args, nullptr, [&](CArchiveEditor& editor, size_t row) {
        const std::string file = args.size() > 2 ? args[2] : TavFormat("%08d.bin", int(editor.GetRows()[row].m_ID));
        return Status(editor.ExtractToFile(row, file, g_Options.raw ? 0 : 1));
    });
}

int RunView(std::vector<std::string>& args)
{
    return WithEntry(args, nullptr, [](CArchiveEditor& editor, size_t row) {
        std::string text = editor.View(row);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (text.empty() || text.back() != '\n')
            std::fputc('\n', stdout);
        return RZ_EXIT_OK;
    });
}

// Takes the maintenance options out of the arguments; false after a usage error.
bool TakeWadOptions(const RzCommand& command, std::vector<std::string>& rest, int* status)
{
    g_Options = WadOptions();
    std::vector<std::string> positional;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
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
        } else {
            positional.push_back(a);
        }
    }
    rest = positional;
    return true;
}

int RunWad(RzContext&, std::vector<std::string>& args);

const std::string& UsageText()
{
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
    for (const WadSubcommand& s : kSubcommands) {
        if (args[0] != s.name)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        int status = RZ_EXIT_USAGE;
        if (s.run != &RunInfo && s.run != &RunGet && !TakeWadOptions(kCommand, rest, &status))
            return status;
        if (rest.size() < s.minArgs || rest.size() > s.maxArgs)
            return RzUsageError(kCommand, TavFormat("usage: rizuzida wad %s %s", s.name, s.synopsis));
        return s.run(rest);
    }
    return RzUsageError(kCommand, TavFormat("unknown subcommand '%s'", args[0].c_str()));
}

const RzCommandRegistrar registrar(kCommand);

}  // namespace
