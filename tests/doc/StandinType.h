// A resource type for the document and command tests: text files ("txt")
// compiled by the stand-in compiler, which the project names as its script
// compiler ("LexbakeExecutable", with "LexbakeCommandArgs" in front of the
// source and the target). Built into the tests and, as "standin.tav", into a
// plug-in for the command-line tests.
#pragma once

#include "Extprog/CompileResource.h"
#include "Extprog/FileOps.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "TavFormat.h"
#include "TavResType.h"

class CDObFileStandin : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileStandin)

public:
    enumOK Compile(CCompileInfo& info) override
    {
        if (CDObFile::Compile(info) != TAV_SUCCESS)
            return TAV_FAILURE;
        std::string source = GetAbsolutePath();
        std::string binary = GetBinaryFilename();
        CDObRoot* root = GetRoot();
        root->RegisterLinkResource(this);
        if (!info.IsRebuild() && IsFirstFileNewer(binary, source) == 1)
            return TAV_SUCCESS;
        std::string line = TavFormat("%s %s --source \"%s\" \"%s\"", root->m_LexbakeExecutable.c_str(),
                                     root->m_LexbakeCommandArgs.c_str(), source.c_str(), binary.c_str());
        return CompileResource(root->m_LexbakeExecutable, line, GetTargetFilename() + ".err", binary,
                               static_cast<int>(GetID()), GetIDName());
    }
    void RescanAllResources() override
    {
        CDObFile::RescanAllResources();
        GetRoot()->RegisterLinkResource(this);
    }
};

inline TavPluginInfo StandinPluginInfo()
{
    TavPluginInfo info{};
    info.m_pResTypeName = "Standin";
    info.m_pFileClass = TAV_RUNTIME_CLASS(CDObFileStandin);
    info.m_pFileExtension = "txt";
    info.m_pFileFilter = "Text files (*.txt)|*.txt|All files (*.*)|*.*||";
    return info;
}
