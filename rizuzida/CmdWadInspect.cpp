// The wad subcommands that read an archive: info, get, list, props, extract
// and view.
#include "ArchView/ArchiveMaintenance.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "Diskarch/QelDiskArchiveCheck.h"
#include "ProjView/DObRoot.h"
#include "RzJson.h"
#include "RzWad.h"
#include "TavFormat.h"
#include "TavSafeFile.h"
#include "RzTerminalText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Reports of the archive go to standard error, as they come.
void ReportToStderr(QelReportLevel, const std::string& text)
{
    // The text is written as it stands: fputs treats a percent sign in a report as plain text and
    // adds no line end, so each report must bring its own.
    std::fputs(RzTerminalSafe(text, true).c_str(), stderr);
}

// The archive file that TARGET names; false after a message.
bool ArchiveFile(RzContext& context, const std::string& target, std::string* file)
{
    // Without --project, TARGET is taken as the path of the file and nothing is looked up; whether
    // it exists shows only when the caller opens it.
    if (RzWadOptionsGiven().project.empty()) {
        *file = target;
        return true;
    }
    // With a project, RzWadTarget turns TARGET into the archive's file. The path is copied out
    // because `found` ends with this function.
    RzWadTarget found(context);
    if (!found.Find(target))
        return false;
    *file = found.File();
    return true;
}

// The kind of the entry at directory index `index`: "plain", or "compressed"
// with its expanded size.
bool IsCompressedEntry(QelDiskArchive& archive, uint32_t index, uint32_t length, uint32_t* expanded)
{
    // The first 8 bytes are enough both to recognise a compressed entry and to read its expanded
    // size. An entry of 5 bytes, say, is plain without a read, and one whose head cannot be loaded
    // also counts as plain. *expanded is written only when the result is true, so callers set it
    // to 0 beforehand.
    uint8_t head[8];
    if (length >= 8 && archive.LoadDirect(head, int32_t(index), 0, 8) == TAV_SUCCESS &&
        QelCompressionCodec::IsCompressed(head, 8)) {
        *expanded = QelCompressionCodec::GetUncompressedSize(head);
        return true;
    }
    return false;
}

// The --json form of RunInfo, which hands over an archive already open. It gathers the whole
// report in one writer, closes the archive itself and prints last. The exit status follows the
// validity found, as in the text form.
int InfoJson(QelDiskArchive& archive, const std::string& path)
{
    const QelDiskArchiveHeader& h = *archive.GetHeader();
    RzJsonWriter json;
    // m_Magic is a fixed array that need not end in a null byte, so strnlen stops at its size at
    // the latest.
    json.BeginObject()
        .Field("archive", path)
        .Field("writable", archive.IsWritable(1) != 0)
        .Field("magic", std::string(h.m_Magic, strnlen(h.m_Magic, sizeof h.m_Magic)))
        .Field("version", unsigned(h.m_Version))
        .Field("flags", unsigned(h.m_Flags))
        .Field("fileSize", int64_t(archive.GetFileSize()))
        .Field("totalSize", unsigned(h.m_TotalSize))
        .Field("startupId", unsigned(h.m_StartupResourceID));
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(1, &entries, &count);
    // The entries are copied first, since the loop reads from the archive again for each one and
    // `entries` points to memory that is not ours. A count of 0 gives an empty vector and an empty
    // "entries" array.
    std::vector<QelDiskArchiveDirEntry> dir(entries, entries + count);
    json.Key("entries").BeginArray();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t expanded = 0;
        const bool compressed = IsCompressedEntry(archive, i, dir[i].m_Length, &expanded);
        json.BeginObject()
            .Field("index", i)
            .Field("id", unsigned(dir[i].m_ID))
            .Field("offset", unsigned(dir[i].m_Offset))
            .Field("length", unsigned(dir[i].m_Length))
            .Field("compressed", compressed);
        // The key "expandedLength" is left out for a plain entry, so a reader of the JSON must
        // look at "compressed" first.
        if (compressed)
            json.Field("expandedLength", expanded);
        json.EndObject();
    }
    json.EndArray().Key("freeBlocks").BeginArray();
    for (const QelDiskArchiveFreeBlock& b : archive.GetFreeBlockList())
        json.BeginObject().Field("offset", unsigned(b.m_Offset)).Field("size", unsigned(b.m_ByteSize)).EndObject();
    std::string faults;
    // While the checks run, their reports are collected in `faults` to become a field of the JSON.
    // The lambda holds a reference to this local string, so another function must be set before
    // the string goes out of scope.
    archive.SetReportFunction([&faults](QelReportLevel, const std::string& text) { faults += text; });
    const std::vector<std::string>& problems = archive.GetProblems();
    // Both tests must pass: an archive whose invariants hold but which has one problem listed is
    // reported as invalid, with a failing exit status.
    const int valid = archive.IsValid(0) && problems.empty();
    archive.SetReportFunction(ReportToStderr);
    json.EndArray().Field("valid", valid != 0).Key("problems").BeginArray();
    for (const std::string& problem : problems)
        json.String(problem);
    json.EndArray().Field("faults", faults).EndObject();
    // `h` and `problems` refer to what the archive holds, so it is closed only after the last of
    // them has been written to the JSON.
    archive.Close(0);
    json.Print();
    return valid ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

// Opens the archive and prints its header, directory, free blocks and validity in that order, or
// leaves all of this to InfoJson with --json. The validity decides the exit status, so a script
// can use the command as a check.
int RunInfo(RzContext& context, std::vector<std::string>& args)
{
    std::string path;
    if (!ArchiveFile(context, args[0], &path))
        return RZ_EXIT_FAILED;
    QelDiskArchive archive;
    std::string faults;
    // Set before Open, so that whatever Open reports is seen too.
    archive.SetReportFunction(ReportToStderr);
    // Read-write only to read the free-block list; nothing is written unless
    // a change left unfinished by a crash is rolled back.
    if (archive.Open(path, DISKARCHIVE_FLAG_READWRITE) == 0) {
        // What stands in the way, as far as the file can be read.
        for (const QelDiskArchiveProblem& problem : QelCheckDiskArchiveFile(path))
            std::fprintf(stderr, "  %s\n", problem.m_Text.c_str());
        // Reached after the list of problems above, so the reasons come before the final message.
        return RzFail(TavFormat("cannot open archive '%s'", path.c_str()));
    }
    const QelDiskArchiveHeader& h = *archive.GetHeader();
    if (RzWadOptionsGiven().json)
        return InfoJson(archive, path);
    std::printf("Archive '%s'%s\n", RzTerminalSafe(path).c_str(), archive.IsWritable(1) ? "" : " (read-only: free-block list not read)");
    // The precision stops printf after four characters, so the magic needs no null byte at its
    // end.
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
    // A copy for the same reason as in InfoJson: IsCompressedEntry loads from the archive inside
    // the loop.
    std::vector<QelDiskArchiveDirEntry> dir(entries, entries + count);
    std::printf("\nEntries:\n");
    // The sum is kept in 64 bits because the lengths are 32-bit: two entries of 3,000,000,000
    // bytes make 6,000,000,000, more than 32 bits can hold.
    uint64_t payload = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const QelDiskArchiveDirEntry& e = dir[i];
        payload += e.m_Length;
        std::string kind = "plain";
        uint32_t expanded = 0;
        if (IsCompressedEntry(archive, i, e.m_Length, &expanded))
            kind = TavFormat("compressed, %u bytes expanded", expanded);
        // The ID appears in decimal and in hexadecimal: 255 is followed by ($000000FF).
        std::printf("  [%04u] ID %10u ($%08X)  at %10u  length %10u  %s\n", i, e.m_ID, e.m_ID, e.m_Offset,
                    e.m_Length, kind.c_str());
    }
    std::printf("  %u entries, %llu bytes\n", count, static_cast<unsigned long long>(payload));

    std::printf("\nFree blocks:\n");
    // Summed in 64 bits like the payload.
    uint64_t unused = 0;
    for (const QelDiskArchiveFreeBlock& b : archive.GetFreeBlockList()) {
        std::printf("  at %10u  size %10u\n", b.m_Offset, b.m_ByteSize);
        unused += b.m_ByteSize;
    }
    std::printf("  %zu blocks, %llu bytes\n", archive.GetFreeBlockList().size(),
                static_cast<unsigned long long>(unused));

    // From here reports are held back in `faults`, so that they can follow the verdict and appear
    // only when the archive is invalid.
    archive.SetReportFunction([&faults](QelReportLevel, const std::string& text) { faults += text; });
    // The file's problems (every entry must be readable and every change
    // writable without harm), then the in-memory invariants.
    const std::vector<std::string>& problems = archive.GetProblems();
    const int valid = archive.IsValid(0) && problems.empty();
    std::printf("\nValidity: %s\n", valid ? "valid" : "INVALID");
    for (const std::string& problem : problems)
        std::printf("  %s\n", problem.c_str());
    // The collected reports go to standard output, since here they are part of the result and
    // belong under the verdict.
    if (!valid)
        std::fputs(RzTerminalSafe(faults, true).c_str(), stdout);
    // `faults` has been printed by now; a report made by Close would be lost in it, so reports go
    // to standard error again first.
    archive.SetReportFunction(ReportToStderr);
    archive.Close(0);
    return valid ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

// Finds the ID and the archive's path, loads the entry into memory as a whole and then writes it
// to standard output or to OUT. Nothing is written before the load has succeeded, so an unreadable
// entry leaves OUT untouched.
int RunGet(RzContext& context, std::vector<std::string>& args)
{
    uint32_t id = 0;
    std::string path = args[0];
    // Without a project args[1] is resolved on its own. With one, the same RzWadTarget finds the
    // archive and resolves the ID, and Find must succeed before ResolveID is called.
    if (RzWadOptionsGiven().project.empty()) {
        if (!RzResolveResourceID(args[1], nullptr, &id))
            return RZ_EXIT_FAILED;
    } else {
        RzWadTarget target(context);
        if (!target.Find(args[0]) || !target.ResolveID(args[1], &id))
            return RZ_EXIT_FAILED;
        path = target.File();
    }
    QelDiskArchive archive;
    archive.SetReportFunction(ReportToStderr);
    // Reading one entry needs no free-block list, so unlike info this opens the archive read-only.
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0)
        return RzFail(TavFormat("cannot open archive '%s'", path.c_str()));
    QelDiskArchiveHandle handle;
    archive.SetWriteBackSuspended(1, 0);  // the look-up's own "not found" report is replaced by ours
    if (archive.GetHandle(id, &handle, 1) != TAV_SUCCESS)
        return RzFail(TavFormat("archive '%s' has no entry %u", path.c_str(), id));
    // The buffer that Load returns belongs to us; the unique_ptr frees it as an array on every way
    // out.
    std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
    if (!data)
        return RzFail(TavFormat("cannot read entry %u of '%s'", id, path.c_str()));
    // Taken from the handle once Load has succeeded; both ways of writing below put out exactly
    // this many bytes.
    const size_t size = handle.m_BlockSize;
    // A missing OUT and "-" mean the same. The size test comes first because args[2] exists only
    // when three arguments were given.
    if (args.size() < 3 || args[2] == "-") {
        // A small entry may fit into the stream's buffer, where fwrite succeeds even if the disk
        // is full; only the flush shows that failure.
        if (std::fwrite(data.get(), 1, size, stdout) != size || std::fflush(stdout) != 0)
            return RzFail(TavFormat("cannot write to standard output: %s", std::strerror(errno)));
        return RZ_EXIT_OK;
    }
    // Writing OUT over the archive would replace all its entries by this one. The test compares
    // files and not just names, and comes before OUT is opened.
    if (TavIsSameFile(args[2], path))
        return RzFail(TavFormat("cannot write '%s': it is the archive '%s' itself", args[2].c_str(), path.c_str()));
    CTavSafeFile out(args[2]);
    std::string error;
    if (!out.Open(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    // `error` also serves as the mark of failure: a short write fills it, and the test below then
    // skips Commit, so a partial entry is not committed.
    if (std::fwrite(data.get(), 1, size, out.File()) != size)
        error = std::strerror(errno);
    if (!error.empty() || !out.Commit(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    return RZ_EXIT_OK;
}

// Shows the rows of a CArchiveEditor, sorted as the options ask, as JSON or as a table. Sorting
// comes before either form, so both list the same order.
int RunList(RzContext& context, std::vector<std::string>& args)
{
    const RzWadOptions& options = RzWadOptionsGiven();
    RzWadTarget target(context);
    if (!target.Start(args[0]) || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(target.Root(), target.Index());
    // -1 stands for no sorting; otherwise this is the editor's column number, the same numbering
    // as GetColumnHeader uses below.
    int column = -1;
    if (options.sort == "id")
        column = 0;
    else if (options.sort == "size")
        column = 1;
    else if (options.sort == "offset")
        column = 2;
    else if (!options.sort.empty())
        return RzFail(TavFormat("unknown sort column '%s' (id, size or offset)", options.sort.c_str()));
    if (column < 0 && options.reverse)
        column = 0;  // the directory's own order, by ID, reversed
    // --reverse relies on the editor turning the order round when it is asked for the same column
    // a second time. The two calls must therefore stay together, with no other sort between them.
    if (column >= 0) {
        editor.SortByColumn(column);
        if (options.reverse)
            editor.SortByColumn(column);
    }
    if (options.json) {
        RzJsonWriter json;
        // Index() counts from 0 and "number" from 1, so the first archive has the number 1.
        json.BeginObject()
            .Field("directory", editor.GetDirectory())
            .Field("filename", editor.GetFilename())
            .Field("number", target.Index() + 1)
            .Field("entryCount", editor.GetEntryCount())
            .Key("entries")
            .BeginArray();
        for (const CArchiveEditor::Row& row : editor.GetRows()) {
            json.BeginObject()
                .Field("id", unsigned(row.m_ID))
                .Field("length", unsigned(row.m_Length))
                .Field("offset", unsigned(row.m_Offset));
            // Null for an ID the project does not have, or without a project.
            if (const char* name = target.Root()->RetrieveResourceName(row.m_ID))
                json.Field("idName", name);
            else
                json.Key("idName").Null();
            json.EndObject();
        }
        json.EndArray().EndObject();
        return json.Print() ? RZ_EXIT_OK : RzFail("cannot write to standard output");
    }
    std::printf("Directory: %s\nFilename:  %s\nIndex:     %u\nEntries:   %u\nSize:      %s\n\n",
                RzTerminalSafe(editor.GetDirectory()).c_str(), RzTerminalSafe(editor.GetFilename()).c_str(),
                editor.GetArchiveID(),
                editor.GetEntryCount(), editor.GetSizeText().c_str());
    // The widths are those of the rows below, so that headers and values line up. The fourth
    // column is last and needs no width.
    std::printf("%10s %13s %13s  %s\n", CArchiveEditor::GetColumnHeader(0), CArchiveEditor::GetColumnHeader(1),
                CArchiveEditor::GetColumnHeader(2), CArchiveEditor::GetColumnHeader(3));
    for (size_t i = 0; i < editor.GetRows().size(); ++i) {
        // The texts come in the order of the column headers. The fourth is the one passed through
        // RzTerminalSafe, as it is free text and not a number.
        std::vector<std::string> texts = editor.GetColumnTexts(i);
        std::printf("%10s %13s %13s  %s\n", texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                    RzTerminalSafe(texts[3]).c_str());
    }
    return RZ_EXIT_OK;
}

// Asks only for Start and not for RequireOpen, so the properties are requested whether or not the
// archive is open.
int RunProps(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.Start(args[0]))
        return RZ_EXIT_FAILED;
    // The CArchiveSet is a temporary that ends with this statement; `p` is a value of its own and
    // stays usable.
    CDlgArchiveProperties p = CArchiveSet(target.Root()).GetProperties(target.Index());
    std::printf("Directory:     %s\nFilename:      %s\nIndex:         %d\nIntern:        %u\nEntries:       %u\n"
                "Resource IDs:  %u -> %u\nSize:          %s MByte\nVersion:       %u\n",
                RzTerminalSafe(p.m_Directory).c_str(), RzTerminalSafe(p.m_Filename).c_str(), p.m_Index, p.m_Intern, p.m_Entries, p.m_FirstID,
                p.m_LastID, p.m_Size.c_str(), p.m_Version);
    // The second size line appears only when there is a figure per entry to show.
    if (!p.m_BytesPerEntry.empty())
        std::printf("               %s byte/ entry\n", p.m_BytesPerEntry.c_str());
    return RZ_EXIT_OK;
}

// Every result other than TAV_SUCCESS becomes the same failing exit status.
int Status(enumOK result)
{
    return result == TAV_SUCCESS ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

int RunExtract(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.Start(args[0]) || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(target.Root(), target.Index());
    // FindRow sets this to the entry's place in the editor's rows. It holds for this editor and
    // its present order, so the rows must not be sorted between the search and the use.
    size_t row = 0;
    if (!target.FindRow(editor, args[1], &row))
        return RZ_EXIT_FAILED;
    // The default name pads the ID with zeros: 1234 gives 00001234.bin. Eight digits are the
    // least, so 123456789 keeps all nine.
    const std::string file = args.size() > 2 ? args[2] : TavFormat("%08d.bin", int(editor.GetRows()[row].m_ID));
    // The last argument asks for the link header, which --raw leaves out; update uses the same
    // switch.
    return Status(editor.ExtractToFile(row, file, RzWadOptionsGiven().raw ? 0 : 1));
}

int RunView(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.Start(args[0]) || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(target.Root(), target.Index());
    size_t row = 0;
    if (!target.FindRow(editor, args[1], &row))
        return RZ_EXIT_FAILED;
    std::string text = editor.View(row);
    // Written by its size and not as a C string, so a null byte in the text does not cut it short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Ends the output with a line break unless the text has one; an empty text prints just the
    // break. The test for empty comes first because back() needs at least one character.
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    return RZ_EXIT_OK;
}

}  // namespace

const std::vector<RzWadSubcommand>& RzWadInspectionCommands()
{
    // The two numbers are the fewest and the most arguments. The functions rely on them: RunGet
    // reads args[1] unchecked because its row demands two, but tests for the optional third. The
    // table is built on the first call and lasts until the program ends, so the returned reference
    // stays good.
    static const std::vector<RzWadSubcommand> rows = {
        {"info", "TARGET", "header, directory, free-block list and validity of an archive", 1, 1, &RunInfo},
        {"get", "TARGET ID [OUT]", "an entry, expanded when compressed, to OUT or standard output", 2, 3, &RunGet},
        {"list", "TARGET [--sort id|size|offset] [--reverse]",
         "the archive's entries: ID, size, offset, ID name (with --project)", 1, 1, &RunList},
        {"props", "TARGET", "the archive's properties", 1, 1, &RunProps},
        {"extract", "TARGET ID [FILE] [--raw]",
         "write an entry, expanded, to FILE (default: the ID as 8 digits and .bin) behind a link header (--raw: "
         "without)",
         2, 3, &RunExtract},
        {"view", "TARGET ID", "an entry as text", 2, 2, &RunView},
    };
    return rows;
}
