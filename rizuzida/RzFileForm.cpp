/*
 * Changes a project's file form through RzEditProject, setting the modified flag only when the
 * form differs, because an unmodified document is not saved.
 */
#include "RzFileForm.h"

#include "ProjView/DObRoot.h"
#include "RzEdit.h"
#include "Tavdoc/ProjectDoc.h"

int RzConvertFileForm(RzContext& context, const std::string& path, TavFileForm form)
{
    return RzEditProject(context, path, [form](RzSession& session) {
        if (session.Root()->GetFileForm() != form) {
            session.Root()->SetFileForm(form);
            session.Doc()->SetModifiedFlag();
        }
        return RZ_EXIT_OK;
    });
}
