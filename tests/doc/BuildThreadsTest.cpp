#include "DocFixture.h"
#include "Linker/ArchiveResource.h"

#include <algorithm>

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
    // The wait shows on the status line, not in the message view.
    const std::vector<std::string>& status = m_Ui.StatusLog();
    EXPECT_NE(std::find(status.begin(), status.end(), "Waiting for compilations to complete..."), status.end());
    EXPECT_EQ(m_Ui.Messages().find("Waiting"), std::string::npos);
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
    // The object's compile step alone: the Compile command waits for its job.
    m_pDoc->SetCompiling(1);
    CCompileInfo info;
    EXPECT_EQ(file->Compile(info), TAV_SUCCESS);
    m_pDoc->SetCompiling(0);
    EXPECT_EQ(m_pDoc->CompilationsPending(), 1);
    std::string binary = file->GetBinaryFilename();
    delete m_pDoc;
    m_pDoc = nullptr;
    EXPECT_TRUE(fs::exists(binary));
}

// One outcome however the jobs run: with failing compiles among passing ones
// the message view is the same byte for byte, each failure stands under its
// resource's line with what the compiler said, the failed resources are
// counted, named in tree order and not linked, and no target is left.
TEST_F(DocTest, FailingCompilesGiveOneOutcomeWithAndWithoutThreads)
{
    NewProject();
    m_pDoc->GetRoot()->m_LexbakeCommandArgs = "";
    struct Source {
        const char* name;
        const char* text;
        bool fails;
    };
    const Source sources[] = {
        {"a.txt", "#!standin --delay 120 --part --echo\na.txt:1: error: slow and wrong\n", true},
        {"b.txt", "plain\n", false},
        {"c.txt", "#!standin --signal 9\n", true},
        {"d.txt", "#!standin --delay 60\n", false},
        {"e.txt", "#!standin --nothing --echo\ne.txt: nothing to say\n", true},
    };
    std::vector<CDObFile*> files;
    for (const Source& s : sources)
        files.push_back(AddSource(Group(), s.name, s.text));
    struct Outcome {
        enumOK result;
        std::string view;
        std::vector<unsigned> linked;
    };
    auto rebuild = [&](int threads) {
        m_App.SetMultithreaded(threads);
        // Each run compiles: the project's compile cache starts empty.
        fs::remove_all(m_Dir / "central/cache");
        std::vector<unsigned> linked;
        SetProjectLinkSeam([&](CDObRoot& root, CCompileInfo&, int) {
            for (CArchiveResource* r : root.GetLinkResources().GetList())
                linked.push_back(r->m_pObject->GetID());
            std::sort(linked.begin(), linked.end());
            return TAV_SUCCESS;
        });
        enumOK result = m_pDoc->OnProjectRebuild();
        return Outcome{result, m_Ui.Messages(), linked};
    };
    const Outcome single = rebuild(0);
    const Outcome threaded = rebuild(1);
    EXPECT_EQ(m_pDoc->GetCompileCounters().GetStarted(), 5);
    EXPECT_EQ(single.result, TAV_FAILURE);
    EXPECT_EQ(threaded.result, TAV_FAILURE);
    EXPECT_EQ(threaded.view, single.view);
    EXPECT_EQ(threaded.linked, single.linked);
    EXPECT_EQ(single.linked, (std::vector<unsigned>{files[1]->GetID(), files[3]->GetID()}));

    const std::string& view = single.view;
    EXPECT_NE(view.find("\n    a.txt:1: error: slow and wrong\n  Error: " + Compiler() +
                        " exited with status 1\n  ID_TXT_A: compilation failed\n"),
              std::string::npos)
        << view;
    EXPECT_NE(view.find("  Error: " + Compiler() + " was killed by signal 9"), std::string::npos) << view;
    EXPECT_NE(view.find("    e.txt: nothing to say\n  Error: " + Compiler() + " wrote no binary"), std::string::npos)
        << view;
    EXPECT_NE(view.find("3 of 5 resources failed: a.txt, c.txt, e.txt\n...done.\n"), std::string::npos) << view;
    // A passing compile stays quiet.
    EXPECT_EQ(view.find("compiling " + files[1]->GetBinaryFilename()), std::string::npos) << view;
    for (int i : {0, 2, 4})
        EXPECT_FALSE(fs::exists(files[i]->GetBinaryFilename())) << i;
    for (int i : {1, 3})
        EXPECT_TRUE(fs::exists(files[i]->GetBinaryFilename())) << i;
}
