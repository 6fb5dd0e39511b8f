#include "RzProject.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/ProjectDoc.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <strings.h>

namespace {

volatile std::sig_atomic_t g_Interrupt = 0;
std::atomic<bool> g_WasInterrupted{false};

extern "C" void OnInterrupt(int)
{
    g_Interrupt = 1;
}

void Collect(CDOb* node, const std::string& key, std::vector<CDOb*>& found)
{
    if (node->GetName() == key || (!node->GetIDName().empty() && strcasecmp(node->GetIDName().c_str(), key.c_str()) == 0))
        found.push_back(node);
    for (CDOb* child : node->GetChildList())
        Collect(child, key, found);
}

}  // namespace

void CRzTerminalUi::ProcessEvents()
{
    if (g_Interrupt != 0) {
        g_Interrupt = 0;
        g_WasInterrupted = true;
        if (CProjectDoc* doc = TavGetProjectDoc())
            doc->OnProjectStop();
    }
}

void RzCatchInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool RzWasInterrupted()
{
    return g_WasInterrupted || g_Interrupt != 0;
}

RzSession::RzSession(RzContext& context) : m_Context(context), m_pApp(std::make_unique<CTavApp>())
{
    CTavStartup startup;
    startup.m_CommandLine = true;
    m_pApp->InitInstance(startup);
    m_StoredMultithreaded = m_pApp->IsMultithreaded();
    if (context.options.multithreaded >= 0)
        m_pApp->SetMultithreaded(context.options.multithreaded);
}

RzSession::~RzSession()
{
    Close();
    // Some of the design's message texts end without a line feed.
    if (m_Context.ui != nullptr && !m_Context.ui->AtLineStart())
        m_Context.ui->AppendMessage("\n");
    m_pApp->SetMultithreaded(m_StoredMultithreaded);
}

void RzSession::Close()
{
    if (m_pDoc == nullptr)
        return;
    m_pDoc->OnCloseDocument();
    delete m_pDoc;
    m_pDoc = nullptr;
    TavDrainAsyncMessages();
}

CDObRoot* RzSession::Root() const
{
    return m_pDoc != nullptr ? m_pDoc->GetRoot() : nullptr;
}

int RzSession::Open(const std::string& path, bool openArchives)
{
    std::string error;
    m_pDoc = m_pApp->OpenDocumentFile(path, &error, openArchives);
    if (m_pDoc == nullptr)
        return RzFail(error.empty() ? "cannot open project '" + path + "'" : error);
    if (m_Context.options.verbose)
        m_pDoc->GetRoot()->SetVerbose(1);
    return RZ_EXIT_OK;
}

int RzSession::Save()
{
    return Save(m_pDoc->GetPathName());
}

int RzSession::Save(const std::string& path)
{
    if (m_pDoc == nullptr)
        return RzFail("no project is open");
    if (!m_pDoc->OnSaveDocument(path))
        return RzFail(m_pDoc->GetLastError());
    return RZ_EXIT_OK;
}

std::vector<CDOb*> RzFindObjects(CDOb* root, const std::string& key)
{
    std::vector<CDOb*> found;
    if (root != nullptr)
        Collect(root, key, found);
    return found;
}

CDOb* RzFindObject(CDOb* root, const std::string& key, const char* what)
{
    std::vector<CDOb*> found = RzFindObjects(root, key);
    if (found.empty()) {
        RzFail("no " + std::string(what) + " named '" + key + "' in the project");
        return nullptr;
    }
    if (found.size() > 1) {
        RzFail("'" + key + "' names " + std::to_string(found.size()) + " objects; use an ID name");
        return nullptr;
    }
    return found.front();
}

std::string RzObjectPath(CDOb* object)
{
    std::string path;
    for (CDOb* node = object; node != nullptr; node = node->GetParent())
        path = path.empty() ? node->GetName() : node->GetName() + "/" + path;
    return path;
}

std::string RzAbsolutePath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}
