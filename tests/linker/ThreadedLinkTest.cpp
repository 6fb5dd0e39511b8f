// A project large enough that the incremental link asks for the binaries'
// status on several threads.
#include "LinkFixture.h"

#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"

#include <algorithm>

// A project of `count` binaries in archive 1, older than the archive, fully
// linked.
class LargeLinkTest : public LinkTest {
protected:
    void LinkLargeProject(int count)
    {
        NewProject();
        CDObGroup* group = Group("Binary");
        group->GetInfo()->SetArchiveIndex(1);
        for (int i = 0; i < count; ++i) {
            CDObFile* file = AddFile(group, "r");
            WriteBinary(file, MakePayload(uint32_t(i), 8 + size_t(i % 5), false), true);
            SetFileTime(file->GetBinaryFilename(), timespec{::time(nullptr) - 1000, 0});
        }
        m_pRoot->RescanAllResources();
        OpenArchives();
        ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    }
};

TEST_F(LargeLinkTest, LargeProjectIncrementalLinkRelinksExactlyTheChangedBinaries)
{
    ASSERT_NO_FATAL_FAILURE(LinkLargeProject(9000));
    // Changed binaries in every slice of the list, one missing.
    for (size_t i : {size_t(5), size_t(2500), size_t(4600), size_t(8999)})
        WriteBinary(m_Files[i], MakePayload(uint32_t(i) + 77, 20, true));
    std::filesystem::remove(m_Files[7000]->GetBinaryFilename());
    m_Payloads.erase(m_Files[7000]->GetID());
    m_Ui.Clear();
    ASSERT_EQ(IncrementalLink(m_pRoot), TAV_SUCCESS);
    const std::string& m = m_Ui.Messages();
    EXPECT_NE(m.find("[archive 0] 8999 files (4 updated, 0 inserted, 8995 skipped, 0 deleted)"), std::string::npos);
    EXPECT_NE(m.find(TavFormat("\n   %s: error reading status of file '%s' - skipping\n",
                               m_Files[7000]->GetIDName().c_str(), m_Files[7000]->GetBinaryFilename().c_str())),
              std::string::npos);
    EXPECT_NE(m.find("linked 9000 objects (1 failed)\n"), std::string::npos);
    m_Files.erase(m_Files.begin() + 7000);  // its old entry stays; not checked
    QelDiskArchive archive;
    ASSERT_NE(archive.Open(m_pRoot->GetCompleteArchiveName(0), DISKARCHIVE_FLAG_READONLY), 0u);
    for (size_t i : {size_t(5), size_t(2500), size_t(4600), size_t(8998)}) {
        std::unique_ptr<uint8_t[]> data(archive.Load(m_Files[i]->GetID()));
        ASSERT_TRUE(data != nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + Payload(m_Files[i]).size()), Payload(m_Files[i]));
    }
}

// Resources given another archive in several slices of a large list leave
// their old archive and enter the new one; the rest stay in place.
TEST_F(LargeLinkTest, LargeProjectIncrementalLinkMovesResourcesGivenAnotherArchive)
{
    ASSERT_NO_FATAL_FAILURE(LinkLargeProject(6000));
    const std::vector<size_t> moved{0, 3100, 5999};
    for (size_t i : moved)
        m_Files[i]->GetInfo()->SetArchiveIndex(2);
    m_pRoot->RescanAllResources();
    m_Ui.Clear();
    ASSERT_EQ(IncrementalLink(m_pRoot), TAV_SUCCESS);
    const std::string& m = m_Ui.Messages();
    EXPECT_NE(m.find("[archive 0] 6000 files (0 updated, 0 inserted, 5997 skipped, 3 deleted)"), std::string::npos)
        << m.substr(m.find("linked "));
    EXPECT_NE(m.find("[archive 1] 3 files (0 updated, 3 inserted, 0 skipped, 0 deleted)"), std::string::npos)
        << m.substr(m.find("linked "));
    for (size_t i = 0; i < m_Files.size(); ++i) {
        const bool isMoved = std::find(moved.begin(), moved.end(), i) != moved.end();
        EXPECT_EQ(ArchiveHolds(0, m_Files[i]->GetID()), !isMoved) << i;
        EXPECT_EQ(ArchiveHolds(1, m_Files[i]->GetID()), isMoved) << i;
    }
    for (size_t i : moved) {
        std::unique_ptr<uint8_t[]> data(QelGetDiskArchive()->Load(m_Files[i]->GetID()));
        ASSERT_TRUE(data != nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + Payload(m_Files[i]).size()), Payload(m_Files[i]));
    }
}
