// Archive maintenance: clear, compress, remove unused, properties and the
// archive editor's commands.
#include "LinkFixture.h"

#include "ArchView/ArchiveMaintenance.h"
#include "Compress/QelCompressionCodec.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ itself; DeadPid passes it on so that the child
// runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The pid of a process that has ended and been reaped.
pid_t DeadPid()
{
    // A writable array, because argv takes char* and a string literal would not convert to it.
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so anything but 0 means no child exists. The 0
    // returned then is no usable pid, and the caller asserts that it got more than 0.
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    int status = 0;
    // Reaping matters: a child that has ended but was not waited for stays a zombie, and its pid
    // would still count as existing.
    waitpid(pid, &status, 0);
    return pid;
}

// Overwrites four bytes in place, lowest byte first: 1234 (0x4D2) becomes D2 04 00 00. The vector
// is not grown, so at + 4 must not exceed its size.
void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// An archive with the given entries (ID, data) laid out one after the other,
// directory in the given order (sorted or not), no spare slots.
std::vector<uint8_t> HandMadeArchive(const std::vector<std::pair<uint32_t, std::string>>& entries)
{
    // The header takes 44 bytes, so the first entry's data starts at offset 44. Fields not set
    // below stay zero.
    std::vector<uint8_t> file(44, 0);
    file[0] = 'D', file[1] = 'A', file[2] = 'T', file[3] = 'A';
    // Offset and length of each entry's data, noted while the data is appended, because the
    // directory that needs them is written only after all the data.
    std::vector<std::pair<uint32_t, uint32_t>> places;
    for (const auto& [id, data] : entries) {
        places.emplace_back(uint32_t(file.size()), uint32_t(data.size()));
        file.insert(file.end(), data.begin(), data.end());
    }
    // The directory starts where the data ends. For the lengths 5, 6, 4 and 5 that is 44 + 20 =
    // 64.
    const uint32_t dirOffset = uint32_t(file.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t at = file.size();
        // Each directory entry is 12 bytes: ID, offset, length, with 4 bytes each. The resize has
        // to come first, as PutLE32 writes only into existing bytes.
        file.resize(at + 12);
        PutLE32(file, at, entries[i].first);
        PutLE32(file, at + 4, places[i].first);
        PutLE32(file, at + 8, places[i].second);
    }
    // Entry count at 4 and slot count at 12 are the same number, which is what leaves no spare
    // slots.
    PutLE32(file, 4, uint32_t(entries.size()));
    PutLE32(file, 8, dirOffset);
    PutLE32(file, 12, uint32_t(entries.size()));
    // The version byte. The compress test sets this same byte to 2 to get the wrong version
    // message.
    file[20] = 3;
    // The total size can be filled in only now that the directory has been appended.
    PutLE32(file, 24, uint32_t(file.size()));
    // The startup resource ID. No entry has this ID; it is a mark by which the salvage test sees
    // that the header value is carried over.
    PutLE32(file, 40, 1234);
    return file;
}

}  // namespace

TEST_F(LinkTest, ClearLeavesAnEmptyArchiveOfTheCompleteName)
{
    BuildProject(20);
    m_pRoot->m_Archives[1].m_Name = (m_Dir / "elsewhere" / "other.wad").string();  // not in the target directory
    OpenArchives();
    FullLink(m_pRoot);
    CArchiveSet view(m_pRoot);
    EXPECT_TRUE(view.CanEdit(1));
    // Answers are scripted before the call that asks. With No, Clear reports failure and the
    // archive must keep its contents, hence a size above that of an empty one.
    m_Ui.Answer(TavAnswer::No);
    EXPECT_EQ(view.Clear(1, 0), TAV_FAILURE);
    EXPECT_GT(fs::file_size(m_pRoot->GetCompleteArchiveName(1)), 428u);
    m_Ui.Answer(TavAnswer::Yes);
    EXPECT_EQ(view.Clear(1, 0), TAV_SUCCESS);
    EXPECT_EQ(m_Ui.Boxes().back().question.text,
              TavFormat("Are you sure you want to clear (empty) the archive '%s'?",
                        m_pRoot->GetCompleteArchiveName(1).c_str()));
    EXPECT_EQ(m_Ui.Messages(), "...done.\n");
    // An empty archive is its 44-byte header plus 32 free directory slots of 12 bytes: 44 + 384 =
    // 428.
    EXPECT_EQ(fs::file_size(m_pRoot->GetCompleteArchiveName(1)), 428u);
    EXPECT_EQ(view.GetItems()[1].m_Text, m_pRoot->GetArchiveName(1) + " (0)");
    EXPECT_EQ(view.GetItems()[1].m_Image, 3);
    EXPECT_EQ(view.GetItems()[5].m_Text, "unused");
    // Read back through a separate read-only archive object, so the checks see what is in the file
    // and not what the view remembers.
    QelDiskArchive archive;
    ASSERT_NE(archive.Open(m_pRoot->GetCompleteArchiveName(1), DISKARCHIVE_FLAG_READONLY), 0u);
    EXPECT_EQ(archive.GetHeader()->m_DirEntryCount, 0u);
    // With no data in between, the directory follows the header directly.
    EXPECT_EQ(archive.GetHeader()->m_DirOffset, 44u);
    EXPECT_EQ(archive.GetHeader()->m_DirSlots, 32u);
    EXPECT_EQ(archive.GetHeader()->m_TotalSize, 428u);
    // A clear before a link is no harm: the next incremental link inserts all.
    archive.Close(0);
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    CheckArchive(1, false);
    // Compress finds the archive where everything else does, too.
    m_Ui.Clear();
    ASSERT_EQ(view.CompressTo(1, m_pRoot->m_TargetDir, m_pRoot->GetArchiveName(1)), TAV_SUCCESS) << m_Ui.Messages();
    EXPECT_NE(m_Ui.Messages().find(TavFormat("Read directory of '%s'", m_pRoot->GetCompleteArchiveName(1).c_str())),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_Dir / "elsewhere" / "CLEANWAD.TMP"));
    CheckArchive(1, false);
}

// The engine finds entries by binary search: a directory out of order (or
// with an ID twice) hides entries, so compress leaves such an archive as it
// is and salvage writes what it holds sorted, an ID held twice once.
TEST_F(LinkTest, CompressRefusesAnUnsortedDirectoryThatSalvageSorts)
{
    using Entries = std::vector<std::pair<uint32_t, std::string>>;
    // The entries stand in directory order, which is also the order of their data. The problem is
    // only a part of the expected message, and salvaged is both the content and the order expected
    // in the output.
    struct Case {
        const char* what;
        Entries entries;
        const char* problem;
        Entries salvaged;
    };
    // Offsets in the messages follow from HandMadeArchive: "first" takes 44 to 48 and "second" 49
    // to 54, so "late" lies at 55, and its entry is number 2 counted from 0. Compress names the
    // first entry that breaks the order. In the last case that is 1001 behind 1002, before the
    // repeated 1002 is reached; of the two entries with ID 1002 salvage keeps the earlier one,
    // "second".
    const Case cases[] = {
        {"one entry out of order",
         {{1000, "first"}, {1002, "second"}, {1001, "late"}, {1005, "fifth"}},
         "entry 2 (ID 1001, 4 bytes at 55) is out of order behind ID 1002",
         {{1000, "first"}, {1001, "late"}, {1002, "second"}, {1005, "fifth"}}},
        {"reversed",
         {{9, "nine"}, {5, "five"}, {3, "three"}, {1, "one"}},
         "is out of order behind ID 9",
         {{1, "one"}, {3, "three"}, {5, "five"}, {9, "nine"}}},
        {"an ID twice",
         {{1000, "first"}, {1002, "second"}, {1001, "late"}, {1002, "again"}, {1005, "fifth"}},
         "is out of order behind ID 1002",
         {{1000, "first"}, {1001, "late"}, {1002, "second"}, {1005, "fifth"}}},
    };
    NewProject();
    fs::create_directories(m_pRoot->m_TargetDir);
    const std::string input = m_pRoot->GetCompleteArchiveName(0);
    // The target directory ends in a separator, so a file name can be appended as it is.
    const std::string output = m_pRoot->m_TargetDir + "salvaged.wad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = HandMadeArchive(c.entries);
        // Written before OpenArchives, so that the project opens this round's archive.
        WriteWholeFile(input, before);
        OpenArchives();
        CArchiveSet view(m_pRoot);
        m_Ui.Clear();
        m_Ui.AnswerSheet(true);  // the preset directory and name: in place
        EXPECT_EQ(view.Compress(0), TAV_FAILURE);
        const std::string m = m_Ui.Messages();
        EXPECT_NE(m.find(TavFormat("'%s' is damaged: ", input.c_str())), std::string::npos) << m;
        EXPECT_NE(m.find(c.problem), std::string::npos) << m;
        EXPECT_NE(m.find("; `rizuzida wad salvage` copies what can be read\n"), std::string::npos) << m;
        // Refusing must not alter a single byte of the input.
        EXPECT_EQ(ReadWholeFile(input), before);
        // The input is the only file in the directory, so the refused compression left no
        // temporary file behind. This count relies on the salvage output being removed at the end
        // of each round.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_pRoot->m_TargetDir), fs::directory_iterator()), 1);

        CArchiveSalvage salvage;
        std::string error;
        ASSERT_TRUE(SalvageArchive(input, output, &salvage, &error)) << error;
        EXPECT_EQ(salvage.m_Kept, c.salvaged.size());
        // Kept and lost together make up all entries. Only the case with an ID twice loses one: 5
        // entries, 4 kept.
        EXPECT_EQ(salvage.m_Lost.size(), c.entries.size() - c.salvaged.size());
        EXPECT_EQ(ReadWholeFile(input), before);
        QelDiskArchive archive;
        // The output is opened for writing as well, and has to pass the validity check without a
        // reported problem.
        ASSERT_NE(archive.Open(output, DISKARCHIVE_FLAG_READWRITE), 0u);
        EXPECT_EQ(archive.IsValid(0), 1);
        EXPECT_TRUE(archive.GetProblems().empty());
        EXPECT_EQ(archive.GetHeader()->m_StartupResourceID, 1234u);
        EXPECT_EQ(archive.GetHeader()->m_TotalSize, fs::file_size(output));
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(archive.GetDirectory(1, &entries, &count), TAV_SUCCESS);
        ASSERT_EQ(count, c.salvaged.size());
        // The expected list is sorted by ID, so comparing index by index checks the order together
        // with the IDs and data.
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(entries[i].m_ID, c.salvaged[i].first);
            // Load hands over an array that the caller must free, hence the unique_ptr of an array
            // type.
            std::unique_ptr<uint8_t[]> data(archive.Load(entries[i].m_ID));
            ASSERT_TRUE(data != nullptr);
            // The data has no terminating zero, so the length comes from the directory entry.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), entries[i].m_Length), c.salvaged[i].second);
        }
        archive.Close(0);
        fs::remove(output);
    }
}

// Compression in place needs a temporary file beside the archive. This test fills the folder with
// files that look like such temporaries and checks which may be removed, which must survive, and
// that a link is neither written through nor replaced.
TEST_F(LinkTest, CompressInPlaceNeverWritesThroughAFixedOrLinkedTemporaryName)
{
    BuildProject(30);
    OpenArchives();
    FullLink(m_pRoot);
    // Every second file gets new contents, so the incremental link leaves holes that compress can
    // close. Without them the file would not shrink and the size checks below would prove nothing.
    for (size_t i = 0; i < m_Files.size(); i += 2)
        WriteBinary(m_Files[i], MakePayload(uint32_t(i) + 50, 3000, false));
    IncrementalLink(m_pRoot);
    const fs::path target = m_pRoot->m_TargetDir;
    const std::string input = m_pRoot->GetCompleteArchiveName(0);
    const uint64_t holey = fs::file_size(input);

    // What lies in the folder: a link under the design's fixed name, another
    // compression's temporary file (its process runs: our parent), and the
    // leftovers of a compression and of a link that were killed.
    WriteWholeFile((m_Dir / "victim.txt").string(), {'k', 'e', 'e', 'p'});
    // Anyone opening this name for writing would follow the link and overwrite victim.txt, whose
    // contents are compared afterwards.
    fs::create_symlink(m_Dir / "victim.txt", target / "CLEANWAD.TMP");
    // The number in the name is the pid of the process that owns the file. The parent serves as an
    // owner that is still running.
    const fs::path live = target / TavFormat("CLEANWAD.TMP.%d.aB3xYz", int(getppid()));
    const pid_t dead = DeadPid();
    // DeadPid gives 0 when it could not start a process, and the names below would then not stand
    // for a dead owner.
    ASSERT_GT(dead, 0);
    const fs::path killed = target / TavFormat("CLEANWAD.TMP.%d.Qw9eRt", int(dead));
    // A link's temporary file has another pattern: a dot, the archive's name, the pid, and a
    // suffix.
    const fs::path killedLink = target / TavFormat(".%s.%d.Zx8cVb", m_pRoot->GetArchiveName(0).c_str(), int(dead));
    for (const fs::path& p : {live, killed, killedLink})
        WriteWholeFile(p.string(), {'o', 't', 'h', 'e', 'r'});

    CArchiveSet view(m_pRoot);
    m_Ui.Clear();
    ASSERT_EQ(view.CompressTo(0, m_pRoot->m_TargetDir, m_pRoot->GetArchiveName(0)), TAV_SUCCESS) << m_Ui.Messages();
    EXPECT_EQ(ReadWholeFile((m_Dir / "victim.txt").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::is_symlink(target / "CLEANWAD.TMP"));
    // The archive itself must come out as a regular file, not as the link that lay under the fixed
    // name.
    EXPECT_FALSE(fs::is_symlink(input));
    EXPECT_LT(fs::file_size(input), holey);
    // The file of the running owner keeps its contents, while the two of the dead process are
    // gone.
    EXPECT_EQ(ReadWholeFile(live.string()), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killedLink));
    CheckArchive(0, false);

    // An archive that is a symbolic link: its target is compressed, the link stays.
    fs::create_directories(m_Dir / "real");
    const fs::path real = m_Dir / "real" / "a.wad";
    // The archive has to be moved away first, since create_symlink fails if the name is already
    // taken.
    fs::rename(input, real);
    fs::create_symlink(real, input);
    // The first compression closed the earlier holes, so the odd files are now rewritten to make
    // new ones.
    for (size_t i = 1; i < m_Files.size(); i += 2)
        WriteBinary(m_Files[i], MakePayload(uint32_t(i) + 90, 3000, false));
    OpenArchives();
    IncrementalLink(m_pRoot);
    const uint64_t linked = fs::file_size(real);
    ASSERT_EQ(view.CompressTo(0, m_pRoot->m_TargetDir, m_pRoot->GetArchiveName(0)), TAV_SUCCESS) << m_Ui.Messages();
    EXPECT_TRUE(fs::is_symlink(input));
    EXPECT_EQ(fs::read_symlink(input), real);
    EXPECT_LT(fs::file_size(real), linked);
    // Only a.wad is left in the link's target directory, so no temporary file remained there.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir / "real"), fs::directory_iterator()), 1);
    CheckArchive(0, false);
}

TEST_F(LinkTest, CompressRoutesAndFailures)
{
    BuildProject(60);
    OpenArchives();
    FullLink(m_pRoot);
    // Holes of the incremental linker: every other resource rewritten larger.
    for (size_t i = 0; i < m_Files.size(); i += 2)
        WriteBinary(m_Files[i], MakePayload(uint32_t(i) + 50, 4000, false));
    IncrementalLink(m_pRoot);
    const std::string input = m_pRoot->GetCompleteArchiveName(0);
    // Taken after the incremental link and before any compression, as the time that compressing in
    // place has to preserve.
    const timespec time = GetFileTime(input);
    CArchiveSet view(m_pRoot);

    // Another output: the input stays as it was.
    const std::vector<uint8_t> before = ReadWholeFile(input);
    // The output directory is not created by CompressTo. The same call succeeds once the test has
    // made the directory.
    EXPECT_EQ(view.CompressTo(0, (m_Dir / "out").string() + "/", "copy.wad"), TAV_FAILURE);  // no such directory
    EXPECT_NE(m_Ui.Messages().find("Could not open output file '"), std::string::npos);
    fs::create_directories(m_Dir / "out");
    ASSERT_EQ(view.CompressTo(0, (m_Dir / "out").string() + "/", "copy.wad"), TAV_SUCCESS);
    EXPECT_EQ(ReadWholeFile(input), before);
    EXPECT_LT(fs::file_size(m_Dir / "out" / "copy.wad"), before.size());

    // The input itself named as the output (another spelling of it): in place
    // through the temporary file, never truncated before it is read.
    const std::string spelled = m_pRoot->m_TargetDir + "./";
    ASSERT_EQ(view.CompressTo(0, spelled, m_pRoot->GetArchiveName(0)), TAV_SUCCESS) << m_Ui.Messages();
    // Compressing in place and into another file must give identical bytes for the same input.
    EXPECT_EQ(ReadWholeFile(input), ReadWholeFile((m_Dir / "out" / "copy.wad").string()) );
    EXPECT_FALSE(fs::exists(m_pRoot->m_TargetDir + "CLEANWAD.TMP"));
    // Same entries, so the archive keeps its time for the incremental linker.
    EXPECT_EQ(GetFileTime(input).tv_sec, time.tv_sec);
    EXPECT_EQ(GetFileTime(input).tv_nsec, time.tv_nsec);
    CheckArchive(0, false);

    // A damaged input (wrong version) fails and leaves no output.
    std::vector<uint8_t> damaged = ReadWholeFile(input);
    // Byte 20 is the version field, as in HandMadeArchive; the rest of the archive stays intact,
    // so only the version can cause the failure.
    damaged[20] = 2;
    WriteWholeFile(input, damaged);
    m_Ui.Clear();
    EXPECT_EQ(view.CompressTo(0, m_pRoot->m_TargetDir, m_pRoot->GetArchiveName(0)), TAV_FAILURE);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("Input file '%s' has wrong version: 2 instead of 3\n", input.c_str())),
              std::string::npos);
    EXPECT_EQ(ReadWholeFile(input), damaged);
    EXPECT_FALSE(fs::exists(m_pRoot->m_TargetDir + "CLEANWAD.TMP"));

    // Cancel in the progress window stops with failure, the input untouched.
    damaged[20] = 3;
    // With the version back at 3 the input is good again, which leaves the cancel as the only
    // reason to fail.
    WriteWholeFile(input, damaged);
    m_Ui.CancelProgressAt(3);
    EXPECT_EQ(view.CompressTo(0, m_pRoot->m_TargetDir, m_pRoot->GetArchiveName(0)), TAV_FAILURE);
    EXPECT_EQ(ReadWholeFile(input), damaged);
    EXPECT_FALSE(fs::exists(m_pRoot->m_TargetDir + "CLEANWAD.TMP"));
}

// First a run with nothing to remove, then one after two files have left the project. CheckArchive
// supplies the entry count for both, so the second must be exactly 2 lower.
TEST_F(LinkTest, RemoveUnusedKeepsKnownResourcesAndRemovesTheOthers)
{
    BuildProject(20);
    OpenArchives();
    FullLink(m_pRoot);
    CArchiveSet view(m_pRoot);
    m_Ui.Clear();
    EXPECT_EQ(view.RemoveUnused(0), TAV_SUCCESS);
    const uint32_t before = CheckArchive(0, false);
    // The whole text is compared, so a single "Removing resource" line would already fail the
    // first run.
    EXPECT_EQ(m_Ui.Messages(), TavFormat("Scanning %d entries for unknown resources...\n...done.\n", int(before)));
    // Two resources leave the project: their entries go.
    std::vector<CDObFile*> first;
    // The active archive index counts from 1 while RemoveUnused and CheckArchive count from 0, so
    // index 1 here means archive 0 there.
    for (CDObFile* f : m_Files)
        if (f->GetInfo()->GetActiveArchiveIndex(f) == 1)
            first.push_back(f);
    // The IDs are copied before DeleteChild, because the objects cannot be asked afterwards.
    const unsigned goneA = first[0]->GetID();
    const unsigned goneB = first[1]->GetID();
    first[0]->GetParent()->DeleteChild(first[0]);
    first[1]->GetParent()->DeleteChild(first[1]);
    // m_Files still holds both pointers after the deletion. They are taken out by value, without
    // being followed, before the list is used again.
    m_Files.erase(std::remove(m_Files.begin(), m_Files.end(), first[0]), m_Files.end());
    m_Files.erase(std::remove(m_Files.begin(), m_Files.end(), first[1]), m_Files.end());
    m_Ui.Clear();
    EXPECT_EQ(view.RemoveUnused(0), TAV_SUCCESS);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("  Removing resource %d (", int(goneA))), std::string::npos);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("  Removing resource %d (", int(goneB))), std::string::npos);
    EXPECT_EQ(CheckArchive(0, false), int(before) - 2);
}

TEST_F(LinkTest, PropertiesOfAnOpenAndOfAClosedArchive)
{
    BuildProject(9);
    OpenArchives();
    FullLink(m_pRoot);
    CArchiveSet view(m_pRoot);
    CDlgArchiveProperties p = view.GetProperties(0);
    // The index shown to the user counts from 1, so archive 0 appears as 1.
    EXPECT_EQ(p.m_Index, 1);
    EXPECT_EQ(p.m_Intern, m_pRoot->GetArchiveID(0));
    EXPECT_GT(p.m_Entries, 0u);
    EXPECT_LT(p.m_FirstID, p.m_LastID);
    EXPECT_EQ(p.m_Version, 3u);
    EXPECT_FALSE(p.m_BytesPerEntry.empty());
    // Archive 6 is not open: the numbers are zero, and with no entries there is no average, so
    // that text stays empty instead of dividing by zero.
    CDlgArchiveProperties closed = view.GetProperties(6);
    EXPECT_EQ(closed.m_Entries, 0u);
    EXPECT_EQ(closed.m_Size, "0.000");
    EXPECT_TRUE(closed.m_BytesPerEntry.empty());
}

TEST_F(LinkTest, EditorListsSortsUpdatesExtractsAndDeletes)
{
    BuildProject(30);
    OpenArchives();
    FullLink(m_pRoot);
    CArchiveEditor editor(m_pRoot, 0);
    ASSERT_GE(editor.GetRows().size(), 3u);
    const size_t n = editor.GetRows().size();
    EXPECT_EQ(editor.GetColumnTexts(0)[3], m_pRoot->RetrieveResourceName(editor.GetRows()[0].m_ID));
    // Copies one column of the rows in their present order: 0 is the ID, 1 the length, any other
    // number the offset. It reads the rows anew on each call, so it shows the effect of the last
    // sort.
    auto column = [&editor](int c) {
        std::vector<uint32_t> v;
        for (const auto& r : editor.GetRows())
            v.push_back(c == 0 ? r.m_ID : c == 1 ? r.m_Length : r.m_Offset);
        return v;
    };
    editor.SortByColumn(1);
    const auto ascending = column(1);
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    // Sorting by the same column again reverses the order, which the reverse iterators check.
    editor.SortByColumn(1);
    auto lengths = column(1);
    EXPECT_TRUE(std::is_sorted(lengths.rbegin(), lengths.rend()));
    editor.SortByColumn(3);  // does not sort
    EXPECT_EQ(column(1), lengths);
    // Changing to another column starts ascending again. Sorting by ID also keeps the row numbers
    // used below independent of lengths, which the updates change.
    editor.SortByColumn(0);
    const auto ids = column(0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    // Find a compressed entry (the even files of the compressing folders).
    size_t row = n;
    QelDiskArchive* disk = QelGetDiskArchive();
    // The loop ends at the first hit; row staying at n means that none was found.
    for (size_t i = 0; i < n && row == n; ++i) {
        uint8_t head[8];
        QelDiskArchiveHandle h;
        disk->GetHandle(editor.GetRows()[i].m_ID, &h, m_pRoot->GetArchiveID(0));
        // LoadDirect reads the stored bytes without decompressing, which the codec's check needs.
        // Entries shorter than the 8 bytes it looks at are skipped.
        if (editor.GetRows()[i].m_Length >= 8 && disk->LoadDirect(head, h.m_DirEntryIndex, 0, 8) == TAV_SUCCESS &&
            QelCompressionCodec::IsCompressed(head, 8))
            row = i;
    }
    ASSERT_LT(row, n);
    // Kept because the row is deleted at the end, and the entry is then looked up by its ID.
    const unsigned id = editor.GetRows()[row].m_ID;
    const std::vector<uint8_t>& payload = m_Payloads[id];
    const std::string extracted = (m_Dir / "x.bin").string();
    // The last argument 1 puts a 44-byte link header in front of the data. The stored entry is
    // compressed, but the file must hold the plain payload.
    ASSERT_EQ(editor.ExtractToFile(row, extracted, 1), TAV_SUCCESS);
    std::vector<uint8_t> file = ReadWholeFile(extracted);
    ASSERT_EQ(file.size(), 44 + payload.size());
    CLinkHeader header;
    header.Load(file.data());
    EXPECT_EQ(header.m_ResourceID, id);
    EXPECT_EQ(size_t(header.m_Length), payload.size());
    // The header carries this fixed name, not the name of the resource.
    EXPECT_EQ(header.GetName(), "EXTRACTED");
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), payload);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("Extracted %d bytes of data to %s\n", int(payload.size()),
                                             extracted.c_str())),
              std::string::npos);
    ASSERT_EQ(editor.ExtractToFile(row, extracted + ".raw", 0), TAV_SUCCESS);
    EXPECT_EQ(ReadWholeFile(extracted + ".raw"), payload);

    // Update: a 30-byte file has no link header; with one, its payload goes in.
    const std::string thirty = (m_Dir / "thirty.bin").string();
    WriteWholeFile(thirty, std::vector<uint8_t>(30, 'z'));
    // 30 bytes cannot hold the 44-byte header, so asking for one fails; the same file is accepted
    // further down with 0.
    EXPECT_EQ(editor.UpdateFromFile(row, thirty, 1), TAV_FAILURE);
    EXPECT_EQ(m_Ui.Boxes().back().question.text, TavFormat("The file %s has no link header", thirty.c_str()));
    EXPECT_EQ(editor.UpdateFromFile(row, (m_Dir / "none.bin").string(), 0), TAV_FAILURE);
    // rfind with position 0 finds only a match at the very start, so this tests the beginning of
    // the text.
    EXPECT_EQ(m_Ui.Boxes().back().question.text.rfind("Cannot update from ", 0), 0u);
    ASSERT_EQ(editor.UpdateFromFile(row, extracted, 1), TAV_SUCCESS);
    // The number reported is that of the payload, without the 44 header bytes.
    EXPECT_NE(m_Ui.Messages().find(TavFormat("Updated %d bytes of data from %s\n", int(payload.size()),
                                             extracted.c_str())),
              std::string::npos);
    ASSERT_EQ(editor.UpdateFromFile(row, thirty, 0), TAV_SUCCESS);
    // Loaded from the disk archive rather than through the editor, to show that the update reached
    // the archive itself.
    std::unique_ptr<uint8_t[]> data(disk->Load(id));
    ASSERT_TRUE(data != nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), 30), std::string(30, 'z'));
    EXPECT_EQ(editor.View(row), std::string(30, 'z'));

    // Delete: the entry goes, no question asked.
    const size_t boxes = m_Ui.Boxes().size();
    ASSERT_EQ(editor.Delete(row), TAV_SUCCESS);
    EXPECT_EQ(editor.GetRows().size(), n - 1);
    EXPECT_EQ(m_Ui.Boxes().size(), boxes);
    QelDiskArchiveHandle h;
    // The lookup is meant to miss. The suspension set here is lifted again right after it, before
    // the archive is checked.
    disk->SetWriteBackSuspended(1, 0);
    EXPECT_NE(disk->GetHandle(id, &h, m_pRoot->GetArchiveID(0)), TAV_SUCCESS);
    disk->SetWriteBackSuspended(0, 0);
    EXPECT_EQ(disk->IsValid(0), 1);
}

TEST(ArchiveViewer, TextRendering)
{
    // A carriage return before a newline is dropped, a lone one becomes a dot. The newline of a
    // forced break takes the place of the next byte: 40 times 'a' gives 33, the newline and 6, and
    // 70 control bytes give 65 dots, the newline and 4. The second case passes its length, as its
    // zero byte would otherwise end the string.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"abc\r\ndef\nx\ry", "abc\ndef\nx.y"},
        {std::string("\x1f\x7f\x80\x00", 4), "\x1f\x7f.."},
        {std::string(40, 'a'), std::string(33, 'a') + "\n" + std::string(6, 'a')},  // 33 shown bytes reach 65 columns
        {std::string(70, '\x01'), std::string(65, '.') + "\n" + std::string(4, '.')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderArchiveBinary(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.in;
    std::string big(70000, 'q');
    // The text is cut off at 64000 characters, inserted newlines included.
    EXPECT_EQ(RenderArchiveBinary(reinterpret_cast<const uint8_t*>(big.data()), big.size()).size(), 64000u);
    EXPECT_EQ(GroupThousands(1234567), "1,234,567");
    EXPECT_EQ(GroupThousands(999), "999");
}
