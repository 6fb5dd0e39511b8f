// linker_bench DIR [FILES] [BYTES]: times the non-incremental link of FILES
// binaries of about BYTES payload each (default 10,000 of 4 KB) beside
// `tar cf` of the same binaries, the link with every resource compressed
// beside `gzip -1` of them, and an incremental link after one binary changed.
// The files are in the page cache; every figure is the median (and the best)
// of runs after a warm-up in which the pieces compared take turns run by run:
// the link and tar, the compressed link and gzip, and the full link, the
// incremental link and the incremental link as the step of a build, so that a
// change of the machine's load falls on all of them alike (RZ_BENCH_ROUNDS
// rounds, default 9). With RZ_BENCH_MARKS=1 the incremental links are framed by
// writes of "@@incremental-begin" / "@@incremental-end" (alone) and
// "@@in-build-begin" / "@@in-build-end" (as the step of a build) to standard
// error, so that a system-call trace can count what they do to the archives.
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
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

// POSIX leaves it to the program to declare this; Spawn hands it on so that the children inherit
// the environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// The class of the generated binaries. Its rescan also registers the object with the root as a
// link resource, so the rescan in main has to come before the first link.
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
    // Set by main once the root exists, since the root's constructor takes the document.
    // ReopenDiskArchives reads it without a check.
    CDObRoot* m_pRoot = nullptr;
    int IsCompiling() override { return 1; }
    // Closes the archives but keeps the object, so the global pointer stays valid for the next
    // opening; main deletes it at the end.
    void CloseDiskArchives() override
    {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
    }
    // Starts from a closed state, creates the shared archive object at first use and gives the
    // root a fresh ID for each archive. An archive without a name is not opened and gets ID 0.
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

// The times of one piece of work, in milliseconds.
struct CSeries {
    std::vector<double> m_Ms;
    double Median() const
    {
        std::vector<double> sorted = m_Ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Best() const { return m_Ms.empty() ? 0 : *std::min_element(m_Ms.begin(), m_Ms.end()); }
};

// Pieces of work that take turns run by run, the order rotated each round so
// that each goes first as often as the others (after one warm-up each). Each
// piece answers its own time, so that work it must do first stays outside.
std::vector<CSeries> InTurns(int rounds, const std::vector<std::function<double()>>& pieces)
{
    for (const auto& piece : pieces)
        piece();
    std::vector<CSeries> series(pieces.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < pieces.size(); ++k) {
            const size_t i = (k + size_t(round)) % pieces.size();
            series[i].m_Ms.push_back(pieces[i]());
        }
    return series;
}

std::function<double()> Timed(std::function<void()> work)
{
    return [work = std::move(work)] { return Milliseconds(work); };
}

// Runs a program found through PATH and waits for its end, so that a time taken around the call
// covers the whole child. args is a copy because argv needs writable strings, and it keeps them
// alive until the child has ended. With stdoutPath the child's standard output goes to that file.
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
    // The multiplier is odd, so different seeds give different starting values modulo 2^32.
    uint32_t x = seed * 2654435761u + 7;
    while (out.size() < bytes) {
        x = x * 1664525u + 1013904223u;
        // The choices use shifted bits because the low bits of such a generator repeat after short
        // periods. For seed 0 the first x is 7 * 1664525 + 1013904223 = 1025555898; shifted by 20
        // that is 978, and 978 % 16 = 2 picks "palette". The tests below then add a space and no
        // number.
        const char* w = words[(x >> 20) % 16];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back((x >> 12) % 7 == 0 ? '\n' : ' ');
        if ((x >> 8) % 5 == 0) {
            std::string n = std::to_string(x % 1000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    // The loop may overshoot within the last word or number; this cuts the payload to the exact
    // size.
    out.resize(bytes);
    return out;
}

}  // namespace

constexpr const char* kUsage =
    "usage: linker_bench DIR [FILES] [BYTES]\n"
    "Writes FILES binaries of about BYTES bytes each (default 10000 of 4096) below DIR,\n"
    "which is emptied first, and times the full, compressed and incremental links\n"
    "beside tar cf and gzip -1 of the same binaries, taking turns\n"
    "(RZ_BENCH_ROUNDS rounds, default 9; medians and best times).\n";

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
    const char* roundsText = std::getenv("RZ_BENCH_ROUNDS");
    const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 9;
    const std::vector<CSeries> plain = InTurns(
        rounds, {Timed([&] { link(1); }), Timed([&] { Spawn({"tar", "cf", tarFile, "-C", build, "."}, nullptr); })});
    const uintmax_t archiveBytes = fs::file_size(root->GetCompleteArchiveName(0));
    fs::remove(tarFile);

    group->GetInfo()->SetCompression(1);
    const std::vector<CSeries> packed = InTurns(
        rounds, {Timed([&] { link(1); }), Timed([&] { Spawn({"gzip", "-1", "-r", "-c", build}, "/dev/null"); })});
    const uintmax_t compressedBytes = fs::file_size(root->GetCompleteArchiveName(0));
    group->GetInfo()->SetCompression(0);

    int next = 0;
    int oneUpdate = 0, linksOfOne = 0;
    auto countOneUpdate = [&] {
        ++linksOfOne;
        if (ui.Messages().find("(1 updated, 0 inserted") != std::string::npos)
            ++oneUpdate;
    };
    // Changes one binary (outside the time taken), then links incrementally.
    auto incremental = [&] {
        CDObFile* file = objects[size_t(next++ * 7919) % objects.size()];
        PrependWithLinkHeader(file->GetBinaryFilename(), int(file->GetID()), "touched");  // newer, 44 bytes longer
        const double ms = Milliseconds([&] {
            if (marks)
                std::fputs("@@incremental-begin\n", stderr);
            link(0);
            if (marks)
                std::fputs("@@incremental-end\n", stderr);
        });
        countOneUpdate();
        return ms;
    };
    // The same link as the step of a build: the build's up-to-date checks
    // have read the times of the binaries they found current (outside the
    // time taken, as that is the compile walk's work) and noted them under
    // their resources, as a resource's compile step does, and the link takes
    // them instead of asking again.
    auto inBuild = [&] {
        CDObFile* changed = objects[size_t(next++ * 7919) % objects.size()];
        PrependWithLinkHeader(changed->GetBinaryFilename(), int(changed->GetID()), "touched");
        CCurrentBinaries current;
        for (CDObFile* file : objects) {
            struct stat st;
            const std::string path = file->GetBinaryFilename();
            const std::string stem = path.substr(0, path.size() - 4);  // without ".bin"
            NameCheckedResource(static_cast<const CDOb*>(file), &stem);
            if (file != changed && ::stat(path.c_str(), &st) == 0)
                NoteCurrentBinary(path, st);
        }
        NameCheckedResource(nullptr, nullptr);
        const double ms = Milliseconds([&] {
            if (marks)
                std::fputs("@@in-build-begin\n", stderr);
            link(0);
            if (marks)
                std::fputs("@@in-build-end\n", stderr);
        });
        countOneUpdate();
        return ms;
    };
    const char* repeat = std::getenv("RZ_BENCH_INCREMENTAL_RUNS");  // for profiling: incremental links alone
    if (repeat != nullptr) {
        for (int i = 0, runs = std::atoi(repeat); i < runs; ++i)
            incremental();
    }
    // The full link beside the incremental ones, taking turns: the full link
    // leaves an archive with nothing to update, and each incremental link
    // finds the one binary changed before it.
    const std::vector<CSeries> links = InTurns(rounds, {Timed([&] { link(1); }), incremental, inBuild});
    const CSeries& full = links[0];

    auto cell = [](const CSeries& s) { return TavFormat("%.1f (%.1f) ms", s.Median(), s.Best()); };
    std::printf("| binaries | %d of %zu bytes payload (archive %.1f MB); median (best) of %d rounds taking turns |\n",
                files, bytes, double(archiveBytes) / 1e6, rounds);
    std::printf("| non-incremental link | %s |\n", cell(plain[0]).c_str());
    std::printf("| tar cf of the same binaries | %s |\n", cell(plain[1]).c_str());
    std::printf("| link / tar | %.2f |\n", plain[0].Median() / plain[1].Median());
    std::printf("| non-incremental link, every resource compressed | %s (archive %.1f MB) |\n", cell(packed[0]).c_str(),
                double(compressedBytes) / 1e6);
    std::printf("| gzip -1 -r -c of the same binaries | %s |\n", cell(packed[1]).c_str());
    std::printf("| non-incremental link, taking turns with the two below | %s |\n", cell(full).c_str());
    std::printf("| incremental link, one binary changed | %s (%.1f %% of the full link, medians)%s |\n",
                cell(links[1]).c_str(), 100.0 * links[1].Median() / full.Median(),
                oneUpdate == linksOfOne ? "" : " NOT ONE UPDATE");
    std::printf("| incremental link as the step of a build (the others' times from its up-to-date checks) | "
                "%s (%.1f %% of the full link, medians) |\n",
                cell(links[2]).c_str(), 100.0 * links[2].Median() / full.Median());
    delete root;
    delete global_pDiskArchive;
    global_pDiskArchive = nullptr;
    fs::remove_all(dir);
    return 0;
}
