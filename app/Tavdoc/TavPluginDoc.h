// The document base of the tool's editors and of the project document: a
// path and a modified flag, the in-process document lock that marks the
// document busy while a critical operation (opening, saving, compiling) runs,
// and the binding of an editor document to the design object it edits.
//
// An editor document also holds a lock file next to its file ("NAME.fix",
// holding the user's name) that tells other users of a shared project
// directory who edits it; their copy opens read-only.
#pragma once

#include "Tavdoc/DiskCopy.h"
#include "TavRuntimeClass.h"
#include "TavTypes.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

class CDOb;

class CTavPluginDoc : public CTavObject {
    TAV_DECLARE_DYNAMIC(CTavPluginDoc)

public:
    // An editor document registers itself with the open project document
    // (the project document itself passes false).
    explicit CTavPluginDoc(bool registerWithProject = true);
    ~CTavPluginDoc() override;
    CTavPluginDoc(const CTavPluginDoc&) = delete;
    CTavPluginDoc& operator=(const CTavPluginDoc&) = delete;

    // The lock: with wait 0 an already locked document answers 0 at once;
    // otherwise waits for another thread that holds it. Re-entrant for the
    // thread that holds it, like the platform's critical section.
    int DocumentLock(int wait);
    void DocumentUnlock();
    // Read without synchronisation by the user-interface checks: a hint.
    int IsDocumentLocked() const { return m_Locked.load(std::memory_order_relaxed); }

    int IsReadOnly() const { return m_ReadOnly; }
    unsigned GetResourceID() const { return m_ResourceID; }
    void SetResourceID(unsigned id) { m_ResourceID = id; }
    // Null when the ID is 0 or no object of the open project has it.
    CDOb* GetResourceObject() const;
    // "" when the ID is 0 or no object has it.
    std::string GetResourceIDName() const;

    const std::string& GetPathName() const { return m_PathName; }
    void SetPathName(const std::string& path) { m_PathName = path; }
    int IsModified() const { return m_Modified; }
    void SetModifiedFlag(int modified = 1) { m_Modified = modified != 0 ? 1 : 0; }

    // Opening, saving and closing an editor document with its lock file; the
    // texts of refusals go to message boxes, the lock's notes to the message
    // view. The project document has its own.
    bool OnOpenDocument(const std::string& path);
    bool OnSaveDocument(const std::string& path);
    void OnCloseDocument();
    // False (with the question shown) while a critical operation runs.
    bool CanCloseNow();

    // The file's bytes as this document last read or saved them, and the
    // file now against them: another program changed it when it differs.
    const CTavDiskCopy& GetDiskCopy() const { return m_DiskCopy; }
    CTavDiskCopy::State CompareWithDisk(std::string* now = nullptr) const
    {
        return m_DiskCopy.Compare(m_PathName, now);
    }
    // Reads the document's file again, giving up what was changed in
    // memory; false with the reason (the document as it was) when it cannot
    // be read or the document is busy.
    virtual bool ReloadFromDisk(std::string* error);

    // The lock file of a document path: its directory and base name with
    // ".fix"; empty for an empty path.
    static std::string LockFileName(const std::string& path);
    // The owner named in the lock file of `path`; empty when there is none
    // or it cannot be read.
    static std::string LockFileOwner(const std::string& path);
    // The user name written into lock files (the application's user).
    static std::string CurrentUserName();

protected:
    // The document's own content: read from and written to an open file.
    // False with a reason in `error`.
    virtual bool ReadContent(std::FILE* file, std::string* error);
    virtual bool WriteContent(std::FILE* file, std::string* error);
    // Called after the content was read or the read-only flag changed.
    virtual void UpdateAllViews() {}
    // WriteContent's bytes, made in memory.
    bool WriteToMemory(std::string* bytes, std::string* error);

    // 0 success: the lock file of `path` names this user.
    enumOK DocumentLockFile(const std::string& path);
    enumOK DocumentUnlockFile(const std::string& path);

    int m_ReadOnly = 0;
    unsigned m_ResourceID = 0;
    std::string m_PathName;
    int m_Modified = 0;
    CTavDiskCopy m_DiskCopy;

private:
    bool m_Registered;
    std::recursive_mutex m_CriticalSection;
    std::atomic<int> m_Locked{0};
};
