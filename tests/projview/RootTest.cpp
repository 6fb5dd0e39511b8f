/*
 * Exercises the project root's resource registry and what is built on it: look-ups by ID and ID
 * name, the written header files, the search for multiply defined resources, combo box entries,
 * rescans and the property sheet. Tests based on ProjectTest start with NewProject, fill the tree
 * through Group, AddFile and AddFolder, then compare the root's results or the messages collected
 * in m_Ui with exact expected values. Registration order, newest first, runs through nearly all of
 * them, since it decides which duplicate a look-up returns and in which order lists, headers and
 * reports come out. The indexed look-ups and the grouped search for doubles are also checked
 * against plain linear or pairwise models on seeded random data.
 */
#include "ProjFixture.h"

#include "ProjView/DObPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The check as the design states it: every file record against every later
// record of another file.
std::string PairwiseDoubles(const std::vector<CObjectID*>& list)
{
    std::string out;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        // Groups and folders fail the cast and drop out, so only file records are compared.
        auto* a = dynamic_cast<CDObFile*>(list[i]->m_pObject);
        if (a == nullptr)
            continue;
        for (size_t j = i + 1; j < list.size(); ++j) {
            auto* b = dynamic_cast<CDObFile*>(list[j]->m_pObject);
            // One object can have two records, for example after a move; it is not a double of
            // itself.
            if (b == nullptr || b == a)
                continue;
            // A pair gets one heading at most, the first that applies: path before ID name before
            // ID. Two files that share both path and ID are therefore reported only as "Same
            // filename".
            const char* heading = a->GetPath() == b->GetPath()             ? "  Same filename:\n"
                                  : a->GetIDName() == b->GetIDName()       ? "  Same ID-Name:\n"
                                  : a->GetID() == b->GetID()               ? "  Same ID:\n"
                                                                           : nullptr;
            if (heading == nullptr)
                continue;
            out += heading;
            out += TavFormat("       %s (%d) [Folder %s]\n       %s (%d) [Folder %s]  (file: \"%s\")\n",
                             a->GetIDName().c_str(), static_cast<int>(a->GetID()), a->GetParent()->GetName().c_str(),
                             b->GetIDName().c_str(), static_cast<int>(b->GetID()), b->GetParent()->GetName().c_str(),
                             b->GetPath().c_str());
        }
    }
    return out;
}

// Stands in for the link registrations during a rescan. It starts at 5 so that the count reported
// before removal differs from the 0 left after RemoveAll.
class CCountingLinks : public CDObLinkRegistrations {
public:
    int GetCount() const override { return m_Count; }
    void RemoveAll() override { m_Count = 0; }
    int m_Count = 5;
};

}  // namespace

// Follows a small registry by hand. IDs for new files start at 1000, and GetHighestID gives the
// next free ID rather than the highest one in use, hence 1002 after two files.
TEST_F(ProjectTest, RegistryLooksUpNewestFirstAndKeepsDuplicates)
{
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFile* a = AddFile(bitmaps, "a", "a.bmp");
    CDObFile* b = AddFile(bitmaps, "b", "b.bmp");
    EXPECT_EQ(a->GetID(), 1000u);
    EXPECT_EQ(b->GetID(), 1001u);
    EXPECT_EQ(m_pRoot->GetHighestID(), 1002u);
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_BMP_1000"), 1000u);
    EXPECT_EQ(m_pRoot->RetrieveResourceID("id_bmp_1000"), 0u);  // exact comparison
    EXPECT_EQ(m_pRoot->RetrieveResourceID(""), 0u);
    EXPECT_STREQ(m_pRoot->RetrieveResourceName(1001), "ID_BMP_1001");
    EXPECT_EQ(m_pRoot->RetrieveResourceName(4711), nullptr);

    // Two objects with one ID name: the newer wins until it is gone.
    b->SetIDName("ID_SAME");
    a->SetIDName("ID_SAME");
    // The order of registration decides, not the order of renaming: a took the name last, yet b's
    // record is newer.
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_SAME"), 1001u);  // b was registered later
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_BMP_1000"), 0u);  // renamed away
    bitmaps->DeleteChild(b);
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_SAME"), 1000u);

    // An object that arrives with an ID keeps it and raises the next free one.
    auto* loaded = new CDObFile;
    loaded->Initialize(bitmaps, "loaded", 0, 1500, "ID_LOADED");
    bitmaps->AddChild(loaded);
    EXPECT_EQ(m_pRoot->GetHighestID(), 1501u);
    EXPECT_EQ(m_pRoot->RetrieveResource(1500)->m_pObject, loaded);
    EXPECT_EQ(m_pRoot->RetrieveResource(2)->m_BaseType, 2);  // groups register under 2

    // Deleting b took its record away, so what remains, newest first, is loaded, a and the three
    // groups of the new project, which all share ID 2.
    std::vector<unsigned> order;
    for (CObjectID* record : m_pRoot->GetResourceList())
        order.push_back(record->m_ID);
    EXPECT_EQ(order, (std::vector<unsigned>{1500, 1000, 2, 2, 2}));

    // One that arrives with the next free ID itself takes it.
    auto* next = new CDObFile;
    next->Initialize(bitmaps, "next", 0, 1501, "ID_NEXT");
    bitmaps->AddChild(next);
    EXPECT_EQ(m_pRoot->GetHighestID(), 1502u);
    EXPECT_EQ(AddFile(bitmaps, "new", "new.bmp")->GetID(), 1502u);
}

TEST_F(ProjectTest, RegistryIndexesAgreeWithTheListThroughRandomEdits)
{
    // Random creations, renames to a few shared names, re-registrations and
    // deletions (folders with their contents): after each, every look-up must
    // give the first record of the list, newest first, that matches.
    NewProject();
    // The fixed seed makes a failing run repeatable; the step number printed with a failure then
    // leads back to the same edit.
    std::mt19937 random(7);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    const char* const names[] = {"ID_A", "ID_B", "ID_C"};
    std::vector<CDOb*> places{Group("Bitmap"), Group("Script")};
    // Lists one entry per record, so an object registered twice appears twice and is picked more
    // often. Groups are left out, which means they are never renamed or deleted below.
    auto living = [this]() {
        std::vector<CDOb*> nodes;
        for (CObjectID* record : m_pRoot->GetResourceList())
            if (!record->m_pObject->IsGroup())
                nodes.push_back(record->m_pObject);
        return nodes;
    };
    for (int step = 0; step < 1500; ++step) {
        std::vector<CDOb*> nodes = living();
        // With nothing alive the step must create a file: pick(0) would divide by zero. Two of the
        // six cases add files, so that the tree does not stay near empty.
        switch (nodes.empty() ? 0 : pick(6)) {
        case 0:
        case 1:
            AddFile(places[pick(places.size())], "f", "f.bmp");
            break;
        case 2:
            // Folders are created only in the first two places. These remain the two groups
            // throughout, because groups are never victims and erase_if keeps the order of what is
            // left.
            places.push_back(AddFolder(places[pick(2)], "d"));
            break;
        case 3:
            nodes[pick(nodes.size())]->SetIDName(names[pick(3)]);
            break;
        case 4:
            m_pRoot->AddResource(nodes[pick(nodes.size())]);  // a second record of one object
            break;
        default: {
            CDOb* victim = nodes[pick(nodes.size())];
            // Has to come before the deletion. It drops the victim and every folder inside it from
            // places while IsChildOf can still follow the pointers; afterwards later steps would
            // add files to deleted nodes.
            std::erase_if(places, [victim](CDOb* place) { return place == victim || place->IsChildOf(victim); });
            victim->GetParent()->DeleteChild(victim);
            break;
        }
        }
        std::vector<CObjectID*> list = m_pRoot->GetResourceList();
        ASSERT_EQ(static_cast<int>(list.size()), m_pRoot->GetResourceCount());
        // Strictly falling sequence numbers prove both the newest-first order and that no two
        // records share a number.
        for (size_t i = 1; i < list.size(); ++i)
            ASSERT_GT(list[i - 1]->m_Sequence, list[i]->m_Sequence);
        for (const char* name : names) {
            auto first = std::find_if(list.begin(), list.end(),
                                      [name](CObjectID* record) { return record->m_pObject->GetIDName() == name; });
            // A name that nobody bears at the moment must give 0, the same answer as for an
            // unknown name.
            ASSERT_EQ(m_pRoot->RetrieveResourceID(name), first == list.end() ? 0u : (*first)->m_ID) << step;
        }
        for (CObjectID* record : list) {
            // The search always ends on a record, at the latest on the one it started from. Where
            // an object has two records or groups share ID 2, it stops at the newest, which is the
            // record the look-up must return.
            auto first = std::find_if(list.begin(), list.end(),
                                      [record](CObjectID* other) { return other->m_ID == record->m_ID; });
            ASSERT_EQ(m_pRoot->RetrieveResource(record->m_ID), *first) << step;
        }
    }
}

TEST_F(ProjectTest, RegistryKeepsItsOrderWhenTheRegistrationCountWrapsAround)
{
    // A registry whose registration order runs out after a few records:
    // renumbered, the records keep their order, and a rename files a record
    // among newer ones by it.
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFile* a = AddFile(bitmaps, "a", "a.bmp");
    CDObFile* b = AddFile(bitmaps, "b", "b.bmp");
    CDObFile* c = AddFile(bitmaps, "c", "c.bmp");
    a->SetIDName("ID_A");
    b->SetIDName("ID_A");
    c->SetIDName("ID_C");
    // Starts three below the largest 32-bit number, so the seven registrations that follow cannot
    // all be numbered without wrapping around.
    CResourceRegistry registry(UINT32_MAX - 3);
    for (CDOb* object : {a, b, c, a, b, c, a})
        registry.Add(object);
    std::vector<CObjectID*> list = registry.GetList();
    std::vector<CDOb*> order;
    for (CObjectID* record : list)
        order.push_back(record->m_pObject);
    // The additions a, b, c, a, b, c, a read backwards. Records numbered before and after the wrap
    // must still line up.
    EXPECT_EQ(order, (std::vector<CDOb*>{a, c, b, a, c, b, a}));
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_GT(list[i - 1]->m_Sequence, list[i]->m_Sequence);
    // The front record is the newest and has the highest number, so a small value here shows that
    // all of them were renumbered from the low end.
    EXPECT_LT(list.front()->m_Sequence, 100u);
    EXPECT_EQ(registry.Find(b->GetID())->m_pObject, b);
    EXPECT_EQ(registry.FindID("ID_A"), a->GetID());

    // b's records, the second and fifth oldest, join ID_C's chain between
    // c's: the newest under ID_C stays c; without c, it is b.
    b->SetIDName("ID_C");
    // This registry is separate from the project's own, so the test has to pass the rename on
    // itself. Counted from the oldest, b holds places 2 and 5 and c holds 3 and 6; place 6 wins
    // ID_C.
    registry.OnIDNameChanged(b);
    EXPECT_EQ(registry.FindID("ID_C"), c->GetID());
    EXPECT_EQ(registry.FindID("ID_A"), a->GetID());
    // Removes both of c's records, not just the newest; otherwise the one at place 3 would still
    // be there to be counted at the end.
    registry.RemoveObject(c);
    EXPECT_EQ(registry.FindID("ID_C"), b->GetID());
    registry.RemoveObject(b);
    EXPECT_EQ(registry.FindID("ID_C"), 0u);
    // Seven records less two of c and two of b leave the three of a.
    EXPECT_EQ(registry.GetCount(), 3);
}

TEST(RecordIndexTest, FindsEveryKeyThroughRandomInsertsAndErases)
{
    // The open-addressing index against a plain map: few distinct tags in a
    // small table make long runs, so erasing shifts keys back across the end
    // of the table too. After each step every tag is found, or not, as the
    // map says.
    CRecordIndex index;
    std::map<uint32_t, uint32_t> model;
    std::mt19937 random(11);
    // Record numbers start at 1 because the comparison below uses 0 for "not found".
    uint32_t nextRecord = 1;
    for (int step = 0; step < 20000; ++step) {
        // An absent tag is inserted and a present one is erased two times in three, so the table
        // settles where 1 - p = 2p / 3, at p = 0.6 or about 72 of the 120 tags. It stays well
        // filled while inserts and erases keep alternating.
        uint32_t tag = random() % 120;
        auto it = model.find(tag);
        if (it == model.end()) {
            index.Insert(tag, nextRecord);
            model.emplace(tag, nextRecord++);
        } else if (random() % 3 != 0) {
            // In this part a tag has at most one record, so the match can accept whatever it is
            // offered.
            CRecordIndex::Slot* slot = index.Find(tag, [](uint32_t) { return true; });
            ASSERT_NE(slot, nullptr) << step;
            index.Erase(slot);
            model.erase(it);
        }
        // Looks up all tags, not only the one just changed: an erase that shifts keys wrongly
        // loses some other tag.
        for (uint32_t key = 0; key < 120; ++key) {
            CRecordIndex::Slot* slot = index.Find(key, [](uint32_t) { return true; });
            auto expected = model.find(key);
            ASSERT_EQ(slot == nullptr ? 0u : slot->m_Record, expected == model.end() ? 0u : expected->second)
                << "step " << step << " key " << key;
        }
    }
    // A tag's match decides between records of one tag (names or objects with
    // one fingerprint).
    index.Clear();
    index.Insert(7, 1);
    index.Insert(7, 2);
    EXPECT_EQ(index.Find(7, [](uint32_t r) { return r == 2; })->m_Record, 2u);
    // Erasing record 1 must leave record 2 reachable under the same tag, even though both began
    // their search at the same place.
    index.Erase(index.Find(7, [](uint32_t r) { return r == 1; }));
    EXPECT_EQ(index.Find(7, [](uint32_t) { return true; })->m_Record, 2u);
}

TEST_F(ProjectTest, HeaderFilesListIDNamesNewestFirst)
{
    NewProject();
    // The process ID in the name keeps test processes that run at the same time out of each
    // other's directory.
    fs::path dir = fs::temp_directory_path() / ("rz_headers_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The directory is used as a plain prefix of the file names, so it has to end in a slash.
    m_pRoot->m_HeaderDir = dir.string() + "/";
    CDObGroup* bitmaps = Group("Bitmap");
    AddFile(bitmaps, "a", "a.bmp");
    AddFile(bitmaps, "b", "b.bmp");
    CDObFolder* folder = AddFolder(bitmaps, "f");
    folder->SetFolderIndex(7);
    folder->SetIDName("ID_BMP_00007_");
    CDObFile* script = AddFile(Group("Script"), "s", "s.bas");
    script->SetIDName("ID_BAS_MAIN");
    CDObFile* tiny = AddFile(Group("Script"), "t", "t.bas");
    tiny->SetIDName("ID_TINY");  // 7 characters: left out of resource.h

    m_Ui.Clear();
    m_pRoot->WriteResourceHeaders();
    const std::string stars = "//" + std::string(64, '*') + "\n";
    // Newest first again. The groups do not appear, and the folder is listed under 3 although the
    // script created right after it has ID 1003.
    EXPECT_EQ(ReadFile(dir / "resource.h"), stars + "// List of resource IDs\n" + stars + "\n" +
                                                "#define ID_BAS_MAIN 1003\n"
                                                "#define ID_BMP_00007_ 3\n"
                                                "#define ID_BMP_1001 1001\n"
                                                "#define ID_BMP_1000 1000\n");
    // The header of one type lists files only: the folder in the Bitmap group is in resource.h but
    // not here.
    EXPECT_EQ(ReadFile(dir / "bmp.h"), stars + "// List of Bitmap resource IDs\n" + stars + "\n" +
                                           "#define ID_BMP_1001 1001\n#define ID_BMP_1000 1000\n");
    // The length limit applies to resource.h alone, so the seven-character name is listed here.
    EXPECT_EQ(ReadFile(dir / "bas.h"), stars + "// List of Script resource IDs\n" + stars + "\n" +
                                           "#define ID_TINY 1004\n#define ID_BAS_MAIN 1003\n");
    // A type without resources still gets its header, with just the comment block.
    EXPECT_EQ(ReadFile(dir / "bin.h"), stars + "// List of Binary resource IDs\n" + stars + "\n");
    // The 8 counts all records: three groups, one folder and four files. It is not the number of
    // lines written, which is four.
    EXPECT_EQ(m_Ui.Messages().substr(0, 100),
              ("Wrinting 8 resource IDs to \"" + dir.string() + "/resource.h\".\nWrinting Bitmap resource IDs to \"" +
               dir.string() + "/bmp.h\".\n")
                  .substr(0, 100));

    // An ID name that is not a C identifier is left out, with an error, so
    // the header keeps one definition per line.
    const char* bad[] = {"ID_BAS_SP ACE", "ID_BAS_A\nB", "ID_BAS_Q\"T", "ID_BAS_X-1"};
    for (const char* name : bad)
        AddFile(Group("Script"), "bad", "bad.bas")->SetIDName(name);
    m_Ui.Clear();
    EXPECT_EQ(m_pRoot->WriteResourceHeaders(), TAV_FAILURE);  // written, but not complete
    EXPECT_EQ(ReadFile(dir / "bas.h"), stars + "// List of Script resource IDs\n" + stars + "\n" +
                                           "#define ID_TINY 1004\n#define ID_BAS_MAIN 1003\n");
    // The line break in the second name is shown as a backslash and an n, so that each error stays
    // on one line of the log.
    for (std::string shown : {"ID_BAS_SP ACE' of resource 1005", "ID_BAS_A\\nB' of resource 1006",
                              "ID_BAS_Q\"T' of resource 1007", "ID_BAS_X-1' of resource 1008"})
        EXPECT_NE(m_Ui.Messages().find("  Error: ID name '" + shown + " is not a C identifier; left out of the header\n"),
                  std::string::npos)
            << shown << "\n"
            << m_Ui.Messages();
    EXPECT_EQ(ReadFile(dir / "resource.h").find("ID_BAS_SP"), std::string::npos);

    m_Ui.Clear();
    // Joining an empty last part adds the trailing slash. The directory does not exist, and the
    // writer is expected to report that rather than create it.
    m_pRoot->m_HeaderDir = (dir / "missing" / "").string();
    m_pRoot->WriteResourceHeaders();
    EXPECT_NE(m_Ui.Messages().find("  Error: could not open '" + m_pRoot->m_HeaderDir + "resource.h': "),
              std::string::npos);
    EXPECT_EQ(m_Ui.Messages().find("bmp.h"), std::string::npos);  // the type headers are not written either
    fs::remove_all(dir);
}

// A header that already holds its text keeps its bytes and time; one that
// differs anywhere, or is longer or shorter, is written again.
TEST_F(ProjectTest, HeaderRewrittenOnlyWhenItsTextDiffers)
{
    NewProject();
    fs::path dir = fs::temp_directory_path() / ("rz_header_keep_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    m_pRoot->m_HeaderDir = dir.string() + "/";
    AddFile(Group("Bitmap"), "a", "a.bmp");
    ASSERT_EQ(m_pRoot->WriteResourceHeaders(), TAV_SUCCESS);
    const fs::path header = dir / "bmp.h";
    const std::string text = ReadFile(header);
    ASSERT_GT(text.size(), 40u);
    // Both altered texts keep the original length, so a comparison of sizes alone would miss them.
    // Changing the first and the last byte covers both ends of the comparison.
    std::string lastByte = text;
    lastByte.back() = 'x';
    std::string firstByte = text;
    firstByte.front() = 'x';
    const struct {
        const char* what;
        std::string contents;
        bool rewritten;
    } cases[] = {
        {"same text", text, false},
        {"last byte differs", lastByte, true},
        {"first byte differs", firstByte, true},
        {"one byte longer", text + "\n", true},
        {"one byte shorter", text.substr(0, text.size() - 1), true},
        {"empty", "", true},
    };
    // An hour back, so that a rewrite shows in the file time even where the file system stores
    // times coarsely.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        {
            // The inner block closes the stream before the time is set; a later flush would give
            // the file a fresh time and make every case look rewritten.
            std::ofstream out(header, std::ios::binary | std::ios::trunc);
            out << c.contents;
        }
        fs::last_write_time(header, old);
        // Success is expected whether or not the file had to be written.
        EXPECT_EQ(m_pRoot->WriteResourceHeaders(), TAV_SUCCESS) << c.what;
        EXPECT_EQ(ReadFile(header), text) << c.what;
        EXPECT_EQ(fs::last_write_time(header) != old, c.rewritten) << c.what;
    }
    fs::remove_all(dir);
}

// Checks the report twice: once spelled out for a single pair, then on thousands of files against
// PairwiseDoubles, which must match to the byte, order included.
TEST_F(ProjectTest, DoublesFoundByGroupingMatchThePairwiseCheck)
{
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFolder* left = AddFolder(bitmaps, "left");
    CDObFolder* right = AddFolder(bitmaps, "right");
    CDObFile* one = AddFile(left, "one", "$SOURCEDIR1/same.bmp");
    CDObFile* two = AddFile(right, "two", "$SOURCEDIR1/same.bmp");
    m_Ui.Clear();
    m_pRoot->CheckForDoubles();
    // Seven records are three groups, two folders and two files. The file in "right" is named
    // first because it was registered later.
    EXPECT_EQ(m_Ui.Messages(),
              TavFormat("Scanning project tree for multiply defined resources...\n Scanning Resources (7 resources)...\n"
                        "  Same filename:\n       %s (%u) [Folder right]\n       %s (%u) [Folder left]  (file: "
                        "\"$SOURCEDIR1/same.bmp\")\n...done.\n",
                        two->GetIDName().c_str(), two->GetID(), one->GetIDName().c_str(), one->GetID()));

    // A few thousand files with colliding paths, ID names and IDs, a moved
    // file registered twice, and groups and folders in between.
    std::minstd_rand random(20261220);
    std::vector<CDOb*> folders{bitmaps, left, right, Group("Script")};
    for (int i = 0; i < 3000; ++i) {
        CDOb* parent = folders[random() % folders.size()];
        if (random() % 50 == 0) {
            folders.push_back(AddFolder(parent, TavFormat("f%d", i).c_str()));
            continue;
        }
        // Just under 3000 files share 2500 possible paths, so many paths occur more than once. The
        // rarer ID names and IDs below are drawn from 20 and 50 values and add pairs that differ
        // in path.
        CDObFile* file = AddFile(parent, TavFormat("n%d", i).c_str(), TavFormat("p%u.x", static_cast<unsigned>(random() % 2500)).c_str());
        if (random() % 40 == 0)
            file->SetIDName(TavFormat("ID_DUP_%u", static_cast<unsigned>(random() % 20)).c_str());
        if (random() % 60 == 0)
            file->SetID(1000 + static_cast<unsigned>(random() % 50));
    }
    CDOb* moved = right->GetChildList().back();
    left->AcceptDroppedObject(moved, 0);
    std::vector<CObjectID*> list = m_pRoot->GetResourceList();
    m_Ui.Clear();
    EXPECT_EQ(m_pRoot->CheckListForDoubles(list, "Resources"), 1);
    std::string expected = TavFormat(" Scanning Resources (%d resources)...\n", static_cast<int>(list.size())) +
                           PairwiseDoubles(list);
    EXPECT_EQ(m_Ui.Messages(), expected);
    // Guards against a comparison that passes because hardly any doubles were generated.
    EXPECT_GT(expected.size(), 10000u);

    // Cancel is polled every 16 records.
    m_Ui.Clear();
    // The list holds thousands of records, so a second poll is certain to come before the scan
    // ends.
    m_Ui.CancelProgressAt(2);
    m_pRoot->CheckForDoubles();
    // 16 is the length of the expected ending, line break included.
    EXPECT_EQ(m_Ui.Messages().substr(m_Ui.Messages().size() - 16), "...interrupted!\n");
}

TEST_F(ProjectTest, ComboBoxEntriesRescanAndStartupID)
{
    NewProject();
    CDObFile* a = AddFile(Group("Bitmap"), "a", "a.bmp");
    CDObFile* b = AddFile(Group("Bitmap"), "b", "b.bmp");
    b->SetIDName("ID_PAL_SKY");
    AddFile(Group("Script"), "s", "s.bas");
    // Neither an index nor the -1 for "no selection", so both calls are seen to set it.
    int selected = -2;
    // The script is left out because only the named type is listed. Entries come newest first,
    // which puts a, the ID asked for, at index 1.
    auto entries = m_pRoot->FillComboBox("Bitmap", a->GetID(), nullptr, selected);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_Text, "ID_PAL_SKY");
    EXPECT_EQ(entries[1].m_ID, a->GetID());
    EXPECT_EQ(selected, 1);
    // The filter ignores case, unlike RetrieveResourceID. No entry has ID 4711, so nothing is
    // selected.
    entries = m_pRoot->FillComboBox("Bitmap", 4711, "id_pal", selected);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_ID, b->GetID());
    EXPECT_EQ(selected, -1);

    CCountingLinks links;
    m_pRoot->SetLinkRegistrations(&links);
    m_Ui.Clear();
    m_pRoot->RescanAllResources();
    EXPECT_EQ(m_Ui.MessageLog().front(), "Removing 5 resource registrations...\n");
    EXPECT_EQ(m_Ui.Messages().substr(m_Ui.Messages().size() - 25), "\nRegistered 0 resources.\n");
    // links lives on the stack of this test, so the root must not keep a pointer to it.
    m_pRoot->SetLinkRegistrations(nullptr);

    m_Ui.Clear();
    m_pRoot->SetStartupID(a->GetID());
    EXPECT_EQ(m_pRoot->GetStartupID(), a->GetID());
    // The ID is stored even though no archive is open; that only brings a warning.
    EXPECT_EQ(m_Ui.Messages(), "  Warning: no archives are open.\n");
}

TEST_F(ProjectTest, RootPropertiesMakePathsAndProgramNamesValid)
{
    NewProject();
    // The function fills in the pages when EditProperties shows the sheet, in place of a user.
    // Pages are found by position, so a changed page order breaks the casts. An ASSERT that fails
    // in here leaves only this function, and the checks after EditProperties still run.
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        ASSERT_EQ(sheet.pages.size(), 6u);
        auto* paths = dynamic_cast<CDlgPageDObRootPaths*>(sheet.pages[1]);
        ASSERT_NE(paths, nullptr);
        paths->m_BuildDir = "c:\\data\\build";
        paths->m_HeaderDir = "/h";
        static_cast<CDlgPageDObRootArchives*>(sheet.pages[2])->m_Archive[7] = "last.wad";
        auto* programs = static_cast<CDlgPageDObRootPrograms*>(sheet.pages[3]);
        programs->m_ServerExecutable = "srv";
        programs->m_ServerIniFile = "server";
        static_cast<CDlgPageDObRootSource*>(sheet.pages[4])->m_SourceDir[5] = "/six";
    });
    EXPECT_EQ(m_pRoot->EditProperties(), TAV_SUCCESS);
    // Backslashes become slashes and a missing final slash is added, so that file names can simply
    // be appended.
    EXPECT_EQ(m_pRoot->m_BuildDir, "c:/data/build/");
    EXPECT_EQ(m_pRoot->m_HeaderDir, "/h/");
    // An empty directory stays empty; a slash added here would turn it into the root of the file
    // system.
    EXPECT_EQ(m_pRoot->m_TargetDir, "");
    EXPECT_EQ(m_pRoot->m_Archives[7].m_Name, "last.wad");
    // Names entered without an extension get the one that suits the field, .exe for the program
    // and .ini for its settings.
    EXPECT_EQ(m_pRoot->m_ServerExecutable, "srv.exe");
    EXPECT_EQ(m_pRoot->m_ServerIniFile, "server.ini");
    EXPECT_EQ(m_pRoot->m_SourceDir[5], "/six/");
}
