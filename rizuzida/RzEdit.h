// What the editing commands share: one edit of a project under its lock,
// saved only when the edit succeeded, and the settings of an object as the
// fields of its property pages.
#pragma once

#include "RzProject.h"
#include "TavUserInterface.h"

#include <functional>
#include <string>
#include <vector>

class CDOb;

// Takes the project's lock ("edited"), opens the project, runs `edit` and,
// when it returned RZ_EXIT_OK and changed the project, saves it (through a
// temporary file and a rename). A failing edit leaves the file as it was.
// `afterSave` runs once the project is saved.
int RzEditProject(RzContext& context, const std::string& path, const std::function<int(RzSession&)>& edit,
                  const std::function<void(RzSession&)>& afterSave = {});

// The object's property pages, filled as the property sheet fills them.
// Commit() takes the values back as OK does; otherwise the destructor
// cancels.
class RzObjectSheet {
public:
    explicit RzObjectSheet(CDOb* object);
    ~RzObjectSheet();
    RzObjectSheet(const RzObjectSheet&) = delete;
    RzObjectSheet& operator=(const RzObjectSheet&) = delete;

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
bool RzSetObjectValue(CDOb* object, const std::string& key, const std::string& value, std::string* error);
