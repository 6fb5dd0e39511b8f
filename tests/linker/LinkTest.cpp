// The linkers end to end: a project of a few hundred resources over three
// archives, full link, incremental links, fall-backs and interruptions.
#include "LinkFixture.h"

#include "Compress/QelCompressionCodec.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"

#include <algorithm>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// The progress characters of the last incremental link in the messages.
std::string ProgressLine(const std::string& messages)
{
    const std::string start = "Linking incrementally...\n";
    size_t from = messages.rfind(start);
    size_t to = messages.find("\n...updating directories", from);
    if (from == std::string::npos || to == std::string::npos)
        return "<none>";
    std::string line = messages.substr(from + start.size(), to - from - start.size());
    // Without the message lines (which begin with blanks) between the characters.
    line = std::regex_replace(line, std::regex("\n? {3,}[^\n]*\n"), "");
    // What newlines remain are the breaks between rows of progress characters. "..\n   note\n:."
    // has lost its message line by now and reads "..:.".
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    return line;
}

}  // namespace

// Covers the plain life of a project: everything linked once, one binary changed, then nothing
// changed.
TEST_F(LinkTest, FullThenIncrementalLinkOfThreeArchives)
{
    BuildProject(300);
    OpenArchives();  // nothing there yet
    m_Ui.Clear();
    ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    const std::string& full = m_Ui.Messages();
    EXPECT_NE(full.find("\nLinking non-incrementally...\nPreparing 8 archives for linking...\nLinking 300 resources:\n"),
              std::string::npos);
    // One dot per resource, a line break after the 128th and the 256th; the
    // messages (which begin with blanks) stand between the dots.
    const size_t dotsFrom = full.find("Linking 300 resources:\n") + 23;
    // 23 is the length of "Linking 300 resources:\n", so the text starts at the first dot and ends
    // before the directory message.
    std::string dots = full.substr(dotsFrom, full.find("\nCreating 8 archive directories") - dotsFrom);
    // Messages may contain dots of their own, in file names for example, so they must go before
    // the dots are counted.
    dots = std::regex_replace(dots, std::regex(" {2,}[^\n]*\n"), "");
    std::set<int> breaks;
    int dotCount = 0;
    for (size_t i = 0; i < dots.size(); ++i) {
        // A newline counts as a row break only directly after a dot. The set records how many dots
        // had been seen by then, so a break after the first full row is entered as 128.
        if (dots[i] == '.')
            ++dotCount;
        else if (dots[i] == '\n' && i > 0 && dots[i - 1] == '.')
            breaks.insert(dotCount);
    }
    EXPECT_EQ(dotCount, 300);
    EXPECT_TRUE(breaks.count(128) == 1 && breaks.count(256) == 1) << dots;
    EXPECT_NE(full.find("\nCreating 8 archive directories...\n"), std::string::npos);
    EXPECT_NE(full.find("compressed file by "), std::string::npos);
    int total = 0;
    // Each file must turn up in its own archive, and the three counts together must give all 300,
    // so none is lost or linked twice.
    for (int i = 0; i < 3; ++i)
        total += CheckArchive(i, true);
    EXPECT_EQ(total, 300);
    EXPECT_FALSE(fs::exists(m_pRoot->GetCompleteArchiveName(3)));  // unnamed archives make no file
    // Compression was used where asked for, and each compressed resource says
    // how much of it remains: the stored block's length in percent of the payload.
    ASSERT_NE(m_pRoot->GetArchiveID(0), 0u);
    int compressed = 0;
    for (CDObFile* f : m_Files) {
        if (f->GetInfo()->GetActiveCompression(f) != 1)
            continue;
        QelDiskArchiveHandle handle;
        // The handle is read without loading, so m_BlockSize is still the stored length.
        // CheckArchive reads it after Load, where it has to match the whole payload.
        ASSERT_EQ(QelGetDiskArchive()->GetHandle(f->GetID(), &handle, 0), TAV_SUCCESS);
        const size_t payload = Payload(f).size();
        if (handle.m_BlockSize == payload)
            continue;  // stored as it was
        ++compressed;
        // The percentage is cut, not rounded: 150 stored bytes of 400 give 37. The product is
        // formed in 64 bits before the division.
        EXPECT_NE(full.find(TavFormat("    %s: compressed file by %d%%.\n", f->GetIDName().c_str(),
                                      int(uint64_t(handle.m_BlockSize) * 100 / payload))),
                  std::string::npos)
            << f->GetIDName();
    }
    // Without this the loop above would pass even if no resource had been compressed.
    EXPECT_GT(compressed, 0);

    // One binary touched: exactly that resource is linked again.
    CDObFile* touched = m_Files[157];
    // File 157 lies in folder 157 % 9 = 4, the compressing folder of Script, so its archive index
    // is 2 and the message calls it archive 1.
    const int archive = touched->GetInfo()->GetActiveArchiveIndex(touched);
    WriteBinary(touched, MakePayload(999, 1234, false));
    m_Ui.Clear();
    ASSERT_EQ(IncrementalLink(m_pRoot), TAV_SUCCESS);
    const std::string line = ProgressLine(m_Ui.Messages());
    // A colon stands for a resource linked again, a dot for one skipped; 1 and 299 account for all
    // 300.
    EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 1) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '.'), 299) << line;
    EXPECT_NE(m_Ui.Messages().find("linked 300 objects (0 failed)\n"), std::string::npos);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("[archive %d] ", archive - 1)), std::string::npos);
    for (int i = 0; i < 3; ++i)
        CheckArchive(i, false);
    // The archive is current again: nothing more to do.
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    EXPECT_EQ(ProgressLine(m_Ui.Messages()), std::string(300, '.'));
    // An incremental link that can go ahead must not ask the user anything.
    EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
}

TEST_F(LinkTest, IncrementalLinkComparesTimesAtFullPrecisionAndInsertsNewResources)
{
    // Six files fill folders 0 to 5: files 0 to 2 belong to archive #1, files 3 to 5 to archive
    // #2, and archive #3 stays empty.
    BuildProject(6);
    OpenArchives();
    FullLink(m_pRoot);
    const std::string archive = m_pRoot->GetCompleteArchiveName(0);
    // Taken after the link, as this is the time the next incremental link compares the binaries
    // with.
    const timespec t = GetFileTime(archive);
    // The files of archive #1 in list order.
    std::vector<CDObFile*> first;
    for (CDObFile* f : m_Files)
        if (f->GetInfo()->GetActiveArchiveIndex(f) == 1)
            first.push_back(f);
    ASSERT_GE(first.size(), 2u);
    // Equal to the archive's time: linked again. One nanosecond older: skipped,
    // even with other contents.
    SetFileTime(first[0]->GetBinaryFilename(), t);
    // Written before its time is set, because writing stamps the file with the present and would
    // make it newer than the archive.
    WriteBinary(first[1], MakePayload(5, 100, true));
    SetFileTime(first[1]->GetBinaryFilename(), timespec{t.tv_sec, t.tv_nsec > 0 ? t.tv_nsec - 1 : 0});
    // With zero nanoseconds the line above could not subtract one, so a second is borrowed: 500 s
    // becomes 499 s and 999999999 ns.
    if (t.tv_nsec == 0)
        SetFileTime(first[1]->GetBinaryFilename(), timespec{t.tv_sec - 1, 999999999});
    // Placed beside first[0], the new file inherits archive index 1. The rescan below registers
    // it; until then the linker would not know of it.
    CDObFile* added = AddFile(first[0]->GetParent(), "new");
    WriteBinary(added, MakePayload(77, 500, true));
    m_pRoot->RescanAllResources();
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    std::string line = ProgressLine(m_Ui.Messages());
    EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 1) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '+'), 1) << line;
    // The four are the three old files and the new one: first[0] updated, "new" inserted, first[1]
    // and the untouched third skipped.
    EXPECT_NE(m_Ui.Messages().find("[archive 0] 4 files (1 updated, 1 inserted, 2 skipped, 0 deleted)"),
              std::string::npos)
        << m_Ui.Messages();
    QelDiskArchive* disk = QelGetDiskArchive();
    QelDiskArchiveHandle handle;
    ASSERT_EQ(disk->GetHandle(first[1]->GetID(), &handle, 0), TAV_SUCCESS);
    std::unique_ptr<uint8_t[]> data(disk->Load(&handle));
    ASSERT_TRUE(data != nullptr);
    // Payload gives the bytes written last, which the link skipped, so a difference is the proof
    // that the entry was left alone.
    EXPECT_NE(std::vector<uint8_t>(data.get(), data.get() + handle.m_BlockSize), Payload(first[1]));  // the old one stays
    std::unique_ptr<uint8_t[]> fresh(disk->Load(added->GetID()));
    ASSERT_TRUE(fresh != nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fresh.get(), fresh.get() + 500), Payload(added));
}

// The incremental link needs every named archive to exist. If one is gone it asks before
// rebuilding, and an answer of No must leave the disk as it is.
TEST_F(LinkTest, ADeletedArchiveFallsBackToTheQuestionAndNoDestroysNothing)
{
    BuildProject(30);
    OpenArchives();
    FullLink(m_pRoot);
    OpenArchives();
    const std::string second = m_pRoot->GetCompleteArchiveName(1);
    // Snapshots of the two remaining archives, compared after the refusal.
    const std::vector<uint8_t> first = ReadWholeFile(m_pRoot->GetCompleteArchiveName(0));
    const std::vector<uint8_t> third = ReadWholeFile(m_pRoot->GetCompleteArchiveName(2));
    fs::remove(second);
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    // The message counts archives from 0, so the second archive appears as 1.
    EXPECT_NE(m_Ui.Messages().find(TavFormat("archive file 1 ('%s') does not exist\n...linking non-incrementally\n\n",
                                             second.c_str())),
              std::string::npos);
    ASSERT_EQ(m_Ui.Boxes().size(), 1u);
    EXPECT_EQ(m_Ui.Boxes()[0].question.text, "Incremental linking is not possible. Do you want to link "
                                              "non-incrementally (destroying the current archive)?");
    // No answer was scripted for this box; the test interface then answers No.
    EXPECT_EQ(m_Ui.Boxes()[0].answer, TavAnswer::No);
    EXPECT_EQ(ReadWholeFile(m_pRoot->GetCompleteArchiveName(0)), first);
    EXPECT_EQ(ReadWholeFile(m_pRoot->GetCompleteArchiveName(2)), third);
    EXPECT_FALSE(fs::exists(second));
    // Nothing stays locked: answered Yes the same link rebuilds everything.
    m_Ui.Answer(TavAnswer::Yes);
    IncrementalLink(m_pRoot);
    // The fresh layout is demanded of all three archives, which shows that the link rebuilt them
    // instead of patching the missing one.
    for (int i = 0; i < 3; ++i)
        CheckArchive(i, true);
}

TEST_F(LinkTest, WithoutWritableArchivesTheLinkIsNonIncremental)
{
    // OpenArchives is left out on purpose, so the process has no chain when the link starts.
    BuildProject(5);
    m_Ui.Clear();
    m_Ui.Answer(TavAnswer::Yes);
    IncrementalLink(m_pRoot);  // no archive chain at all
    // rfind with position 0 tests for a prefix: the messages must begin with this text.
    EXPECT_EQ(m_Ui.Messages().rfind("archive files not available for writing\n...linking non-incrementally\n\n", 0), 0u);
    // Five files leave archive #3 without resources, yet it must exist and be valid: 44 bytes and
    // 32 empty slots of 12 bytes, 428 in all.
    for (int i = 0; i < 3; ++i)
        CheckArchive(i, true);
}

TEST_F(LinkTest, AStoppedFullLinkLeavesThePreviousArchives)
{
    BuildProject(40);
    OpenArchives();
    FullLink(m_pRoot);
    std::vector<std::vector<uint8_t>> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(ReadWholeFile(m_pRoot->GetCompleteArchiveName(i)));
    // Every binary gets new contents, so a link that replaced even one archive holding resources
    // would show in the comparison below.
    for (CDObFile* f : m_Files)
        WriteBinary(f, MakePayload(f->GetID() + 1, 64, false));
    m_Doc.m_CompileBudget = 20;  // Stop after 20 resources
    FullLink(m_pRoot);
    // Back to unlimited, or later links in this test would stop at once.
    m_Doc.m_CompileBudget = -1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadWholeFile(m_pRoot->GetCompleteArchiveName(i)), before[size_t(i)]) << i;
    // The target directory is searched as a whole, since a stopped link must clean up what it was
    // writing under other names too.
    for (const auto& entry : fs::directory_iterator(m_pRoot->m_TargetDir))
        EXPECT_EQ(entry.path().extension(), ".wad") << entry.path();  // no temporary file left
}

// A stop must not make the archive look newer than binaries it has not taken in yet; otherwise the
// next link would skip them for good.
TEST_F(LinkTest, AStoppedIncrementalLinkLeavesTheRestNewerThanTheArchive)
{
    BuildProject(40);
    OpenArchives();
    FullLink(m_pRoot);
    OpenArchives();
    for (CDObFile* f : m_Files)
        WriteBinary(f, MakePayload(f->GetID() + 3, 80, true));
    // Ten positive answers for forty changed binaries, so the link ends well before the last one.
    m_Doc.m_CompileBudget = 10;
    IncrementalLink(m_pRoot);
    m_Doc.m_CompileBudget = -1;
    // The next link still sees every binary not linked before the stop.
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    // These checks compare with the new payloads, so they fail if the second link skipped a single
    // leftover.
    for (int i = 0; i < 3; ++i)
        CheckArchive(i, false);
    // After a link that ran to its end no marker may remain beside the archives.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fs::exists(LinkMarkerPath(m_pRoot->GetCompleteArchiveName(i))));
}

// One file for each way a resource can fail, plus one that merely resists compression. The full
// link has to report each and carry on with the rest.
TEST_F(LinkTest, ResourcesThatCannotBeLinkedAreReportedAndUnregistered)
{
    NewProject();
    CDObGroup* group = Group("Binary");  // no archive index anywhere
    CDObFile* unassigned = AddFile(group, "unassigned");
    WriteBinary(unassigned, MakePayload(1, 50, true));
    CDObGroup* scripts = Group("Script");
    scripts->GetInfo()->SetArchiveIndex(1);
    scripts->GetInfo()->SetCompression(1);
    CDObFile* missing = AddFile(scripts, "missing");
    CDObFile* empty = AddFile(scripts, "empty");
    // No bytes at all, not even a header; "zero" below has a header but an empty payload, and the
    // two give different messages.
    WriteWholeFile(empty->GetBinaryFilename(), {});
    CDObFile* shortHeader = AddFile(scripts, "short");
    // 30 bytes are too few for a link header, and the message repeats that size.
    WriteWholeFile(shortHeader->GetBinaryFilename(), std::vector<uint8_t>(30, 'x'));
    CDObFile* zero = AddFile(scripts, "zero");
    WriteBinary(zero, {});
    CDObFile* noise = AddFile(scripts, "noise");
    // Noise in a group that asks for compression: it draws a message but is no failure.
    WriteBinary(noise, MakePayload(9, 400, false));
    CDObFile* invalid = AddFile(scripts, "invalid");
    // An index of 0 set on the file itself is reported as invalid, unlike an index that nobody
    // assigned.
    invalid->GetInfo()->SetArchiveIndex(0);
    WriteBinary(invalid, MakePayload(3, 50, true));
    m_pRoot->RescanAllResources();
    OpenArchives();
    m_Ui.Clear();
    FullLink(m_pRoot);
    const std::string& m = m_Ui.Messages();
    for (const std::string& text :
         {TavFormat("   Error: Resource %s has no archive index assigned\n", unassigned->GetIDName().c_str()),
          TavFormat("   Error: Resource %s requires invalid archive index 0\n", invalid->GetIDName().c_str()),
          TavFormat("  %s: file '%s' does not exist - ignoring\n", missing->GetIDName().c_str(),
                    missing->GetBinaryFilename().c_str()),
          TavFormat("  %s: file '%s' has size zero - ignoring\n", empty->GetIDName().c_str(),
                    empty->GetBinaryFilename().c_str()),
          TavFormat("  %s: file '%s' has invalid link header (30 byte)\n", shortHeader->GetIDName().c_str(),
                    shortHeader->GetBinaryFilename().c_str()),
          TavFormat("\n    Error: zero-length file '%s' (%s)\n\n   %s (%s): link error - ignoring\n",
                    zero->GetBinaryFilename().c_str(), zero->GetIDName().c_str(), zero->GetIDName().c_str(),
                    zero->GetBinaryFilename().c_str()),
          TavFormat("    %s: unable to compress file.\n", noise->GetIDName().c_str())})
        EXPECT_NE(m.find(text), std::string::npos) << text << "\n--- in ---\n" << m;
    // Failed additions are unregistered; the index errors stay registered.
    std::vector<unsigned> left;
    for (CArchiveResource* r : m_pRoot->GetLinkResources().GetList())
        left.push_back(r->m_pObject->GetID());
    // The list keeps its order, so the IDs are compared as a sequence. "missing", "empty", "short"
    // and "zero" are gone from it.
    EXPECT_EQ(left, (std::vector<unsigned>{unassigned->GetID(), noise->GetID(), invalid->GetID()}));
    // The incompressible one went in as it was.
    OpenArchives();
    QelDiskArchiveHandle handle;
    ASSERT_EQ(QelGetDiskArchive()->GetHandle(noise->GetID(), &handle, 0), TAV_SUCCESS);
    // The stored length equals the payload's 400 bytes, so no compressed form was kept.
    EXPECT_EQ(handle.m_BlockSize, 400u);
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("\n   %s: resource was not assigned to an archive\n",
                                             unassigned->GetIDName().c_str())),
              std::string::npos);
    EXPECT_NE(m_Ui.Messages().find(TavFormat("\n   %s: resource was assigned to invalid archive 0\n",
                                             invalid->GetIDName().c_str())),
              std::string::npos);
    // Just the three still registered are counted: the two with index errors fail again, "noise"
    // is in order.
    EXPECT_NE(m_Ui.Messages().find("linked 3 objects (2 failed)\n"), std::string::npos);
}

TEST_F(LinkTest, AnArchiveWithoutANameIsNamedOnceByItsNumber)
{
    NewProject();  // archives #1 to #3 have names, #5 has none
    CDObGroup* group = Group("Binary");
    // Index 5 means slot 4, whose name is empty, so ReopenDiskArchives gives it the ID 0.
    group->GetInfo()->SetArchiveIndex(5);
    std::vector<CDObFile*> files;
    for (const char* name : {"one", "two", "three"}) {
        files.push_back(AddFile(group, name));
        WriteBinary(files.back(), MakePayload(7, 60, true));
    }
    CDObGroup* kept = Group("Script");
    kept->GetInfo()->SetArchiveIndex(2);
    CDObFile* linked = AddFile(kept, "linked");
    WriteBinary(linked, MakePayload(8, 60, true));
    m_pRoot->RescanAllResources();
    OpenArchives();
    m_Ui.Clear();
    FullLink(m_pRoot);
    const std::string& m = m_Ui.Messages();
    const std::string error = "   Error: archive 5 not accessible for writing\n";
    ASSERT_NE(m.find(error), std::string::npos) << m;
    // First and last occurrence coincide, so the error appears once although three resources ask
    // for that archive.
    EXPECT_EQ(m.find(error), m.rfind(error)) << m;
    // The message must give the index as assigned, 5, and not the 0 that stands for an archive
    // that is not open.
    EXPECT_EQ(m.find("archive 0 not accessible"), std::string::npos) << m;
    OpenArchives();
    // ArchiveHolds counts from 0, so 1 is the archive with index 2. One unusable archive must not
    // hold up the others.
    EXPECT_TRUE(ArchiveHolds(1, linked->GetID()));
    std::vector<unsigned> left;
    for (CArchiveResource* r : m_pRoot->GetLinkResources().GetList())
        left.push_back(r->m_pObject->GetID());
    EXPECT_EQ(left, std::vector<unsigned>{linked->GetID()});  // the others wait for a rescan
}

// The last archive of the eight takes resources like the first.
TEST_F(LinkTest, TheEighthArchiveIsLinkedLikeTheOthers)
{
    NewProject();
    // The name is set before OpenArchives, which opens just the named slots. Index 8 below leads
    // to this slot 7.
    m_pRoot->m_Archives[7].m_Name = "eighth.wad";
    CDObGroup* group = Group("Binary");
    group->GetInfo()->SetArchiveIndex(8);
    CDObFile* file = AddFile(group, "last");
    WriteBinary(file, MakePayload(11, 90, true));
    m_pRoot->RescanAllResources();
    OpenArchives();
    m_Ui.Clear();
    FullLink(m_pRoot);
    EXPECT_EQ(m_Ui.Messages().find("Error"), std::string::npos) << m_Ui.Messages();
    OpenArchives();
    EXPECT_TRUE(ArchiveHolds(7, file->GetID()));
    // The new binary is stamped with the present and so counts as newer than the archive just
    // linked.
    WriteBinary(file, MakePayload(12, 70, true));
    m_Ui.Clear();
    IncrementalLink(m_pRoot);
    EXPECT_NE(m_Ui.Messages().find("[archive 7] 1 files (1 updated, "), std::string::npos) << m_Ui.Messages();
}

TEST_F(LinkTest, ResourcesThatCannotBeLinkedCountAsFailuresOfTheLink)
{
    // The linkers answer success and go on with the next resource; the compile
    // context counts what they skipped, so a build reports it in its status.
    NewProject();
    CDObFile* unassigned = AddFile(Group("Binary"), "unassigned");
    WriteBinary(unassigned, MakePayload(1, 50, true));
    CDObGroup* scripts = Group("Script");
    scripts->GetInfo()->SetArchiveIndex(1);
    CDObFile* linked = AddFile(scripts, "linked");
    WriteBinary(linked, MakePayload(2, 50, true));
    m_pRoot->RescanAllResources();
    auto* doc = static_cast<CLinkTestDocument*>(m_pRoot->GetDocument());
    // The full link runs first and creates the archives that the incremental pass then finds.
    for (int rebuild : {1, 0}) {
        SCOPED_TRACE(rebuild);
        OpenArchives();
        // A new object for each pass starts the failure count at zero. Link is called directly
        // because the helpers keep their CCompileInfo to themselves; the flag therefore has to be
        // set by hand.
        CCompileInfo info;
        info.SetRebuild(rebuild);
        doc->m_Compiling = 1;
        EXPECT_EQ(m_pRoot->Link(info, 0), TAV_SUCCESS);
        doc->m_Compiling = 0;
        // The unassigned resource stays registered after the full link, so both passes count it
        // once.
        EXPECT_EQ(info.GetFailures(), 1);
    }
}

TEST_F(LinkTest, APayloadThatLooksCompressedIsStoredSoThatItReadsBack)
{
    NewProject();
    // No compression is asked for, so the 14 bytes below must come back in the same number and
    // unchanged.
    Group("Binary")->GetInfo()->SetArchiveIndex(1);
    CDObFile* file = AddFile(Group("Binary"), "fake");
    std::vector<uint8_t> payload = {'C', 'O', 'D', 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    WriteBinary(file, payload);
    m_pRoot->RescanAllResources();
    OpenArchives();
    FullLink(m_pRoot);
    CheckArchive(0, true);
}

TEST_F(LinkTest, SubtreeLinkInsertsUpdatesAndForcesOnRebuild)
{
    // Of twelve files just 3, 4 and 5 fall into Script's folders; files 9 to 11 start again with
    // Bitmap.
    BuildProject(12);
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(m_pRoot->m_TargetDir);
        // The subtree linker works on existing archives, and no full link has made any here, so
        // empty ones are created first.
        ASSERT_EQ(QelCreateEmptyDiskArchive(m_pRoot->GetCompleteArchiveName(i), nullptr), TAV_SUCCESS);
    }
    OpenArchives();
    CDOb* group = Group("Script");
    std::vector<CDObFile*> files;
    for (CDObFile* f : m_Files)
        if (f->GetGroup() == group)
            files.push_back(f);
    // LinkIncremental bypasses the helpers, so the flag is raised by hand. It stays up for all
    // subtree links below, until IncrementalLink lowers it.
    m_Doc.m_Compiling = 1;
    m_Ui.Clear();
    CCompileInfo first;
    first.SetRebuild(0);
    group->LinkIncremental(first, 1);
    // The binaries are about 1000 seconds older than the empty archives, yet each is inserted: a
    // missing entry counts before the times do.
    EXPECT_EQ(std::count(m_Ui.Messages().begin(), m_Ui.Messages().end(), '+'), long(files.size())) << m_Ui.Messages();
    m_Ui.Clear();
    CCompileInfo again;
    again.SetRebuild(0);
    group->LinkIncremental(again, 1);
    EXPECT_EQ(std::count(m_Ui.Messages().begin(), m_Ui.Messages().end(), '.'), long(files.size()));
    WriteBinary(files[0], MakePayload(42, 10, true));
    m_Ui.Clear();
    CCompileInfo rebuild;
    rebuild.SetRebuild(1);
    files[0]->LinkIncremental(rebuild, 1);
    // Linking a single file reports that file and nothing else, with no heading or summary.
    EXPECT_EQ(m_Ui.Messages(), ":");
    QelDiskArchiveHandle handle;
    OpenArchives();
    ASSERT_EQ(QelGetDiskArchive()->GetHandle(files[0]->GetID(), &handle, 0), TAV_SUCCESS);
    std::unique_ptr<uint8_t[]> data(QelGetDiskArchive()->Load(&handle));
    EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + handle.m_BlockSize), Payload(files[0]));
    // A rebuild rewrites an entry whose binary is older than the archive too:
    // here the entry was changed behind the linker's back.
    const std::vector<uint8_t> stranger(300, 0x5A);
    QelDiskArchive* disk = QelGetDiskArchive();
    ASSERT_EQ(disk->Lock(handle.m_ArchiveID), TAV_SUCCESS);
    // The entry gets 300 foreign bytes, so only a real rewrite can bring the payload back. The
    // archive is locked around the change.
    ASSERT_EQ(disk->UpdateBlock(files[0]->GetID(), stranger.data(), uint32_t(stranger.size()), handle.m_ArchiveID),
              TAV_SUCCESS);
    disk->Unlock(handle.m_ArchiveID);
    const fs::path binary = files[0]->GetTargetFilename() + ".bin";
    // An hour back makes the binary older than the archive; without the rebuild flag it would be
    // skipped.
    fs::last_write_time(binary, fs::last_write_time(binary) - std::chrono::hours(1));
    m_Ui.Clear();
    CCompileInfo older;
    older.SetRebuild(1);
    files[0]->LinkIncremental(older, 1);
    EXPECT_EQ(m_Ui.Messages(), ":");
    OpenArchives();
    ASSERT_EQ(QelGetDiskArchive()->GetHandle(files[0]->GetID(), &handle, 0), TAV_SUCCESS);
    data.reset(QelGetDiskArchive()->Load(&handle));
    EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + handle.m_BlockSize), Payload(files[0]));
    // The archive now holds only the subtree: the whole-project link after it
    // still inserts the others and finds the group's files current.
    m_Ui.Clear();
    // Also ends the hand-set compiling state, since the helper clears the flag when it is done.
    IncrementalLink(m_pRoot);
    for (int i = 0; i < 3; ++i)
        CheckArchive(i, false);
}

TEST_F(LinkTest, TheLinkerReadsTheBinaryWhereTheCompileStepWritesIt)
{
    NewProject();
    CDObGroup* sounds = Group("Sound");
    // "Sound" has the extension "wave", the one registered with more than three letters, so a name
    // built from the full extension would show here.
    sounds->GetInfo()->SetArchiveIndex(1);
    CDObFile* file = AddFile(sounds, "boom");
    // The model's name: at most three letters of the extension.
    const std::string path = file->GetTargetFilename() + ".bin";
    // The subdirectory is the ID modulo 16 in two digits: ID 37 gives "05/wav00037.bin".
    EXPECT_EQ(path, TavFormat("%s%02u/wav%05u.bin", m_pRoot->m_BuildDir.c_str(), file->GetID() % 16, file->GetID()));
    WriteBinary(file, MakePayload(1, 300, true));
    m_pRoot->RescanAllResources();
    OpenArchives();
    m_Ui.Clear();
    FullLink(m_pRoot);
    // A linker looking under a different name would report the binary as missing.
    EXPECT_EQ(m_Ui.Messages().find("does not exist"), std::string::npos) << m_Ui.Messages();
    CheckArchive(0, true);
    // The subtree linker takes the same path.
    WriteBinary(file, MakePayload(2, 200, true));
    m_Doc.m_Compiling = 1;
    m_Ui.Clear();
    CCompileInfo info;
    info.SetRebuild(0);
    file->LinkIncremental(info, 1);
    m_Doc.m_Compiling = 0;
    // The output must begin with a colon: the entry was found and updated, not inserted.
    EXPECT_EQ(m_Ui.Messages().rfind(":", 0), 0u) << m_Ui.Messages();
    CheckArchive(0, false);
}

// A resource given another archive leaves its old one and enters the new one;
// the others stay where they are.
TEST_F(LinkTest, IncrementalLinkMovesAResourceGivenAnotherArchive)
{
    BuildProject(12);
    OpenArchives();
    ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    std::vector<CDObFile*> first;
    for (CDObFile* f : m_Files)
        if (f->GetInfo()->GetActiveArchiveIndex(f) == 1)
            first.push_back(f);
    ASSERT_GE(first.size(), 3u);
    CDObFile* moved = first[1];
    // Set on the file itself, this overrides the index inherited from its group.
    moved->GetInfo()->SetArchiveIndex(2);
    m_pRoot->RescanAllResources();
    // A link stopped before it reaches the moved resource leaves it where it was.
    m_Doc.m_CompileBudget = 1;
    IncrementalLink(m_pRoot);
    // The unlimited budget is restored before the second link, which has to finish the move.
    m_Doc.m_CompileBudget = -1;
    OpenArchives();
    // The old entry may go only when the resource is really moved, or a stop in between would
    // leave it in neither archive.
    EXPECT_TRUE(ArchiveHolds(0, moved->GetID()));
    EXPECT_FALSE(ArchiveHolds(1, moved->GetID()));
    m_Ui.Clear();
    ASSERT_EQ(IncrementalLink(m_pRoot), TAV_SUCCESS);
    const std::string& messages = m_Ui.Messages();
    // Twelve files put seven into archive #1 (0, 1, 2, 8, 9, 10 and 11), so this reads 7 files, 6
    // skipped, 1 deleted. The moved one still counts among the files.
    EXPECT_NE(messages.find(TavFormat("[archive 0] %d files (0 updated, 0 inserted, %d skipped, 1 deleted)",
                                      int(first.size()), int(first.size()) - 1)),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("[archive 1] "), std::string::npos);
    // Searched from the heading of archive 1 onwards, so a count reported for archive 0 cannot
    // satisfy it.
    EXPECT_NE(messages.substr(messages.find("[archive 1] ")).find(" 1 inserted, "), std::string::npos) << messages;
    EXPECT_FALSE(ArchiveHolds(0, moved->GetID()));
    EXPECT_TRUE(ArchiveHolds(1, moved->GetID()));
    for (CDObFile* f : first) {
        if (f != moved) {
            EXPECT_TRUE(ArchiveHolds(0, f->GetID())) << f->GetIDName();
        }
    }
    std::unique_ptr<uint8_t[]> data(QelGetDiskArchive()->Load(moved->GetID()));
    ASSERT_TRUE(data != nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + Payload(moved).size()), Payload(moved));
}

// A damaged archive is never written by a link: the resources meant for it
// fail with the reason, the archive keeps its bytes, the others are linked.
TEST_F(LinkTest, IncrementalLinksLeaveADamagedArchiveAsItIs)
{
    BuildProject(30);
    OpenArchives();
    ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    const std::string damaged = m_pRoot->GetCompleteArchiveName(0);
    std::vector<uint8_t> bytes = ReadWholeFile(damaged);
    // The second entry's block laid over the first's.
    const uint32_t dir =
        uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24;
    // The directory offset was put together from bytes 8 to 11, lowest first: 0x2C, 0x01, 0, 0
    // would be 300. Entries take 12 bytes, so dir + 16 is the same field in entry 1 as dir + 4 in
    // entry 0.
    std::copy(bytes.begin() + dir + 4, bytes.begin() + dir + 8, bytes.begin() + dir + 16);
    WriteWholeFile(damaged, bytes);
    std::vector<CDObFile*> inDamaged, inOther;
    for (CDObFile* f : m_Files)
        (f->GetInfo()->GetActiveArchiveIndex(f) == 1 ? inDamaged : inOther).push_back(f);
    ASSERT_FALSE(inDamaged.empty());
    ASSERT_FALSE(inOther.empty());
    const std::string sound =
        m_pRoot->GetCompleteArchiveName(inOther[0]->GetInfo()->GetActiveArchiveIndex(inOther[0]) - 1);
    // Taken before the link to show afterwards that this archive, unlike the damaged one, was
    // written.
    const std::vector<uint8_t> other = ReadWholeFile(sound);
    // A newer binary for each archive gives the link a reason to write to both.
    WriteBinary(inDamaged[0], MakePayload(77, 300, false));
    WriteBinary(inOther[0], MakePayload(78, 300, false));

    // The chain still knows the archive from before the change on disk, so it is reopened to read
    // the damaged directory.
    OpenArchives();
    m_Ui.Clear();
    CCompileInfo info;
    info.SetRebuild(0);
    m_Doc.m_Compiling = 1;
    m_pRoot->Link(info, 0);
    m_Doc.m_Compiling = 0;
    const std::string expected = "  Error: '" + damaged + "' is damaged: entry 1 (ID ";
    EXPECT_NE(m_Ui.Messages().find(expected), std::string::npos) << m_Ui.Messages();
    EXPECT_NE(m_Ui.Messages().find("; `rizuzida wad salvage` copies what can be read\n"), std::string::npos);
    EXPECT_GT(info.GetFailures(), 0);
    EXPECT_EQ(ReadWholeFile(damaged), bytes);
    EXPECT_NE(ReadWholeFile(sound), other);  // the sound archive is linked

    // The link of one object says the same and writes nothing either.
    OpenArchives();
    m_Doc.m_Compiling = 1;
    m_Ui.Clear();
    CCompileInfo one;
    // The rebuild flag forces an attempt to write whatever the times say, so the unchanged bytes
    // below come from the refusal and not from a skip.
    one.SetRebuild(1);
    inDamaged[0]->LinkIncremental(one, 1);
    m_Doc.m_Compiling = 0;
    EXPECT_NE(m_Ui.Messages().find("' is damaged: "), std::string::npos) << m_Ui.Messages();
    EXPECT_EQ(ReadWholeFile(damaged), bytes);
}
