/*
 * Runs an edit on a project under its file lock, and changes an object's settings through its
 * property pages. The sheet collects the fields of all pages into one list for lookup by key. It
 * gives the pages back exactly once, either accepted by Commit() or cancelled by the destructor.
 */
#include "RzEdit.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavFileLock.h"

#include <strings.h>

int RzEditProject(RzContext& context, const std::string& path, const std::function<int(RzSession&)>& edit,
                  const std::function<void(RzSession&)>& afterSave)
{
    std::string error;
    // Declared before the session, so it is destroyed after it: the lock is released only once the
    // project is closed.
    CTavFileLock lock;
    if (!lock.Acquire(path, "edited", &error))
        return RzFail(error);
    RzSession session(context);
    if (int status = session.Open(path))
        return status;
    if (int status = edit(session))
        return status;
    // An edit that changed nothing skips the write, but `afterSave` still runs.
    if (session.Doc()->IsModified())
        if (int status = session.Save())
            return status;
    if (afterSave)
        afterSave(session);
    return RZ_EXIT_OK;
}

RzObjectSheet::RzObjectSheet(CDOb* object) : m_pObject(object)
{
    m_Sheet.caption = "Properties";
    object->EditPropertiesAddPage(m_Sheet);
    for (CTavPropertyPage* page : m_Sheet.pages)
        for (CTavPageField& field : page->GetFields())
            m_Fields.push_back(std::move(field));
}

RzObjectSheet::~RzObjectSheet()
{
    Remove(0);
}

CTavPageField* RzObjectSheet::Find(const std::string& key)
{
    for (CTavPageField& field : m_Fields)
        if (strcasecmp(field.key.c_str(), key.c_str()) == 0)
            return &field;
    return nullptr;
}

void RzObjectSheet::Commit()
{
    Remove(1);
}

void RzObjectSheet::Remove(int ok)
{
    if (m_Removed)
        return;
    // Set before the pages are taken down, so the destructor's Remove(0) does nothing after a
    // Commit() and cannot cancel accepted values or delete the pages twice.
    m_Removed = true;
    m_Fields.clear(); // they point into the pages
    m_pObject->EditPropertiesRemovePage(m_Sheet, ok);
    for (CTavPropertyPage* page : m_Sheet.pages)
        delete page;
    m_Sheet.pages.clear();
}

bool RzSetObjectValue(CDOb* object, const std::string& key, const std::string& value, std::string* error)
{
    // Each early return below leaves without Commit(), so the sheet's destructor cancels the
    // pages.
    RzObjectSheet sheet(object);
    CTavPageField* field = sheet.Find(key);
    if (field == nullptr) {
        std::string keys;
        for (const CTavPageField& f : sheet.Fields())
            if (f.set)
                keys += (keys.empty() ? "" : " ") + f.key;
        *error = "'" + RzObjectPath(object) + "' has no setting '" + key + "' (it has: " + keys + ")";
        return false;
    }
    if (!field->set) {
        *error = field->key + " is shown only; it cannot be set";
        return false;
    }
    if (!field->set(value, error)) {
        *error = field->key + ": " + *error;
        return false;
    }
    sheet.Commit();
    return true;
}
