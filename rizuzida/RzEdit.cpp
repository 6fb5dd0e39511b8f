/*
 * Runs one edit of a project as a fixed sequence of lock, open, edit, save and follow-up, leaving
 * at the first step that fails.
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
    // Declared before the session, so it is destroyed after it and the lock outlasts the closing
    // of the project.
    CTavFileLock lock;
    if (!lock.Acquire(path, "edited", &error))
        return RzFail(error);
    RzSession session(context);
    if (int status = session.Open(path))
        return status;
    if (int status = edit(session))
        return status;
    if (session.Doc()->IsModified())
        if (int status = session.Save())
            return status;
    if (afterSave)
        afterSave(session);
    return RZ_EXIT_OK;
}

