// rizuzida wad SUBCOMMAND ...: inspecting disk archives. Each subcommand is one
// row of the table below; more can be added there.
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "RzCommand.h"
#include "TavFormat.h"
#include "TavSafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

const WadSubcommand kSubcommands[] = {
    {"info", "ARCHIVE", "header, directory, free-block list and validity of an archive", 1, 1, &RunInfo},
    {"get", "ARCHIVE ID [OUT]", "an entry, expanded when compressed, to OUT or standard output", 2, 3, &RunGet},
};

std::string Usage()
{
    std::string text = "Usage: rizuzida wad SUBCOMMAND ARGS...\n\nInspects the disk archives (.wad) the engine reads.\n\n";
    for (const WadSubcommand& s : kSubcommands)
        text += TavFormat("  rizuzida wad %s %s\n      %s\n", s.name, s.synopsis, s.summary);
    text += "\nID is decimal, or hexadecimal with a 0x or $ prefix.\n";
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
    CTavSafeFile out(args[2]);
    std::string error;
    if (!out.Open(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    if (std::fwrite(data.get(), 1, size, out.File()) != size || !out.Commit(&error))
        return RzFail(TavFormat("cannot write '%s': %s", args[2].c_str(), error.c_str()));
    return RZ_EXIT_OK;
}

int RunWad(RzContext&, std::vector<std::string>& args);

const std::string& UsageText()
{
    static const std::string text = Usage();
    return text;
}

const RzCommand kCommand = {"wad", "inspect disk archives (info, get)", UsageText().c_str(), &RunWad};

int RunWad(RzContext&, std::vector<std::string>& args)
{
    if (RzWantsHelp(kCommand, args))
        return RZ_EXIT_OK;
    if (args.empty())
        return RzUsageError(kCommand, "missing subcommand");
    for (const WadSubcommand& s : kSubcommands) {
        if (args[0] != s.name)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (rest.size() < s.minArgs || rest.size() > s.maxArgs)
            return RzUsageError(kCommand, TavFormat("usage: rizuzida wad %s %s", s.name, s.synopsis));
        return s.run(rest);
    }
    return RzUsageError(kCommand, TavFormat("unknown subcommand '%s'", args[0].c_str()));
}

const RzCommandRegistrar registrar(kCommand);

}  // namespace
