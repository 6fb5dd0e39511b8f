// Compressing an arbitrary archive file, into another file and in place: every
// count, offset and length in the input is untrusted. Nothing may crash, hang
// or overrun, and an output the compression calls good must be a valid archive.
#include "ArchView/ArchiveMaintenance.h"
#include "Diskarch/QelDiskArchive.h"
#include "ProjView/DObRoot.h"
#include "TavScriptedUi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string& Directory()
{
    static const std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                   "/rz_fuzz_archview_" + std::to_string(getpid()) + "/";
    static const bool made = std::filesystem::create_directories(dir) || true;
    (void)made;
    return dir;
}

void ExpectValid(const std::string& path)
{
    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel, const std::string&) {});
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0 || archive.IsValid(0) != 1)
        std::abort();
    archive.Close(0);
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

    CDObRoot root(nullptr);
    root.m_TargetDir = dir;
    root.m_Archives[0].m_Name = "in.wad";
    CProjectArchiveView view(&root);
    std::remove((dir + "out.wad").c_str());
    if (view.CompressTo(0, dir, "out.wad") == TAV_SUCCESS)
        ExpectValid(dir + "out.wad");
    if (view.CompressTo(0, dir, "in.wad") == TAV_SUCCESS)
        ExpectValid(input);
    return 0;
}
