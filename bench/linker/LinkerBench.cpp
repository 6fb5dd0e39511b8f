// linker_bench DIR [FILES] [BYTES]: times the non-incremental link of FILES
// binaries of about BYTES payload each (default 10,000 of 4 KB) beside
// `tar cf` of the same binaries, the link with every resource compressed
// beside `gzip -1` of them, and an incremental link after one binary changed.
// Each figure is the best of five runs after a warm-up, with the files in the
// page cache; the link and its peer take turns run by run. With RZ_BENCH_MARKS=1 the incremental link is framed by two
// writes of "@@incremental-begin" / "@@incremental-end" to standard error, so
// that a system-call trace can count what it does to the archives.
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavResType.h"
#include "TavScriptedUi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

class CBenchFile : public CDObFile {
    TAV_DECLARE_DYNCREATE(CBenchFile)

public:
    void RescanAllResources() override
    {
        CDObFile::RescanAllResources();
        GetRoot()->RegisterLinkResource(this);
    }
};
TAV_IMPLEMENT_DYNCREATE(CBenchFile, CDObFile)

class CBenchDocument : public CDObDocument {
public:
    CDObRoot* m_pRoot = nullptr;
    int IsCompiling() override { return 1; }
    void CloseDiskArchives() override
    {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
    }
    void ReopenDiskArchives() override
    {
        CloseDiskArchives();
        if (global_pDiskArchive == nullptr)
            global_pDiskArchive = new QelDiskArchive;
        for (int i = 0; i < CDObRoot::archiveCount; ++i) {
            std::string name = m_pRoot->GetCompleteArchiveName(i);
            m_pRoot->SetArchiveID(i, name.empty() ? 0 : global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE));
        }
    }
};

double Milliseconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best times of two pieces of work that take turns run by run (after one
// warm-up each), so that a change of the machine's load falls on both alike.
std::pair<double, double> BestInTurns(int runs, const std::function<void()>& first,
                                      const std::function<void()>& second)
{
    first();
    second();
    std::pair<double, double> best{1e300, 1e300};
    for (int i = 0; i < runs; ++i) {
        best.first = std::min(best.first, Milliseconds(first));
        best.second = std::min(best.second, Milliseconds(second));
    }
    return best;
}

void Spawn(std::vector<std::string> args, const char* stdoutPath)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath != nullptr)
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Text-like payloads: words of a small vocabulary with numbers, so that the
// codec has something to find (as in scripts and tables), different per file.
std::vector<uint8_t> Payload(unsigned seed, size_t bytes)
{
    static const char* const words[] = {"sprite", "frame", "palette", "x=", "y=", "speed", "door", "0x1F",
                                        "anim", "wait", "goto", "if", "then", "end", "call", "12"};
    std::vector<uint8_t> out;
    uint32_t x = seed * 2654435761u + 7;
    while (out.size() < bytes) {
        x = x * 1664525u + 1013904223u;
        const char* w = words[(x >> 20) % 16];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back((x >> 12) % 7 == 0 ? '\n' : ' ');
        if ((x >> 8) % 5 == 0) {
            std::string n = std::to_string(x % 1000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    out.resize(bytes);
    return out;
}

}  // namespace

constexpr const char* kUsage =
    "usage: linker_bench DIR [FILES] [BYTES]\n"
    "Writes FILES binaries of about BYTES bytes each (default 10000 of 4096) below DIR,\n"
    "which is emptied first, and times the full, compressed and incremental links\n"
    "beside tar cf and gzip -1 of the same binaries.\n";

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // DIR is emptied: an option it does not know is never taken for one.
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const fs::path dir = fs::absolute(argv[1]);
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
    const size_t bytes = argc > 3 ? size_t(std::atol(argv[3])) : 4096;
    const bool marks = std::getenv("RZ_BENCH_MARKS") != nullptr;
    fs::remove_all(dir);
    fs::create_directories(dir);

    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    TavPluginInfo record{};
    record.m_pResTypeName = "Binary";
    record.m_pFileClass = TAV_RUNTIME_CLASS(CBenchFile);
    record.m_pFileExtension = "bin";
    record.m_pFileFilter = "*.*";
    registry.Add(record, "Binary.tav");

    CTavScriptedUi ui;
    CBenchDocument doc;
    auto* root = new CDObRoot(&doc);
    doc.m_pRoot = root;
    root->NewTree();
    TavSetProjectRoot(root);
    root->m_BuildDir = (dir / "build").string() + "/";
    root->m_TargetDir = (dir / "target").string() + "/";
    CDOb* group = root->GetChildList().front();
    group->GetInfo()->SetArchiveIndex(1);
    std::vector<CDObFile*> objects;
    for (int i = 0; i < files; ++i) {
        auto* file = dynamic_cast<CDObFile*>(group->CreateFileBelow());
        file->SetName("res");
        const std::string path = file->GetBinaryFilename();
        fs::create_directories(fs::path(path).parent_path());
        std::vector<uint8_t> payload = Payload(unsigned(i), bytes);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(payload.data(), 1, payload.size(), f);
        std::fclose(f);
        PrependWithLinkHeader(path, int(file->GetID()), "res");
        const timespec old[2] = {{time(nullptr) - 1000, 0}, {time(nullptr) - 1000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
        objects.push_back(file);
    }
    root->RescanAllResources();

    auto link = [&](int rebuild) {
        ui.Clear();
        CCompileInfo info;
        info.SetRebuild(rebuild);
        root->Link(info, 0);
    };
    const std::string build = (dir / "build").string();
    const std::string tarFile = (dir / "all.tar").string();
    const auto [fullMs, tarMs] = BestInTurns(
        5, [&] { link(1); }, [&] { Spawn({"tar", "cf", tarFile, "-C", build, "."}, nullptr); });
    const uintmax_t archiveBytes = fs::file_size(root->GetCompleteArchiveName(0));
    fs::remove(tarFile);

    group->GetInfo()->SetCompression(1);
    const auto [compressedMs, gzipMs] = BestInTurns(
        5, [&] { link(1); }, [&] { Spawn({"gzip", "-1", "-r", "-c", build}, "/dev/null"); });
    const uintmax_t compressedBytes = fs::file_size(root->GetCompleteArchiveName(0));
    group->GetInfo()->SetCompression(0);

    link(1);
    int next = 0;
    // Changes one binary (outside the time taken), then links incrementally.
    auto incremental = [&] {
        CDObFile* file = objects[size_t(next++ * 7919) % objects.size()];
        PrependWithLinkHeader(file->GetBinaryFilename(), int(file->GetID()), "touched");  // newer, 44 bytes longer
        return Milliseconds([&] {
            if (marks)
                std::fputs("@@incremental-begin\n", stderr);
            link(0);
            if (marks)
                std::fputs("@@incremental-end\n", stderr);
        });
    };
    const char* repeat = std::getenv("RZ_BENCH_INCREMENTAL_RUNS");  // for profiling
    incremental();  // warm-up
    double incrementalMs = 1e300;
    for (int i = 0, runs = repeat != nullptr ? std::atoi(repeat) : 5; i < runs; ++i)
        incrementalMs = std::min(incrementalMs, incremental());
    const std::string& messages = ui.Messages();
    const bool oneUpdate = messages.find("(1 updated, 0 inserted") != std::string::npos;

    // The same link as the step of a build: the build's up-to-date checks
    // have read the times of the binaries they found current (outside the
    // time taken, as that is the compile walk's work), and the link takes
    // them instead of asking again.
    auto inBuild = [&] {
        CDObFile* changed = objects[size_t(next++ * 7919) % objects.size()];
        PrependWithLinkHeader(changed->GetBinaryFilename(), int(changed->GetID()), "touched");
        CCurrentBinaries current;
        for (CDObFile* file : objects) {
            struct stat st;
            const std::string path = file->GetBinaryFilename();
            if (file != changed && ::stat(path.c_str(), &st) == 0)
                NoteCurrentBinary(path, st);
        }
        return Milliseconds([&] { link(0); });
    };
    inBuild();  // warm-up
    double inBuildMs = 1e300;
    for (int i = 0, runs = repeat != nullptr ? std::atoi(repeat) : 5; i < runs; ++i)
        inBuildMs = std::min(inBuildMs, inBuild());
    const bool oneUpdateInBuild = ui.Messages().find("(1 updated, 0 inserted") != std::string::npos;

    std::printf("| binaries | %d of %zu bytes payload (archive %.1f MB) |\n", files, bytes, double(archiveBytes) / 1e6);
    std::printf("| non-incremental link | %.1f ms |\n", fullMs);
    std::printf("| tar cf of the same binaries | %.1f ms |\n", tarMs);
    std::printf("| link / tar | %.2f |\n", fullMs / tarMs);
    std::printf("| non-incremental link, every resource compressed | %.1f ms (archive %.1f MB) |\n", compressedMs,
                double(compressedBytes) / 1e6);
    std::printf("| gzip -1 -r -c of the same binaries | %.1f ms |\n", gzipMs);
    std::printf("| incremental link, one binary changed | %.1f ms (%.1f %% of the full link)%s |\n", incrementalMs,
                100.0 * incrementalMs / fullMs, oneUpdate ? "" : " NOT ONE UPDATE");
    std::printf("| incremental link as the step of a build (the others' times from its up-to-date checks) | "
                "%.1f ms (%.1f %% of the full link)%s |\n",
                inBuildMs, 100.0 * inBuildMs / fullMs, oneUpdateInBuild ? "" : " NOT ONE UPDATE");
    delete root;
    delete global_pDiskArchive;
    global_pDiskArchive = nullptr;
    fs::remove_all(dir);
    return 0;
}
