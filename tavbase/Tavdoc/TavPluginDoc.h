// The document base of the tool's editors and of the project document: a
// path and a modified flag, the in-process document lock that marks the
// document busy while a critical operation (opening, saving, compiling) runs,
// and the binding of an editor document to the design object it edits.
//
// The user-interface side (frames, the lock file next to the document's file
// and its dialogs) is not part of this class yet.
#pragma once

#include "TavRuntimeClass.h"

#include <atomic>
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

protected:
    int m_ReadOnly = 0;
    unsigned m_ResourceID = 0;
    std::string m_PathName;
    int m_Modified = 0;

private:
    bool m_Registered;
    std::recursive_mutex m_CriticalSection;
    std::atomic<int> m_Locked{0};
};
