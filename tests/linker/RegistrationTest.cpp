// The root's link registrations and archive table.
#include "LinkFixture.h"

#include "Linker/ArchiveResource.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"

#include <algorithm>
#include <random>

namespace {

// Gives the IDs in list order, unsorted, so that a comparison also checks the order. Each ID is
// read through the record's object, which therefore has to be alive.
std::vector<unsigned> RegisteredIDs(CDObRoot* root)
{
    std::vector<unsigned> ids;
    for (CArchiveResource* r : root->GetLinkResources().GetList())
        ids.push_back(r->m_pObject->GetID());
    return ids;
}

}  // namespace

TEST_F(LinkTest, RegistrationsStaySortedWithoutDuplicatesInAnyInsertionOrder)
{
    NewProject();
    CDObGroup* group = Group("Binary");
    // The index is set on the group alone; the records of its files must show it.
    group->GetInfo()->SetArchiveIndex(2);
    std::vector<CDObFile*> files;
    for (int i = 0; i < 200; ++i)
        files.push_back(AddFile(group, "f"));
    // Orders that exercise the tail, the head, and scans forward and
    // backward from the remembered position and from either end.
    std::vector<std::vector<CDObFile*>> orders;
    orders.push_back(files);
    orders.emplace_back(files.rbegin(), files.rend());
    // A fixed seed, so that a failing order comes up again in the next run.
    std::mt19937 random(7);
    for (int n = 0; n < 3; ++n) {
        orders.push_back(files);
        std::shuffle(orders.back().begin(), orders.back().end(), random);
    }
    // Files get rising IDs as they are added, so creation order is the sorted order that every
    // insertion order must end in.
    std::vector<unsigned> all;
    for (CDObFile* f : files)
        all.push_back(f->GetID());
    for (const auto& order : orders) {
        m_pRoot->GetLinkResources().RemoveAll();
        // order[i / 2] has always been registered already: at i = 0 it is the file just added, at
        // i = 9 the one at index 4.
        for (size_t i = 0; i < order.size(); ++i) {
            CArchiveResource* r = m_pRoot->RegisterLinkResource(order[i]);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->m_ArchiveIndex, 2);
            // Registering again (also after others came) yields the same record.
            EXPECT_EQ(m_pRoot->RegisterLinkResource(order[i / 2]), m_pRoot->RegisterLinkResource(order[i / 2]));
            // Happens at 0, 50, 100 and 150, so some insertions have to search without a
            // remembered position.
            if (i % 50 == 0)
                m_pRoot->GetLinkResources().ForgetPosition();
        }
        EXPECT_EQ(RegisteredIDs(m_pRoot), all);
    }
    EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
}

TEST_F(LinkTest, RemovingAndDestroyingObjectsDropsTheirRegistrations)
{
    NewProject();
    CDObGroup* group = Group("Script");
    CDObFile* a = AddFile(group, "a");
    CDObFile* b = AddFile(group, "b");
    CDObFile* c = AddFile(group, "c");
    m_pRoot->RescanAllResources();
    EXPECT_NE(m_Ui.Messages().find("\nRegistered 3 resources.\n"), std::string::npos);
    // Only the registration goes here; the object b stays in its group.
    m_pRoot->RemoveLinkResource(b->GetID());
    EXPECT_EQ(RegisteredIDs(m_pRoot), (std::vector<unsigned>{a->GetID(), c->GetID()}));
    // A deleted object leaves no dangling registration behind.
    const unsigned cID = c->GetID();
    group->DeleteChild(c);
    EXPECT_EQ(RegisteredIDs(m_pRoot), (std::vector<unsigned>{a->GetID()}));
    EXPECT_EQ(m_pRoot->RetrieveResource(cID), nullptr);
    // Only a is still registered, hence "Removing 1". The match at position 0 also requires that
    // the messages of the first scan are gone.
    m_pRoot->RescanAllResources();
    EXPECT_EQ(m_Ui.Messages().rfind("Removing 1 resource registrations...\nScanning", 0), 0u);
}

TEST_F(LinkTest, AnIDAtOrAboveTheCounterMovesTheCounter)
{
    NewProject();
    CDObGroup* scripts = Group("Script");
    const struct {
        const char* name;
        unsigned id;
        const char* message;
    } cases[] = {
        {"ID_BAS_NEXT", 1001, "Resource ID_BAS_NEXT has higher ID (1001) than internal counter (1001)"},
        {"ID_BAS_FAR", 5000, "Resource ID_BAS_FAR has higher ID (5000) than internal counter (1003)"},
    };
    // The cases build on each other. Registering 1001 when the counter is 1001 moves it to 1002;
    // the next new file takes 1002 and leaves 1003, the number in the second message. An ID equal
    // to the counter already counts as too high.
    for (const auto& c : cases) {
        CDObFile* file = AddFile(scripts, "x");
        file->SetIDName(c.name);
        // SetID leaves the counter alone; it moves only when the file is registered.
        file->SetID(c.id);
        m_Ui.Clear();
        m_pRoot->RegisterLinkResource(file);
        EXPECT_EQ(m_Ui.Messages(), std::string(c.message) + " -> updating internal counter");
        EXPECT_EQ(m_pRoot->GetHighestID(), c.id + 1);
    }
}

TEST_F(LinkTest, CompleteArchiveNames)
{
    NewProject();
    m_pRoot->m_TargetDir = "/t/";
    // The target directory is put in front of absolute names too, without doubling the slash.
    // Backslashes become slashes, ".." is not resolved, and an empty name stays empty instead of
    // naming the directory.
    struct Case {
        const char* name;
        const char* complete;
    } cases[] = {{"", ""},
                 {"a.wad", "/t/a.wad"},
                 {"/abs/b.wad", "/t/abs/b.wad"},
                 {"sub\\c.wad", "/t/sub/c.wad"},
                 {"sub/d.wad", "/t/sub/d.wad"},
                 {"../up.wad", "/t/../up.wad"}};
    for (const Case& c : cases) {
        m_pRoot->m_Archives[4].m_Name = c.name;
        EXPECT_EQ(m_pRoot->GetCompleteArchiveName(4), c.complete) << c.name;
    }
    m_pRoot->SetArchiveID(7, 3);
    EXPECT_EQ(m_pRoot->GetArchiveID(7), 3u);
    // Archive 0 of a new project still has its preset name, as only archive 4 was renamed.
    EXPECT_EQ(m_pRoot->GetArchiveName(0), "server.wad");
}
