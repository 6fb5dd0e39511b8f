// An object's settings as the fields of its property pages: what `set` and
// `get` of the command line and the set-key edit go by.
#pragma once

#include "TavUserInterface.h"

#include <string>
#include <vector>

class CDOb;

// The object's property pages, filled as the property sheet fills them.
// Commit() takes the values back as OK does; otherwise the destructor
// cancels.
class CTavObjectSheet {
public:
    explicit CTavObjectSheet(CDOb* object);
    ~CTavObjectSheet();
    CTavObjectSheet(const CTavObjectSheet&) = delete;
    CTavObjectSheet& operator=(const CTavObjectSheet&) = delete;

    std::vector<CTavPageField>& Fields() { return m_Fields; }
    // The field whose key is `key` in any case (null when none).
    CTavPageField* Find(const std::string& key);
    void Commit();

private:
    void Remove(int ok);

    CDOb* m_pObject;
    CTavPropertySheet m_Sheet;
    std::vector<CTavPageField> m_Fields;
    bool m_Removed = false;
};

// Sets one field of an object's pages; false with the page's message.
bool TavSetObjectValue(CDOb* object, const std::string& key, const std::string& value, std::string* error);
// The field's text (false when the object has no such field to read).
bool TavGetObjectValue(CDOb* object, const std::string& key, std::string* value);
