// The form of a project file on the command line: `new` chooses it, `set
// PROJECT.pro --verbose|--compact` converts a file, every other edit keeps
// the form the file has.
#pragma once

#include "ProjView/FileForm.h"
#include "RzProject.h"

#include <string>

// Rewrites the project file in `form` under the project's lock; a file in
// that form already is left as it is.
int RzConvertFileForm(RzContext& context, const std::string& path, TavFileForm form);
