/*
 * Carries a document of a project through opening, saving, reloading and closing, and marks its
 * file as in use with a lock file that holds the user's name. DocumentLock keeps operations on the
 * object in this process apart, while DocumentLockFile keeps users apart. A refused lock file
 * makes an opened document read-only, and m_ReadOnly then tells save and close that the lock is
 * not theirs. The content passes through ReadContent and WriteContent, and m_DiskCopy is given the
 * file's bytes only after a read or save has succeeded.
 */
#include "Tavdoc/TavPluginDoc.h"

#include "ProjView/DOb.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavFormat.h"
#include "TavSafeFile.h"
#include "TavUserInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

TAV_IMPLEMENT_DYNAMIC(CTavPluginDoc, CTavObject)

CTavPluginDoc::CTavPluginDoc(bool registerWithProject) : m_Registered(false)
{
    if (registerWithProject) {
        if (CProjectDoc* project = TavGetProjectDoc()) {
            project->DocumentRegister(this);
            // Set only when a project document took the registration, so the destructor takes back
            // nothing that was never made.
            m_Registered = true;
        }
    }
}

CTavPluginDoc::~CTavPluginDoc()
{
    if (m_Registered) {
        // The project document is asked for again, as there may be none left by now; then there is
        // nothing to unregister from.
        if (CProjectDoc* project = TavGetProjectDoc())
            project->DocumentUnRegister(this);
    }
}

// With `wait` zero a lock already marked as held gives 0 at once; otherwise the call blocks until
// the lock is free. A return of 1 means the critical section is held and needs one DocumentUnlock.
int CTavPluginDoc::DocumentLock(int wait)
{
    if (m_Locked.load() != 0 && wait == 0)
        return 0;
    m_CriticalSection.lock();
    m_Locked.store(1);
    return 1;
}

void CTavPluginDoc::DocumentUnlock()
{
    // The flag is cleared while the section is still held. After the unlock another thread could
    // already have set it for itself, and this store would wipe that out.
    m_Locked.store(0);
    m_CriticalSection.unlock();
}

CDOb* CTavPluginDoc::GetResourceObject() const
{
    // ID 0 stands for no resource and is not looked up.
    return m_ResourceID == 0 ? nullptr : TavGetObjectFromID(m_ResourceID);
}

std::string CTavPluginDoc::GetResourceIDName() const
{
    CDOb* object = GetResourceObject();
    return object != nullptr ? object->GetIDName() : std::string();
}

// ---- lock files -------------------------------------------------------------

namespace {

// A lock younger than this is valid.
constexpr long long kLockValidSeconds = 25LL * 60 * 60;

// Reads at most 1024 bytes of the lock file without following a link; false
// when it cannot be opened for reading.
bool ReadLockOwner(const std::string& lockPath, std::string* owner)
{
    // O_NONBLOCK keeps the open from hanging if a named pipe lies under the lock's name.
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // The kind is checked on the open descriptor, so what is tested is what will be read, even if
    // the name is given to another file meanwhile. Directories, pipes and devices are turned down.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[1024];
    size_t total = 0;
    // One read may return less than was asked for, so reading goes on until the buffer is full or
    // nothing more comes. A call interrupted by a signal is repeated.
    while (total < sizeof(buffer)) {
        ssize_t got = ::read(fd, buffer + total, sizeof(buffer) - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    // The bytes are taken as they stand. Owners are compared exactly and WriteLockFile adds no
    // line end, so a name followed by a newline would count as another user.
    owner->assign(buffer, total);
    return true;
}

// Writes the user name into a new temporary file beside the lock and renames
// it over the lock: the lock file never follows a link and is never half
// written. False with the reason.
bool WriteLockFile(const std::string& lockPath, const std::string& user, std::string* error)
{
    const std::filesystem::path target(lockPath);
    // The temporary file must be in the lock's own directory, because a rename cannot cross file
    // systems. A bare "page.fix" has an empty parent, which becomes ".".
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::string temp;
    int fd = CTavSafeFile::CreateTemporary(dir, "." + target.filename().string() + ".", &temp);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // A write may take only part of the data, so `done` moves on by what was accepted and the rest
    // is tried again.
    while (ok && done < user.size()) {
        ssize_t put = ::write(fd, user.data() + done, user.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ok = false;
            *error = std::strerror(errno);
        } else {
            done += static_cast<size_t>(put);
        }
    }
    ::fchmod(fd, 0644);
    // Closing can report a write error that came late, so it is checked before the rename. If a
    // write failed already, its reason is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (ok && std::rename(temp.c_str(), lockPath.c_str()) != 0) {
        ok = false;
        *error = std::strerror(errno);
    }
    // After a successful rename the temporary name is gone, so there is something to delete only
    // on failure.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool LockFileExists(const std::string& lockPath, struct stat* st)
{
    // lstat looks at a link itself, so even a link that points nowhere counts as an existing lock.
    // The caller takes the lock's age from `st`.
    return ::lstat(lockPath.c_str(), st) == 0;
}

// Two spellings of one lock file: the same absolute name, or the same file.
bool IsSameLockFile(const std::string& a, const std::string& b)
{
    return TavIsSameFile(a, b);
}

}  // namespace

std::string CTavPluginDoc::LockFileName(const std::string& path)
{
    if (path.empty())
        return std::string();
    // The extension is replaced, not added to: "dir/page.htm" gives "dir/page.fix". Files that
    // differ only in extension therefore share one lock, which is why saving under a new name
    // compares lock names and not paths.
    std::filesystem::path p(path);
    return (p.parent_path() / p.stem()).string() + ".fix";
}

std::string CTavPluginDoc::CurrentUserName()
{
    // Who owns a lock is decided by comparing this string with the lock file's text, so a changed
    // user name makes earlier locks look like someone else's.
    if (CTavApp* app = TavGetApp())
        return app->GetUserName();
    return TavHeadlessUserName();
}

std::string CTavPluginDoc::LockFileOwner(const std::string& path)
{
    std::string owner;
    const std::string lock = LockFileName(path);
    // An empty result covers both no lock file and one that cannot be read.
    if (lock.empty() || !ReadLockOwner(lock, &owner))
        return std::string();
    return owner;
}

// TAV_FAILURE means that another user's lock stays in place and the document should not be
// written. An empty path needs no lock and succeeds.
enumOK CTavPluginDoc::DocumentLockFile(const std::string& path)
{
    if (path.empty())
        return TAV_SUCCESS;
    const std::string lock = LockFileName(path);
    const std::string user = CurrentUserName();
    struct stat st {};
    if (LockFileExists(lock, &st)) {
        std::string owner;
        // A lock whose owner cannot be read stops nobody: it is reported and then replaced below.
        if (!ReadLockOwner(lock, &owner)) {
            TavAppendMessage(TavFormat("Lockfile '%s' cannot be opened for reading, creating it.\n", lock.c_str()));
        } else if (owner == user) {
            TavAppendMessage(TavFormat("Lockfile '%s' is already owned by us. Recreating it.\n", lock.c_str()));
        } else {
            // The age runs from the lock's last modification. The limit is 90000 seconds: at 89999
            // the lock is still valid, at 90000 it has expired. A time in the future gives a
            // negative age and counts as valid.
            const long long age = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(st.st_mtime);
            if (age < kLockValidSeconds) {
                TavQuestion question;
                question.caption = "Document Is Locked";
                question.text = TavFormat("The file '%s' is currently locked by user %s, opening it read-only.",
                                          path.c_str(), owner.c_str());
                // "OK" opens read-only, "Override" takes the lock; Escape and
                // the close button mean OK.
                question.buttons = TavButtons::OkCancel;
                question.cancelText = "Override";
                question.icon = TavIcon::Warning;
                question.safeDefault = TavAnswer::Ok;
                // Cancel is the answer of the "Override" button, so any other answer leaves the
                // lock with its owner.
                if (TavGetUserInterface().MessageBox(question) != TavAnswer::Cancel)
                    return TAV_FAILURE;
                TavAppendMessage(
                    TavFormat("Overriding the lock on '%s' held by user %s.\n", lock.c_str(), owner.c_str()));
            } else {
                TavAnswer answer = TavMessageBox(
                    TavFormat("The lock on '%s' held by user '%s' expired. Do you want to become owner of the file?",
                              lock.c_str(), owner.c_str()),
                    TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No);
                if (answer != TavAnswer::Yes) {
                    TavAppendMessage(TavFormat(
                        "Takeover on expired lock-file '%s' was refused. File not locked.\n", lock.c_str()));
                    return TAV_FAILURE;
                }
                TavAppendMessage(
                    TavFormat("Expired lock-file '%s' was taken from user '%s'.\n", lock.c_str(), owner.c_str()));
            }
        }
    }
    // Reached with no lock present, an unreadable one, our own, or one the user chose to take
    // over. If writing fails, the message is the only sign of it and the result is still
    // TAV_SUCCESS.
    std::string error;
    if (!WriteLockFile(lock, user, &error))
        TavAppendMessage(TavFormat("Lockfile '%s' cannot be written: %s\n", lock.c_str(), error.c_str()));
    return TAV_SUCCESS;
}

enumOK CTavPluginDoc::DocumentUnlockFile(const std::string& path)
{
    const std::string lock = LockFileName(path);
    struct stat st {};
    // A missing lock file is a failure without a message, unlike the cases below, which tell the
    // user.
    if (lock.empty() || !LockFileExists(lock, &st))
        return TAV_FAILURE;
    std::string owner;
    if (!ReadLockOwner(lock, &owner)) {
        TavMessageBox(TavFormat("Lockfile '%s' cannot be opened for reading, cannot unlock it!", lock.c_str()),
                      TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    // The owner is read afresh because another user may have overridden the lock since it was
    // taken; their lock must not be deleted.
    if (owner != CurrentUserName()) {
        TavMessageBox(TavFormat("The lock on '%s' is held by user %s. Cannot unlock it!", path.c_str(), owner.c_str()),
                      TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    if (::unlink(lock.c_str()) != 0) {
        TavMessageBox(TavFormat("Cannot delete lock-file '%s'!", lock.c_str()), TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

// ---- open, save, close --------------------------------------------------------

namespace {

// Reads the open file whole into *bytes and rewinds it, so that the content
// reader sees the bytes kept as the file's.
bool ReadWholeAndRewind(std::FILE* file, std::string* bytes, std::string* error)
{
    bytes->clear();
    char buffer[65536];
    size_t got = 0;
    // A count of zero means either the end of the file or an error, and ferror below tells them
    // apart.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes->append(buffer, got);
    if (std::ferror(file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // rewind also clears the end-of-file state left by the loop, so the content reader starts
    // afresh at the first byte.
    std::rewind(file);
    return true;
}

}  // namespace

// This version reads nothing and succeeds, so a document without content of its own can still be
// opened.
bool CTavPluginDoc::ReadContent(std::FILE* /*file*/, std::string* /*error*/)
{
    return true;
}

bool CTavPluginDoc::WriteContent(std::FILE* /*file*/, std::string* /*error*/)
{
    return true;
}

bool CTavPluginDoc::OnOpenDocument(const std::string& path)
{
    // A busy document is refused, not waited for. Past this test the lock is held, so every path
    // must come down to the DocumentUnlock near the end; that is why failures set `ok` and do not
    // return.
    if (IsDocumentLocked() != 0 || DocumentLock(0) == 0) {
        TavMessageBox("The document is currently performing another \r\noperation and cannot be opened. Please wait "
                      "for the \r\noperation to finish and retry.",
                      TavButtons::Ok, TavIcon::Error);
        return false;
    }
    bool ok = false;
    if (TavGetProjectDoc() == nullptr) {
        TavMessageBox("Editing is possible only from a project file", TavButtons::Ok, TavIcon::Error);
    } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::string error, bytes;
        // The content is read only if the raw bytes could be read, and the two steps share
        // `error`, so the message gives the reason of the one that failed.
        ok = ReadWholeAndRewind(file, &bytes, &error) && ReadContent(file, &error);
        std::fclose(file);
        if (ok)
            m_DiskCopy.Keep(std::move(bytes));
        if (!ok)
            TavMessageBox(TavFormat("Cannot read '%s': %s", path.c_str(), error.c_str()), TavButtons::Ok,
                          TavIcon::Error);
    } else {
        TavMessageBox(TavFormat("Cannot open '%s': %s", path.c_str(), std::strerror(errno)), TavButtons::Ok,
                      TavIcon::Error);
    }
    if (ok) {
        // The lock file is asked for only after the content has been read, so a failed open leaves
        // no lock behind. A refused lock does not fail the open; it makes the document read-only.
        m_ReadOnly = DocumentLockFile(path) == TAV_SUCCESS ? 0 : 1;
        m_PathName = path;
        m_Modified = 0;
        UpdateAllViews();
    }
    DocumentUnlock();
    return ok;
}

bool CTavPluginDoc::OnSaveDocument(const std::string& path)
{
    if (path != m_PathName) {
        // Going from "a/page.htm" to "a/page.txt" keeps the lock "a/page.fix". A writable document
        // holds it already and must neither take it again nor release it.
        const bool sameLock = !m_PathName.empty() && IsSameLockFile(LockFileName(path), LockFileName(m_PathName));
        // A read-only document does not hold even a shared lock, so it has to ask for it in both
        // cases.
        if (!sameLock || m_ReadOnly != 0) {
            if (DocumentLockFile(path) != TAV_SUCCESS) {
                TavMessageBox("The file is currently locked by someone else.Use a different filename to save your "
                              "changes.",
                              TavButtons::Ok, TavIcon::Error);
                return false;
            }
        }
        // A read-only document had no lock on its old file, so there is none to release; it
        // becomes writable under the new name. Otherwise the old lock is given up, provided that
        // it is a different one.
        if (m_ReadOnly != 0) {
            m_ReadOnly = 0;
            UpdateAllViews();
        } else if (!sameLock && !m_PathName.empty()) {
            DocumentUnlockFile(m_PathName);
        }
    } else if (m_ReadOnly != 0) {
        TavMessageBox("The file is currently locked by someone else.Use 'Save As..' to save your changes.",
                      TavButtons::Ok, TavIcon::Error);
        return false;
    }
    if (DocumentLock(0) == 0) {
        TavMessageBox("The document is currently performing another \r\noperation and cannot be saved. Please wait "
                      "for the \r\noperation to finish and retry.",
                      TavButtons::Ok, TavIcon::Error);
        return false;
    }
    // The bytes are made in memory first: what is kept as the file's
    // content is what this save wrote, never what a read after it found
    // (another program may have written in between).
    std::string error, written;
    // `ok` carries the result from step to step, so the target is opened only once the whole
    // content has been made. A content writer that fails leaves the file on disk untouched.
    bool ok = WriteToMemory(&written, &error);
    CTavSafeFile out(path);
    if (ok)
        ok = out.Open(&error);
    if (ok && !written.empty() && std::fwrite(written.data(), 1, written.size(), out.File()) != written.size()) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok)
        ok = out.Commit(&error);
    // The lock is released before any message is shown, so the document is not held while the user
    // reads it.
    DocumentUnlock();
    if (!ok) {
        TavMessageBox(TavFormat("Cannot save '%s': %s", path.c_str(), error.c_str()), TavButtons::Ok, TavIcon::Error);
        return false;
    }
    // The path, the modified mark and the disk copy change only after the commit, so a failed save
    // leaves them as they were.
    m_PathName = path;
    m_Modified = 0;
    m_DiskCopy.Keep(std::move(written));
    return true;
}

// `bytes` is assigned only on success. `error` must not be null, as the failures here write to it
// without a test.
bool CTavPluginDoc::WriteToMemory(std::string* bytes, std::string* error)
{
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* memory = ::open_memstream(&buffer, &size);
    if (memory == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = WriteContent(memory, error);
    // The stream must be closed before `buffer` and `size` are used, since open_memstream brings
    // them up to date only on a flush or close. A failed close counts only if the content was
    // written without error.
    if (std::fclose(memory) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (ok)
        bytes->assign(buffer, size);
    // The buffer made by the stream belongs to this function and is freed on failure as well.
    std::free(buffer);
    return ok;
}

// Reads the document's own file again and clears the modified mark. The lock file and m_ReadOnly
// stay as they are, and failures go back through `error`, which must not be null, instead of being
// shown.
bool CTavPluginDoc::ReloadFromDisk(std::string* error)
{
    if (m_PathName.empty()) {
        *error = "the document has no file";
        return false;
    }
    if (IsDocumentLocked() != 0 || DocumentLock(0) == 0) {
        *error = "the document is busy";
        return false;
    }
    bool ok = false;
    if (std::FILE* file = std::fopen(m_PathName.c_str(), "rb")) {
        std::string bytes;
        ok = ReadWholeAndRewind(file, &bytes, error) && ReadContent(file, error);
        std::fclose(file);
        if (ok) {
            m_DiskCopy.Keep(std::move(bytes));
            m_Modified = 0;
        }
    } else {
        *error = std::strerror(errno);
    }
    DocumentUnlock();
    // The views are told only after the lock is released, and only when new content was read.
    if (ok)
        UpdateAllViews();
    return ok;
}

void CTavPluginDoc::OnCloseDocument()
{
    // A read-only document leaves the lock alone because another user holds it, and one without a
    // path has no lock file.
    if (m_ReadOnly == 0 && !m_PathName.empty())
        DocumentUnlockFile(m_PathName);
}

bool CTavPluginDoc::CanCloseNow()
{
    // Only answers whether closing is possible now; it neither waits for the running operation nor
    // closes anything.
    if (IsDocumentLocked() == 0)
        return true;
    TavMessageBox("The document is currently performing a critical operation and cannot safely be closed. Please "
                  "wait until the operation has finished and try again.",
                  TavButtons::Ok, TavIcon::Warning);
    return false;
}
