/*
 * Opens projects for the commands, either as a full document or as a bare root with its disk
 * archives, and finds objects inside them. Opening turns project-relative directories into
 * resolved paths for the session, and Save puts the stored spellings back while it writes. An
 * interrupt only sets a flag, which the terminal interface's event processing turns into a stop of
 * the project. Functions that return a status give zero for success, so callers pass any other
 * value straight on.
 */
#include "RzProject.h"
#include "RzTerminalText.h"

#include "Diskarch/QelDiskArchive.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavArchiveException.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "TavFormat.h"
#include "TavProjectSettings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <strings.h>

namespace {

// The handler writes only this flag, of the type a signal handler may set. g_WasInterrupted keeps
// the fact after ProcessEvents has cleared it.
volatile std::sig_atomic_t g_Interrupt = 0;
std::atomic<bool> g_WasInterrupted{false};

extern "C" void OnInterrupt(int)
{
    g_Interrupt = 1;
}

void Collect(CDOb* node, const std::string& key, std::vector<CDOb*>& found)
{
    // Names must match exactly, ID names match without regard to case. A node is added before its
    // children, so the results come in tree order.
    if (node->GetName() == key || (!node->GetIDName().empty() && strcasecmp(node->GetIDName().c_str(), key.c_str()) == 0))
        found.push_back(node);
    for (CDOb* child : node->GetChildList())
        Collect(child, key, found);
}

// Reports of the archive set go to standard error, as they come.
void ReportToStderr(QelReportLevel, const std::string& text)
{
    std::fputs(RzTerminalSafe(text, true).c_str(), stderr);
}

}  // namespace

// The archive set of an archives-only session: the project's root without a
// project document, and the disk archives that exist, open for writing.
class RzSession::CArchiveSet : public CDObDocument {
public:
    // Archives close first, while the global object still exists. The root is then detached, so
    // that it no longer points to this document while it is being deleted.
    ~CArchiveSet() override
    {
        CloseDiskArchives();
        delete global_pDiskArchive;
        global_pDiskArchive = nullptr;
        if (m_pRoot != nullptr)
            m_pRoot->SetDocument(nullptr);
        delete m_pRoot;
    }

    int IsCompiling() override { return 0; }
    void CloseDiskArchives() override
    {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
    }
    void ReopenDiskArchives() override
    {
        // Closing first lets this be called again on an open set; the global object is kept and
        // used again.
        CloseDiskArchives();
        if (global_pDiskArchive == nullptr) {
            global_pDiskArchive = new QelDiskArchive;
            global_pDiskArchive->SetReportFunction(ReportToStderr);
        }
        for (int i = 0; i < CDObRoot::archiveCount; ++i) {
            const std::string name = m_pRoot->GetCompleteArchiveName(i);
            std::error_code ec;
            // An archive without a name or without a file gets ID 0 and is not opened. With the
            // error code, a failed check counts as a missing file and does not throw.
            m_pRoot->SetArchiveID(i, name.empty() || !std::filesystem::exists(name, ec)
                                         ? 0
                                         : global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE));
        }
    }

    CDObRoot* m_pRoot = nullptr;
};

void CRzTerminalUi::ProcessEvents()
{
    if (g_Interrupt != 0) {
        // Cleared before the stop is requested, so one interrupt leads to one stop and a later one
        // is seen anew. Without a document it is still remembered.
        g_Interrupt = 0;
        g_WasInterrupted = true;
        if (CProjectDoc* doc = TavGetProjectDoc())
            doc->OnProjectStop();
    }
}

TavAnswer CRzTerminalUi::MessageBox(const TavQuestion& question)
{
    TavQuestion shown = question;
    shown.text = RzTerminalSafe(RzTerminalText(question.text), true);
    shown.caption = RzTerminalSafe(question.caption);
    return CTavTerminalUi::MessageBox(shown);
}

void CRzTerminalUi::SetMessage(const std::string& text)
{
    CTavTerminalUi::SetMessage(RzTerminalSafe(RzTerminalText(text), true));
}

void CRzTerminalUi::AppendMessage(const std::string& text)
{
    CTavTerminalUi::AppendMessage(RzTerminalSafe(RzTerminalText(text), true));
}

void RzCatchInterrupt()
{
    struct sigaction action {};
    // The empty braces zero the flags, so SA_RESTART is off and a blocking system call may return
    // early with EINTR. The handler also stays installed after the first signal.
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool RzWasInterrupted()
{
    // Both are tested because an interrupt that ProcessEvents has not handled yet shows only in
    // g_Interrupt.
    return g_WasInterrupted || g_Interrupt != 0;
}

RzSession::RzSession(RzContext& context) : m_Context(context), m_pApp(std::make_unique<CTavApp>())
{
    CTavStartup startup;
    startup.m_CommandLine = true;
    m_pApp->InitInstance(startup);
    // Read before the option overrides it, so that the destructor can put it back and the option
    // lasts only for this session.
    m_StoredMultithreaded = m_pApp->IsMultithreaded();
    if (context.options.multithreaded >= 0)
        m_pApp->SetMultithreaded(context.options.multithreaded);
}

RzSession::~RzSession()
{
    // The document and the archive set go first, while the application object they were opened
    // under still exists; it is also needed for the last line here.
    Close();
    m_pArchiveSet.reset();
    // Some of the design's message texts end without a line feed.
    if (m_Context.ui != nullptr && !m_Context.ui->AtLineStart())
        m_Context.ui->AppendMessage("\n");
    m_pApp->SetMultithreaded(m_StoredMultithreaded);
}

void RzSession::Close()
{
    // m_pDoc is null after the first close, so closing explicitly and again in the destructor is
    // fine.
    if (m_pDoc == nullptr)
        return;
    m_pDoc->OnCloseDocument();
    // The process ends after its command: the tree is not freed object by
    // object.
    m_pDoc->SetLeaveTreeAtClose(true);
    delete m_pDoc;
    m_pDoc = nullptr;
    TavDrainAsyncMessages();
}

CDObRoot* RzSession::Root() const
{
    // An open document takes precedence over an archive set; with neither the result is null.
    if (m_pDoc != nullptr)
        return m_pDoc->GetRoot();
    return m_pArchiveSet != nullptr ? m_pArchiveSet->m_pRoot : nullptr;
}

void RzSession::ResolveDirectories(CDObRoot& root, const std::string& projectPath)
{
    // The entries hold pointers to the root's own fields, so they are valid only as long as that
    // root lives and its source directory list is not reallocated.
    m_StoredDirs.clear();
    const std::filesystem::path folder = std::filesystem::path(RzAbsolutePath(projectPath)).parent_path();
    std::vector<std::string*> fields = {&root.m_TargetDir, &root.m_BuildDir, &root.m_HeaderDir, &root.m_CentralDir};
    for (std::string& dir : root.m_SourceDir)
        fields.push_back(&dir);
    for (std::string* field : fields) {
        if (!TavIsProjectRelativeDirectory(*field))
            continue;
        std::string resolved = TavResolveProjectDirectory(*field, folder.string());
        // The stored spelling must be recorded before the field is overwritten, since Save needs
        // it.
        m_StoredDirs.push_back({field, *field, resolved});
        *field = resolved;
    }
}

int RzSession::Open(const std::string& path, bool openArchives)
{
    std::string error;
    // The archives open once the directories are resolved.
    m_pDoc = m_pApp->OpenDocumentFile(path, &error, false);
    if (m_pDoc == nullptr)
        return RzFail(error.empty() ? "cannot open project '" + path + "'" : error);
    ResolveDirectories(*m_pDoc->GetRoot(), path);
    if (m_Context.options.verbose)
        m_pDoc->GetRoot()->SetVerbose(1);
    if (openArchives)
        m_pDoc->DiskArchiveOpen();
    return RZ_EXIT_OK;
}

int RzExpectArgs(const RzCommand& command, const std::vector<std::string>& args, const char* expected)
{
    // The number of words in the text is the number of arguments wanted: "PROJECT.pro NAME" asks
    // for two. A lone "-" is not taken for an option below.
    std::istringstream words(expected);
    size_t count = 0;
    for (std::string word; words >> word;)
        ++count;
    // The options a command knows are taken out before: what is left in the
    // project's place is an unknown one.
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '-')
        return RzUsageError(command, "unknown option '" + args[0] + "'");
    if (args.size() != count)
        return RzUsageError(command, std::string("expected ") + expected);
    return RZ_EXIT_OK;
}

int RzSession::Open(const RzCommand& command, const std::vector<std::string>& args, const char* expected)
{
    // The text must name at least one argument, because args[0] is read as the project path once
    // the count matches.
    if (int status = RzExpectArgs(command, args, expected))
        return status;
    return Open(args[0]);
}

int RzSession::OpenArchiveSet(const std::string& projectPath)
{
    m_pArchiveSet = std::make_unique<CArchiveSet>();
    std::FILE* in = std::fopen(projectPath.c_str(), "rb");
    if (in == nullptr)
        return RzFail(TavFormat("cannot open project '%s': %s", projectPath.c_str(), std::strerror(errno)));
    // The archive objects live inside the try block, so they are destroyed before the file is
    // closed. A load that throws leaves the root null and is reported below.
    try {
        CTavArchive archive(in, CTavArchive::load);
        CArchiveBuffer ar(&archive);
        m_pArchiveSet->m_pRoot = CDObRoot::LoadProjectFile(ar, m_pArchiveSet.get());
    } catch (CArchiveException&) {
        m_pArchiveSet->m_pRoot = nullptr;
    }
    std::fclose(in);
    if (m_pArchiveSet->m_pRoot == nullptr)
        return RzFail(TavFormat("cannot load project '%s'", projectPath.c_str()));
    m_pArchiveSet->m_pRoot->m_ProjectFolder = TavProjectFolderOf(projectPath);
    ResolveDirectories(*m_pArchiveSet->m_pRoot, projectPath);
    return RZ_EXIT_OK;
}

int RzSession::OpenArchiveFile(const std::string& file)
{
    m_pArchiveSet = std::make_unique<CArchiveSet>();
    auto* root = new CDObRoot(m_pArchiveSet.get());
    m_pArchiveSet->m_pRoot = root;
    const std::filesystem::path path(file);
    const std::string dir = path.parent_path().string();
    // For "out/disk.arc" the target directory becomes "out/" and the name "disk.arc"; a bare file
    // name leaves the directory empty. The other archive names are cleared so that only this file
    // can open.
    root->m_TargetDir = dir.empty() ? std::string() : dir + "/";
    for (auto& archive : root->m_Archives)
        archive.m_Name.clear();
    root->m_Archives[0].m_Name = path.filename().string();
    return RZ_EXIT_OK;
}

void RzSession::OpenArchives()
{
    // OpenArchiveSet and OpenArchiveFile only prepare the root; its archives stay closed until
    // this call.
    if (m_pArchiveSet != nullptr)
        m_pArchiveSet->ReopenDiskArchives();
    else if (m_pDoc != nullptr)
        m_pDoc->ReopenDiskArchives();
}

int RzSession::Save()
{
    if (m_pDoc == nullptr)
        return RzFail("no project is open");
    return Save(m_pDoc->GetPathName());
}

int RzSession::Save(const std::string& path)
{
    if (m_pDoc == nullptr)
        return RzFail("no project is open");
    // The directories are written as they were stored, unless changed.
    std::vector<StoredDir*> kept;
    for (StoredDir& dir : m_StoredDirs) {
        // With "src" stored and "/work/p/src" resolved, an untouched field is written as "src". A
        // field an edit has changed no longer equals the resolved path and is written as it
        // stands.
        if (*dir.field == dir.resolved) {
            *dir.field = dir.stored;
            kept.push_back(&dir);
        }
    }
    const bool saved = m_pDoc->OnSaveDocument(path);
    // The resolved paths come back even when saving failed, so the session can go on using them.
    for (StoredDir* dir : kept)
        *dir->field = dir->resolved;
    if (!saved)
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

namespace {

// The object at a '/'-separated place below `root`; null when a step is missing.
CDOb* FindByPath(CDOb* root, const std::string& path)
{
    std::vector<std::string> steps;
    // Empty steps are dropped, so "a//b/" gives "a" and "b". After the last step begin is one past
    // the size, which ends the loop.
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (end > begin)
            steps.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    if (steps.empty())
        return nullptr;
    CDOb* node = root;
    // A leading root name or "Project" stands for the root itself, so "Project/Lib/x" and "Lib/x"
    // lead to the same object and "Project" alone gives the root.
    size_t first = steps.front() == root->GetName() || steps.front() == "Project" ? 1 : 0;
    for (size_t i = first; i < steps.size() && node != nullptr; ++i) {
        CDOb* next = nullptr;
        // The first child of that name is taken; a later one of the same name is not tried if the
        // path fails further down.
        for (CDOb* child : node->GetChildList())
            if (child->GetName() == steps[i]) {
                next = child;
                break;
            }
        node = next;
    }
    return node;
}

bool AllDigits(const std::string& text)
{
    // At most nine digits, so the largest value, 999999999, fits the unsigned ID and std::stoul
    // cannot overflow.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10;
}

void CollectID(CDOb* node, unsigned id, std::vector<CDOb*>& found)
{
    if (node->IsFile() && node->GetID() == id)
        found.push_back(node);
    for (CDOb* child : node->GetChildList())
        CollectID(child, id, found);
}

}  // namespace

CDOb* RzFindObject(CDOb* root, const std::string& key, const char* what)
{
    if (root == nullptr)
        return nullptr;
    // A key with a slash is only ever a path: if a step is missing, the search fails without
    // trying IDs or names.
    if (key.find('/') != std::string::npos || key == root->GetName() || key == "Project") {
        if (CDOb* node = FindByPath(root, key))
            return node;
        RzFail("no " + std::string(what) + " at '" + key + "' in the project");
        return nullptr;
    }
    std::vector<CDOb*> found;
    // A number is tried as a file's ID first; if no file has it, it is looked up as a name like
    // other keys.
    if (AllDigits(key))
        CollectID(root, static_cast<unsigned>(std::stoul(key)), found);
    if (found.empty())
        found = RzFindObjects(root, key);
    if (found.empty()) {
        RzFail("no " + std::string(what) + " named '" + key + "' in the project");
        return nullptr;
    }
    // Several matches are an error, so a command does not act on an arbitrary one of them.
    if (found.size() > 1) {
        RzFail("'" + key + "' names " + std::to_string(found.size()) + " objects; use an ID name");
        return nullptr;
    }
    return found.front();
}

std::string RzObjectPath(CDOb* object)
{
    return TavObjectPath(object);
}

std::string RzAbsolutePath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Dots are removed by text alone, so "/w/a/../b.pro" becomes "/w/b.pro" without looking at
    // links or needing the file to exist. On an error the path comes back unchanged.
    return ec ? path : absolute.lexically_normal().string();
}
