#include "DocFixture.h"

// With "Multithreaded" on, the compile jobs run on worker threads and the
// link waits until the last of them has ended.
TEST_F(DocTest, MultithreadedBuildLinksAfterTheLastJob)
{
    m_App.SetMultithreaded(1);
    NewProject();
    m_pDoc->GetRoot()->m_LexbakeCommandArgs = "--delay 150";
    std::vector<CDObFile*> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        files.push_back(AddSource(Group(), name));
    int pendingAtLink = -1;
    int binariesAtLink = 0;
    SetProjectLinkSeam([&](CDObRoot&, CCompileInfo&, int) {
        pendingAtLink = m_pDoc->CompilationsPending();
        for (CDObFile* file : files)
            binariesAtLink += fs::exists(file->GetBinaryFilename()) ? 1 : 0;
        return TAV_SUCCESS;
    });
    EXPECT_EQ(m_pDoc->OnProjectBuild(), TAV_SUCCESS);
    EXPECT_EQ(pendingAtLink, 0);
    EXPECT_EQ(binariesAtLink, 4);
    EXPECT_EQ(m_pDoc->GetCompileCounters().GetStarted(), 4);
    EXPECT_NE(m_Ui.Messages().find("Waiting for compilations to complete...\n"), std::string::npos);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");

    // A job that fails on its worker fails the build.
    m_pDoc->GetRoot()->m_LexbakeCommandArgs = "--nothing";
    EXPECT_EQ(m_pDoc->OnProjectRebuild(), TAV_FAILURE);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
}

// Closing the project while jobs run waits for them: they never outlive
// the counters and the message view they report to.
TEST_F(DocTest, ClosingWaitsForRunningJobs)
{
    m_App.SetMultithreaded(1);
    NewProject();
    m_pDoc->GetRoot()->m_LexbakeCommandArgs = "--delay 200";
    CDObFile* file = AddSource(Group(), "a.txt");
    EXPECT_EQ(m_pDoc->Compile(file), TAV_SUCCESS);
    EXPECT_EQ(m_pDoc->CompilationsPending(), 1);
    std::string binary = file->GetBinaryFilename();
    delete m_pDoc;
    m_pDoc = nullptr;
    EXPECT_TRUE(fs::exists(binary));
}
