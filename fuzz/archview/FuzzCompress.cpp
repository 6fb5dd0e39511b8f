// Compressing an arbitrary archive file, into another file and in place: every
// count, offset and length in the input is untrusted. Nothing may crash, hang
// or overrun; an output the compression calls good must be a valid archive
// that reads every entry the input read, byte for byte, and a compression
// that fails leaves the input as it was. A salvage leaves its input as it
// was and writes a sound archive that, from an input without problems, holds
// every entry the input read. A lost or changed entry aborts.
#include "ArchView/ArchiveMaintenance.h"
#include "Diskarch/QelDiskArchive.h"
#include "ProjView/DObRoot.h"
#include "TavScriptedUi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Entries = std::map<uint32_t, std::vector<uint8_t>>;

const std::string& Directory()
{
    static const std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                   "/rz_fuzz_archview_" + std::to_string(getpid()) + "/";
    static const bool made = std::filesystem::create_directories(dir) || true;
    (void)made;
    return dir;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry of the directory that the engine loads by its ID, expanded.
// With `valid`, the archive must also pass the engine's own check.
Entries Readable(const std::string& path, bool valid)
{
    Entries entries;
    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel, const std::string&) {});
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0) {
        if (valid)
            std::abort();
        return entries;
    }
    if (valid && (archive.IsValid(0) != 1 || !archive.GetProblems().empty()))
        std::abort();
    const QelDiskArchiveDirEntry* dir = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(1, &dir, &count);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i)
        ids.push_back(dir[i].m_ID);
    for (uint32_t id : ids) {
        QelDiskArchiveHandle handle;
        if (id == 0 || archive.GetHandle(id, &handle, 1) != TAV_SUCCESS)
            continue;
        std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
        if (data)
            entries[id].assign(data.get(), data.get() + handle.m_BlockSize);
    }
    archive.Close(0);
    return entries;
}

void ExpectKept(const Entries& before, const std::string& output)
{
    const Entries after = Readable(output, true);
    for (const auto& [id, bytes] : before) {
        auto it = after.find(id);
        if (it == after.end() || it->second != bytes)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CTavScriptedUi* ui = new CTavScriptedUi;
    ui->Clear();
    const std::string& dir = Directory();
    const std::string input = dir + "in.wad";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const Entries before = Readable(input, false);

    CDObRoot root(nullptr);
    root.m_TargetDir = dir;
    root.m_Archives[0].m_Name = "in.wad";
    CArchiveSet view(&root);
    std::remove((dir + "out.wad").c_str());
    if (view.CompressTo(0, dir, "out.wad") == TAV_SUCCESS)
        ExpectKept(before, dir + "out.wad");
    const std::string saved = dir + "saved.wad";
    std::remove(saved.c_str());
    CArchiveSalvage salvage;
    std::string error;
    if (SalvageArchive(input, saved, &salvage, &error)) {
        const Entries kept = Readable(saved, true);
        if (salvage.m_Problems.empty())
            ExpectKept(before, saved);
        if (kept.size() != salvage.m_Kept)
            std::abort();
    }
    if (FileBytes(input) != std::vector<uint8_t>(data, data + size))
        std::abort();
    if (view.CompressTo(0, dir, "in.wad") == TAV_SUCCESS)
        ExpectKept(before, input);
    else if (FileBytes(input) != std::vector<uint8_t>(data, data + size))
        std::abort();
    return 0;
}
