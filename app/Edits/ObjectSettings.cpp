/*
 * Reads and writes one object's settings by key through the fields of its property pages. A sheet
 * collects the fields from the pages the object adds, a caller finds one and calls its `get` or
 * `set`, and the sheet then closes with either Commit or, in the destructor, a cancel.
 */
#include "Edits/ObjectSettings.h"

#include "ProjView/DOb.h"
#include "Tavdoc/ProjectEdit.h"

#include <strings.h>

CTavObjectSheet::CTavObjectSheet(CDOb* object) : m_pObject(object)
{
    m_Sheet.caption = "Properties";
    object->EditPropertiesAddPage(m_Sheet);
    for (CTavPropertyPage* page : m_Sheet.pages)
        for (CTavPageField& field : page->GetFields())
            m_Fields.push_back(std::move(field));
}

CTavObjectSheet::~CTavObjectSheet()
{
    Remove(0);
}

// The first match wins. The pointer is into m_Fields, so it is dead after Commit.
CTavPageField* CTavObjectSheet::Find(const std::string& key)
{
    for (CTavPageField& field : m_Fields)
        if (strcasecmp(field.key.c_str(), key.c_str()) == 0)
            return &field;
    return nullptr;
}

void CTavObjectSheet::Commit()
{
    Remove(1);
}

// Runs once, so the destructor does nothing after a Commit. The pages are deleted last because the
// object still receives them in EditPropertiesRemovePage.
void CTavObjectSheet::Remove(int ok)
{
    if (m_Removed)
        return;
    m_Removed = true;
    m_Fields.clear(); // they point into the pages
    m_pObject->EditPropertiesRemovePage(m_Sheet, ok);
    for (CTavPropertyPage* page : m_Sheet.pages)
        delete page;
    m_Sheet.pages.clear();
}

bool TavSetObjectValue(CDOb* object, const std::string& key, const std::string& value, std::string* error)
{
    CTavObjectSheet sheet(object);
    CTavPageField* field = sheet.Find(key);
    if (field == nullptr) {
        std::string keys;
        for (const CTavPageField& f : sheet.Fields())
            if (f.set)
                keys += (keys.empty() ? "" : " ") + f.key;
        *error = "'" + TavObjectPath(object) + "' has no setting '" + key + "' (it has: " + keys + ")";
        return false;
    }
    if (!field->set) {
        *error = field->key + " is shown only; it cannot be set";
        return false;
    }
    // Returning without Commit leaves the sheet's destructor to cancel.
    if (!field->set(value, error)) {
        *error = field->key + ": " + *error;
        return false;
    }
    sheet.Commit();
    return true;
}

bool TavGetObjectValue(CDOb* object, const std::string& key, std::string* value)
{
    CTavObjectSheet sheet(object);
    CTavPageField* field = sheet.Find(key);
    // Fails for an unknown key and for a field without a reader.
    if (field == nullptr || !field->get)
        return false;
    *value = field->get();
    return true;
}
