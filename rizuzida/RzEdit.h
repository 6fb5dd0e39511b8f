// What the editing commands share: one edit of a project under its lock,
// saved only when the edit succeeded, and the settings of an object as the
// fields of its property pages.
#pragma once

#include "Edits/ObjectSettings.h"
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

// The object's property pages and one setting of them (Edits/ObjectSettings.h).
using RzObjectSheet = CTavObjectSheet;
inline bool RzSetObjectValue(CDOb* object, const std::string& key, const std::string& value, std::string* error)
{
    return TavSetObjectValue(object, key, value, error);
}
