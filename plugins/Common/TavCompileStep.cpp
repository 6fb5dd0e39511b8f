#include "TavCompileStep.h"

#include "Extprog/CommandLine.h"
#include "Extprog/CompileResource.h"
#include "Extprog/FileOps.h"
#include "Extprog/UpToDate.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"

enumOK TavRunCompileStep(CDObFile& file, int rebuild, const CTavCompileStep& step)
{
    const std::string base = file.GetTargetFilename();
    const std::string target = base + ".bin";
    const std::string source = file.GetAbsolutePath();
    // The stamp names the project's folder, so that the project builds in
    // place after it moved.
    const CDObRoot* root = file.GetRoot();
    static const std::string noFolder;
    const std::string& folder = root != nullptr ? root->m_ProjectFolder : noFolder;
    if (!CompileNeeded(rebuild, file.GetName(), target, source, step.m_Depfile, step.m_Inputs, step.m_Settings,
                       folder)) {
        DObRegisterLinkResource(&file);
        return TAV_SUCCESS;
    }
    TavAppendMessage(step.m_Announcement);
    // A source kept where its binary goes would be deleted or overwritten by
    // its own compile.
    if (TavIsSameFile(source, target)) {
        TavAppendMessage(TavFormat("  Error: %s: the source file '%s' is its own binary file - not compiled\n",
                                   file.GetName().c_str(), source.c_str()));
        return TAV_FAILURE;
    }
    const int id = static_cast<int>(file.GetID());
    if (step.m_CopySource) {
        if (CopyWithLinkHeader(source, target, id, file.GetName()) != TAV_SUCCESS)
            return TAV_FAILURE;
        WriteCompileStamp(target, step.m_Settings, folder);
    } else {
        // Both names stand in the command line in quotes.
        for (const std::string& name : {source, base})
            if (name.find('"') != std::string::npos) {
                TavAppendMessage(QuotedNameRefusal(name));
                return TAV_FAILURE;
            }
        const std::string errorFile = base + ".err";
        const std::string line = step.m_CommandLine ? step.m_CommandLine() : std::string();
        // CompileResource has said why (ending with "compilation failed").
        if (CompileResource(step.m_Compiler, line, errorFile, target, id, file.GetName(), folder) != TAV_SUCCESS)
            return TAV_FAILURE;
    }
    DObRegisterLinkResource(&file);
    return TAV_SUCCESS;
}
