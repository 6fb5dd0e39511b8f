/*
 * Takes a project document through its life: it is created, loaded, saved, reloaded and torn down
 * here, along with its tree edits, view updates, messages, user log and smaller commands. Creating
 * or loading makes the document the application's project and the build host before a tree exists
 * under m_pRoot, and a failure undoes that. Loading, saving and reloading hold the document lock
 * and bring m_DiskCopy up to date when they succeed. Tree changes reach the screen through the
 * registered views, and text goes to whichever message view is set. The compiling flag is shared
 * with the build commands; clearing it asks a running command to stop.
 */
#include "Tavdoc/ProjectDoc.h"

#include "Diskarch/QelDiskArchive.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "Tavdoc/DiskCopy.h"
#include "Tavdoc/ProjectEdit.h"
#include "ResManag/QelResourceManager.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavArchive.h"
#include "TavArchiveException.h"
#include "TavFormat.h"
#include "TavSafeFile.h"
#include "TavTrace.h"
#include "TavUserInterface.h"
#include "VarList/QelVariableList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

TAV_IMPLEMENT_DYNCREATE(CProjectDoc, CTavPluginDoc)

// The message view of a project without a window of its own: the user
// interface's (the terminal on the command line).
class CProjectDoc::CUiMessageView : public CProjectMessageView {
public:
    // Queued messages are shown before the text is replaced; left in the queue, lines that belong
    // to the earlier text would turn up under the new one. AsyncMessage merely queues, so its text
    // waits for a drain such as this one.
    void SetMessage(const std::string& text) override
    {
        TavDrainAsyncMessages();
        TavGetUserInterface().SetMessage(text);
    }
    void AppendMessage(const std::string& text) override { TavGetUserInterface().AppendMessage(text); }
    void AsyncMessage(const std::string& text) override { TavQueueAsyncMessage(text); }
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature call sits in a nested #if because a preprocessor without that macro cannot
// parse the call, even behind a defined() test in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The trees left to the end of the process; the list itself is never freed.
std::vector<CDObRoot*>& LeftTrees()
{
    // The static is a pointer, so exit runs no vector destructor and the trees pushed here stay
    // reachable to a leak checker.
    static std::vector<CDObRoot*>* trees = new std::vector<CDObRoot*>;
    return *trees;
}

const char* const kOneProjectOnly = "You can open only one project at a time. \r\nTo open another project, close this one first.";

// The user name as a file name: letters, digits, '_' and '-' only, so that a
// name from the profile cannot lead the log out of the central directory.
std::string LogFileBaseName(const std::string& user)
{
    // Other characters are dropped, not replaced: "a.b/c" gives "abc". A name with nothing left,
    // such as "../..", becomes UNKNOWN, so the log file always has a base name.
    std::string out;
    for (char c : user)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            out += c;
    return out.empty() ? std::string("UNKNOWN") : out;
}

}  // namespace

CProjectDoc::CProjectDoc()
    : CTavPluginDoc(false),
      m_pVariableList(std::make_unique<QelVariableList>()),
      m_pUiMessageView(std::make_unique<CUiMessageView>())
{
    // m_pMessageView does not own its view. It starts at the built-in one, which m_pUiMessageView
    // keeps alive as long as the document, so SetMessageView can switch away from it without
    // freeing anything.
    m_pMessageView = m_pUiMessageView.get();
}

CProjectDoc::~CProjectDoc()
{
    // No worker job may outlive the project it reports to.
    m_Counters.WaitUntilDone();
    // Jobs can queue messages right up to their end, so the drain has to follow the wait.
    TavDrainAsyncMessages();
    // WriteUserLog finds the log directory through m_pRoot, so the entry is written before the
    // pointer is cleared. A document that never got a tree logs nothing.
    if (m_pRoot != nullptr)
        WriteUserLog(TavFormat("Project '%s' closed", m_pRoot->GetName().c_str()));
    // m_pRoot and the global root are cleared before the tree is deleted, so code that runs during
    // the deletion finds no half-destroyed root through either. The global is cleared only if it
    // is this tree: a document that was refused because another project is open must not unhook
    // that one.
    CDObRoot* root = m_pRoot;
    m_pRoot = nullptr;
    if (root != nullptr && TavGetProjectRoot() == root)
        TavSetProjectRoot(nullptr);
    if (root != nullptr && m_LeaveTreeAtClose && !kSanitized)
        LeftTrees().push_back(root);
    else
        delete root;
    CTavApp* app = TavGetApp();
    // A refused second document gets here with m_IsProject false and leaves the global archive and
    // resource manager to the project that uses them. DiskArchiveOpen gave the manager a pointer
    // to the archive, so the manager is deleted first.
    if (m_IsProject && app != nullptr && app->GetProject() == this) {
        if (global_pDiskArchive != nullptr)
            global_pDiskArchive->Close(0);
        delete global_pResourceManager;
        global_pResourceManager = nullptr;
        delete global_pDiskArchive;
        global_pDiskArchive = nullptr;
        app->SetProject(nullptr);
    } else {
        TavTrace("Not unregistering CProjectDoc since some other doc is registered.\n");
    }
    if (m_IsProject)
        SetBuildHost(nullptr);
}

// Sets the three marks of the current project: the application's pointer, m_IsProject and the
// build host. The failure paths of OnNewDocument and OnOpenDocument take all three back and the
// destructor clears what is left of them, so a further mark would have to be handled in those
// places too.
void CProjectDoc::BecomeProject()
{
    if (CTavApp* app = TavGetApp())
        app->SetProject(this);
    m_IsProject = true;
    SetBuildHost(this);
}

bool CProjectDoc::OnNewDocument(const std::function<void(CDObRoot&)>& prepare)
{
    CTavApp* app = TavGetApp();
    // Both the application and the global root are asked, because without an application object
    // only the root can show that a project is open.
    if ((app != nullptr && app->GetProject() != nullptr) || TavGetProjectRoot() != nullptr) {
        m_LastError = "only one project can be open at a time";
        TavMessageBox(kOneProjectOnly, TavButtons::Ok, TavIcon::Error);
        return false;
    }
    BecomeProject();
    if (!DocumentLock(1)) {
        if (app != nullptr)
            app->SetProject(nullptr);
        m_IsProject = false;
        SetBuildHost(nullptr);
        return false;
    }
    m_pRoot = new CDObRoot(this);
    // The root is made global before NewTree and `prepare` run, so both can find it through
    // TavGetProjectRoot. The log entry comes after `prepare`, which may still set the directory
    // that WriteUserLog reads from the root.
    TavSetProjectRoot(m_pRoot);
    m_pRoot->NewTree();
    if (prepare)
        prepare(*m_pRoot);
    WriteUserLog("\n\n====================================================\nnew project created");
    DocumentUnlock();
    // The result is not passed on: a project whose archives cannot be opened still counts as
    // created, and GetArchiveOpenFailures tells how many failed. OnOpenDocument treats its
    // archives the same way.
    DiskArchiveOpen();
    return true;
}

bool CProjectDoc::OnOpenDocument(const std::string& path)
{
    // Once the lock is taken, every return below has to be preceded by DocumentUnlock, or later
    // commands would find the document busy.
    if (!DocumentLock(0)) {
        m_LastError = "the project is busy";
        TavMessageBox("The document is currently performing another \r\noperation and cannot be opened. Please wait "
                      "for the \r\noperation to finish and retry.");
        return false;
    }
    CTavApp* app = TavGetApp();
    if ((app != nullptr && app->GetProject() != nullptr) || TavGetProjectRoot() != nullptr) {
        m_LastError = "only one project can be open at a time";
        TavMessageBox("Sorry, only one project at a time!", TavButtons::Ok, TavIcon::Error);
        DocumentUnlock();
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        m_LastError = TavFormat("cannot open project '%s': %s", path.c_str(), std::strerror(errno));
        DocumentUnlock();
        return false;
    }
    // What the reader could only call an early end of the file.
    struct stat st {};
    // `st` starts zeroed, so if fstat fails neither test matches and the reader decides about the
    // file. Opening a directory with "rb" can succeed on Linux, which is why it has to be caught
    // here.
    const char* notAProject = nullptr;
    if (::fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode))
        notAProject = "it is a directory";
    else if (S_ISREG(st.st_mode) && st.st_size == 0)
        notAProject = "the file is empty";
    if (notAProject != nullptr) {
        std::fclose(file);
        m_LastError = TavFormat("cannot read project '%s': %s", path.c_str(), notAProject);
        DocumentUnlock();
        return false;
    }
    // The bytes read are the disk copy a later save or reload is checked against.
    std::string bytes;
    {
        char buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.append(buffer, got);
    }
    // The project is read from those bytes, not from the disk a second time;
    // the file itself only when the memory stream cannot be made.
    std::FILE* memory = bytes.empty() ? nullptr : ::fmemopen(bytes.data(), bytes.size(), "rb");
    // The fread loop has left the file at its end, so reading it directly needs a rewind. The
    // memory stream uses the buffer of `bytes` itself, which must not change or move until that
    // stream is closed.
    if (memory == nullptr)
        std::rewind(file);
    BecomeProject();
    bool ok = false;
    {  // the archive ends before the file is closed
        CTavArchive archive(memory != nullptr ? memory : file, CTavArchive::load);
        CArchiveBuffer ar(&archive);
        try {
            m_pRoot = CDObRoot::LoadProjectFile(ar, this);
            ok = true;
        } catch (CArchiveException& e) {
            // A file whose version was read is a project file that ends early.
            const bool cut = e.m_cause == CArchiveException::endOfFile && ar.GetArchiveVersion() > 0;
            // With version 7 read and the end reached after that, `cut` is true. If the end comes
            // while the version is still 0, the message is the "damaged or not a project file"
            // one. Cause `none` is tested first and stands for a load that was abandoned.
            m_LastError = TavFormat("cannot read project '%s': %s", path.c_str(),
                                    e.m_cause == CArchiveException::none ? "loading was abandoned"
                                    : cut ? "the file ends before the project does (it was cut short)"
                                          : "the file is damaged or not a project file");
        } catch (std::exception& e) {
            m_LastError = TavFormat("cannot read project '%s': %s", path.c_str(), e.what());
        }
    }
    if (memory != nullptr)
        std::fclose(memory);
    std::fclose(file);
    // Without taking the marks back, the application would still name this document as its project
    // and the next attempt to open one would be refused.
    if (!ok) {
        if (app != nullptr)
            app->SetProject(nullptr);
        m_IsProject = false;
        SetBuildHost(nullptr);
        DocumentUnlock();
        return false;
    }
    SetPathName(path);
    m_pRoot->m_ProjectFolder = TavProjectFolderOf(path);
    SetModifiedFlag(0);
    // `bytes` is given away only now, after the memory stream that read from it has been closed.
    m_DiskCopy.Keep(std::move(bytes));
    DocumentUnlock();
    if (m_OpenArchivesOnLoad)
        DiskArchiveOpen();
    return true;
}

bool CProjectDoc::OnSaveDocument(const std::string& path)
{
    if (m_pRoot == nullptr) {
        m_LastError = "no project is open";
        return false;
    }
    if (!DocumentLock(0)) {
        m_LastError = "the project is busy";
        TavMessageBox("The document is currently performing another \r\noperation and cannot be saved. Please wait "
                      "for the \r\noperation to finish and retry.");
        return false;
    }
    bool ok = false;
    std::string error;
    // The names are stored against the directories of the file's new
    // place: a file added from the old place stays absolute.
    const std::string folder = m_pRoot->m_ProjectFolder;
    m_pRoot->m_ProjectFolder = TavProjectFolderOf(path);
    CTavSafeFile safe(path);
    safe.RemoveDeadTemporaries();  // of saves that were killed
    if (!safe.Open(&error)) {
        m_LastError = TavFormat("project '%s' was not saved: %s", path.c_str(), error.c_str());
    } else {
        try {
            {
                // The inner block ends both archive objects before Commit, so neither is still
                // working on the temporary file when it takes the place of the project file.
                CTavArchive archive(safe.File(), CTavArchive::store);
                CArchiveBuffer ar(&archive);
                CDObRoot::StoreProjectFile(ar, *m_pRoot);
            }
            if (safe.Commit(&error))
                ok = true;
            else
                m_LastError = TavFormat("project '%s' was not saved: %s", path.c_str(), error.c_str());
        } catch (CArchiveWriteException& e) {
            m_LastError = TavFormat("project '%s' was not saved: %s", path.c_str(), e.Describe().c_str());
        } catch (CArchiveException& e) {
            // A write that failed (a full disk) says why.
            m_LastError = e.m_osError != 0 ? TavFormat("project '%s' was not saved: %s", path.c_str(),
                                                       std::strerror(e.m_osError))
                                           : TavFormat("project '%s' was not saved", path.c_str());
        }
    }
    DocumentUnlock();
    // The path, the modified flag and the disk copy change only after a successful commit, so a
    // failed save leaves the document with its old path and its modified state.
    if (ok) {
        SetPathName(path);
        SetModifiedFlag(0);
        m_DiskCopy.KeepFile(path);
    } else {
        // The project still belongs to its old file, so its names must again be taken against that
        // file's folder.
        m_pRoot->m_ProjectFolder = folder;
    }
    return ok;
}

bool CProjectDoc::ReloadFromDisk(std::string* error)
{
    if (m_pRoot == nullptr || GetPathName().empty()) {
        *error = "no project is open";
        return false;
    }
    // DocumentLock comes last in the chain: it is tried only when the other tests pass, and a
    // refusal has no lock to release.
    if (IsCompiling() != 0 || IsDocumentLocked() != 0 || DocumentLock(0) == 0) {
        *error = "the project is busy";
        return false;
    }
    std::string text, reason;
    if (!TavReadFileBytes(GetPathName(), &text, &reason)) {
        *error = TavFormat("cannot read project '%s': %s", GetPathName().c_str(), reason.c_str());
        DocumentUnlock();
        return false;
    }
    // Taken before the tree is replaced, for the comparison at the end. If the file changed in
    // other settings only, both lists are equal and the open archives are left alone; one changed
    // archive path is enough to reopen the whole set.
    const std::vector<std::string> archivesBefore = m_pRoot->GetArchivePaths(GetProjectFolder());
    // The tree as it is comes back when the file does not read.
    std::string kept;
    TavStoreTreeText(*m_pRoot, kept, nullptr);
    const bool ok = TavReloadProjectText(*m_pRoot, text, &reason);
    if (ok) {
        m_DiskCopy.Keep(std::move(text));
        SetModifiedFlag(0);
    } else {
        *error = TavFormat("cannot read project '%s': %s", GetPathName().c_str(), reason.c_str());
        TavRestoreTreeText(*m_pRoot, kept, nullptr);
    }
    DocumentUnlock();
    if (ok && m_pRoot->GetArchivePaths(GetProjectFolder()) != archivesBefore)
        ReopenDiskArchives();
    return ok;
}

void CProjectDoc::OnCloseDocument()
{
    // Clearing the flag tells a running command to stop. The wait then covers jobs already handed
    // to worker threads, which still report to this document's counters.
    SetCompiling(0);
    m_Counters.WaitUntilDone();
}

bool CProjectDoc::CanCloseFrame()
{
    if (!m_Documents.empty()) {
        TavMessageBox("Close all other documents first.");
        return false;
    }
    return true;
}

// Documents are held by plain pointer and not owned, so each must unregister before it is
// destroyed. Duplicates are not filtered: a document registered twice needs two unregistrations
// before CanCloseFrame agrees.
void CProjectDoc::DocumentRegister(CTavPluginDoc* document)
{
    if (document == nullptr || document == this)
        return;
    m_Documents.push_front(document);
}

void CProjectDoc::DocumentUnRegister(CTavPluginDoc* document)
{
    auto it = std::find(m_Documents.begin(), m_Documents.end(), document);
    if (it == m_Documents.end()) {
        TavTrace("Document unregisters, but is not in list.\n");
        return;
    }
    m_Documents.erase(it);
    // The project frame fills the client area again once the last editor
    // has gone.
    if (m_Documents.empty())
        if (std::optional<TavRect> area = TavGetUserInterface().GetClientArea())
            TavMoveProjectFrame({0, 0, area->right, area->bottom});
}

// ------------------------------------------------------------ tree editing

CDOb* CProjectDoc::CreateFolderBelow(CDOb* parent)
{
    SetModifiedFlag();
    return parent != nullptr ? parent->CreateFolderBelow() : nullptr;
}

CDOb* CProjectDoc::CreateFileBelow(CDOb* parent)
{
    SetModifiedFlag();
    return parent != nullptr ? parent->CreateFileBelow() : nullptr;
}

CDOb* CProjectDoc::CreateGroupBelow(CDOb* parent)
{
    SetModifiedFlag();
    return parent != nullptr ? parent->CreateGroupBelow() : nullptr;
}

// The root is refused, and a folder needs an explicit Yes, with No as the default answer; other
// objects go without a question. The modified flag is set only after these tests, so a refused
// deletion leaves the project unmodified.
void CProjectDoc::DeleteObject(CDOb* object)
{
    if (object == nullptr)
        return;
    if (object->IsRoot()) {
        TavMessageBox("You cannot delete the root node of a project tree");
        return;
    }
    if (object->IsFolder()) {
        TavAnswer answer =
            TavMessageBox(TavFormat("You are about to delete the folder '%s'. Are you sure?", object->GetName().c_str()),
                          TavButtons::YesNo, TavIcon::Warning, "Rizuzida", TavAnswer::No);
        if (answer != TavAnswer::Yes)
            return;
    }
    SetModifiedFlag();
    object->GetParent()->DeleteChild(object);
}

void CProjectDoc::Edit(CDOb* object)
{
    if (global_pResourceManager != nullptr)
        global_pResourceManager->PurgeExpired();
    if (object != nullptr)
        object->Edit();
}

void CProjectDoc::ShowResourceCatalogs()
{
    TavGetUserInterface().ShowResourceCatalogs();
}

// ------------------------------------------------------------ views

void CProjectDoc::AddView(CProjectView* view)
{
    // A view is listed once however often it is added, so one inserted object does not reach it
    // twice. The order counts as well: the view at the front is the one GetTreeView returns.
    if (view != nullptr && std::find(m_Views.begin(), m_Views.end(), view) == m_Views.end())
        m_Views.push_back(view);
}

void CProjectDoc::RemoveView(CProjectView* view)
{
    m_Views.erase(std::remove(m_Views.begin(), m_Views.end(), view), m_Views.end());
}

void CProjectDoc::CreateTreeForView(CProjectView* view)
{
    if (m_pRoot == nullptr)
        return;
    CProgress progress("Creating resource tree...");
    // Unlike FindResource, this method has no handler for CProgressException, so cancelling is
    // switched off. Descend and Ascend have to stay paired around the work.
    progress.DisableCancel();
    progress.Descend(1);
    m_pRoot->CreateTreeForView(progress, view);
    progress.Ascend();
}

// The modified flag is left alone here, as in RemoveObjectFromTrees; the methods above that create
// or delete objects set it themselves.
void CProjectDoc::InsertObjectInTrees(CDOb* object)
{
    for (CProjectView* view : m_Views)
        view->InsertObject(object);
}

void CProjectDoc::RemoveObjectFromTrees(CDOb* object)
{
    for (CProjectView* view : m_Views)
        view->RemoveObject(object);
}

// `except` is the view to leave out. Null leaves out none, because AddView keeps null pointers off
// the list.
void CProjectDoc::UpdateObjectInTrees(CDOb* object, CProjectView* except)
{
    SetModifiedFlag();
    for (CProjectView* view : m_Views)
        if (view != except)
            view->UpdateObject(object);
}

// No view is redrawn; the call records only that the project has changed.
void CProjectDoc::UpdateTrees()
{
    SetModifiedFlag();
}

bool CProjectDoc::InsertInTreeView(CDOb* object, CProjectView* view)
{
    // A null view stands for the first registered one. False means that there was no view at all
    // and nothing was inserted.
    if (view == nullptr)
        view = GetTreeView();
    if (view == nullptr)
        return false;
    view->InsertObject(object);
    return true;
}

void CProjectDoc::SelectInTree(CDOb* object)
{
    for (CProjectView* view : m_Views)
        view->SelectObject(object);
}

// ------------------------------------------------------------ messages

void CProjectDoc::TavSetMessage(const std::string& text)
{
    if (m_pMessageView != nullptr)
        m_pMessageView->SetMessage(text);
}

void CProjectDoc::TavAppendMessage(const std::string& text)
{
    if (m_pMessageView != nullptr)
        m_pMessageView->AppendMessage(text);
}

void CProjectDoc::TavAsyncMessage(const std::string& text)
{
    if (m_pMessageView != nullptr)
        m_pMessageView->AsyncMessage(text);
}

void* CProjectDoc::GetResource(unsigned id)
{
    return GetResource(id, static_cast<enumQelCacheTime>(32768));
}

void* CProjectDoc::GetResource(unsigned id, enumQelCacheTime cacheTime)
{
    if (global_pResourceManager == nullptr)
        return nullptr;
    return global_pResourceManager->GetResource(id, cacheTime);
}

// ------------------------------------------------------------ user log

void CProjectDoc::WriteUserLog(const std::string& text)
{
    // A log that cannot be written does not hold up the caller: without a tree or a central
    // directory the method returns silently, and a file that will not open leads to a message
    // only.
    if (m_pRoot == nullptr)
        return;
    // Works on a copy, since TavFilenameRelToAbs rewrites its argument and the directory stored in
    // the root has to stay as it is.
    std::string dir = m_pRoot->m_CentralDir;
    TavFilenameRelToAbs(dir);
    // No central directory: no log (never one in whatever the current
    // directory is); a drive-letter path is never opened.
    if (dir.empty())
        return;
    MakeValidPath(dir);
    CTavApp* app = TavGetApp();
    std::string user = app != nullptr ? app->GetUserName() : std::string("UNKNOWN");
    std::string path = dir + LogFileBaseName(user) + ".log";
    std::FILE* file = TavIsDriveLetterPath(path) ? nullptr : std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        TavAppendMessage(TavFormat("Cannot open user profile '%s' for logging", path.c_str()));
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so it is made an empty string before fprintf reads it.
    if (std::strftime(stamp, sizeof stamp, "[%A, %B %d, %Y - %H:%M:%S]", &local) == 0)
        stamp[0] = '\0';
    std::fprintf(file, "%s %s\n", text.c_str(), stamp);
    std::fclose(file);
}

// ------------------------------------------------------------ project commands

void CProjectDoc::OnProjectSettings()
{
    if (m_pRoot != nullptr && m_pRoot->EditProperties() == TAV_SUCCESS)
        SetModifiedFlag();
}

int CProjectDoc::FindResource(const std::string& text)
{
    if (IsCompiling() || IsDocumentLocked() || m_pRoot == nullptr)
        return -1;
    // Stored before the search starts, so OnEditFind, which reads the same key, repeats this text
    // even after an interrupted search.
    DObGetProfile().WriteString("ResourceFinder", "FindString", text);
    TavAppendMessage(TavFormat("Searching for \"%s\"...\n", text.c_str()));
    CProgress progress;
    progress.SetTitle("Searching...");
    std::string searched = text;
    int found = 0;
    try {
        found = m_pRoot->Find(progress, searched);
    } catch (CProgressException&) {
        TavAppendMessage("...interrupted.\n");
        return 0;
    }
    TavAppendMessage(found == 1 ? "...found it (the resource is selected in the tree).\n" : "...not found.\n");
    return found == 1 ? 1 : 0;
}

void CProjectDoc::OnEditFind()
{
    if (IsCompiling() || IsDocumentLocked() || m_pRoot == nullptr)
        return;
    // The find dialog: the last text from the profile, changed by the user.
    std::string text = DObGetProfile().GetString("ResourceFinder", "FindString", "");
    FindResource(text);
}

void CProjectDoc::OnProjectDoubles()
{
    if (IsCompiling() || m_pRoot == nullptr)
        return;
    m_pRoot->CheckForDoubles();
}

void CProjectDoc::OnVerbosity()
{
    if (m_pRoot == nullptr)
        return;
    // The switch is also the request for a form: the next save converts the
    // file to the verbose form, or back to the compact one. Opening a file
    // leaves the switch off and the file in the form it has.
    m_pRoot->SetVerbose(m_pRoot->GetVerbose() ? 0 : 1);
    // With a compact file and the switch off, the first call requests the verbose form and marks
    // the project modified. A second call requests compact again, and the project stays marked.
    // With a verbose file just opened, the first call only turns the switch on, because the forms
    // already agree.
    const TavFileForm form = m_pRoot->GetVerbose() ? TavFileForm::verbose : TavFileForm::compact;
    if (m_pRoot->GetFileForm() != form) {
        m_pRoot->SetFileForm(form);
        SetModifiedFlag();
    }
}

// The compiling flag is both the claim and the stop signal. If OnProjectStop clears it during the
// scan or the writing, the test at the end reports an interruption and returns 1, even when
// WriteResourceHeaders succeeded.
int CProjectDoc::GenerateHeaders()
{
    if (IsCompiling() || m_pRoot == nullptr)
        return 1;
    SetCompiling(1);
    TavSetMessage("Scanning all resources...\n");
    m_pRoot->RescanAllResources();
    TavAppendMessage("Writing resource headers...\n");
    enumOK written = m_pRoot->WriteResourceHeaders();
    if (IsCompiling()) {
        SetCompiling(0);
        TavAppendMessage("...done.\n");
    } else {
        TavAppendMessage("...interrupted.\n");
        return 1;
    }
    return written == TAV_SUCCESS ? 0 : 1;
}

// ------------------------------------------------------------ build host

bool CProjectDoc::IsVerbose() const
{
    return m_pRoot != nullptr && m_pRoot->GetVerbose() != 0;
}

// Without an application object the answer is false. IsUserAdmin follows the same rule, so a
// missing application never grants administrator rights.
bool CProjectDoc::IsMultithreaded() const
{
    CTavApp* app = TavGetApp();
    return app != nullptr && app->IsMultithreaded() != 0;
}

bool CProjectDoc::IsUserAdmin() const
{
    CTavApp* app = TavGetApp();
    return app != nullptr && app->IsAdmin() != 0;
}
