// rizuzida show PROJECT.pro: the project tree.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/ProjectDoc.h"
#include "RzProject.h"

#include <cstdio>

namespace {

int RunShow(RzContext& context, std::vector<std::string>& args);

const RzCommand kShow = {"show", "print a project's tree",
                         "Usage: rizuzida show PROJECT.pro\n\n"
                         "Prints the project's settings and its tree, one object a line:\n"
                         "the kind, the name, the ID and ID name, and for files the source path,\n"
                         "the archive the resource goes into and whether it is compressed (both\n"
                         "as inherited from the folders and groups above).\n",
                         &RunShow};
const RzCommandRegistrar registrar(kShow);

void PrintNode(CDOb* node, int level)
{
    std::string indent(static_cast<size_t>(level) * 2, ' ');
    if (node->IsRoot()) {
        std::printf("%sRoot '%s'\n", indent.c_str(), node->GetName().c_str());
    } else if (node->IsFile()) {
        auto* file = static_cast<CDObFile*>(node);
        CDObInfo* info = node->GetInfo();
        int archive = info != nullptr ? info->GetActiveArchiveIndex(node) : -1;
        int compression = info != nullptr ? info->GetActiveCompression(node) : -1;
        std::printf("%sFile '%s' %u %s path=%s archive=%d compression=%d\n", indent.c_str(), node->GetName().c_str(),
                    node->GetID(), node->GetIDName().c_str(), file->GetPath().empty() ? "-" : file->GetPath().c_str(),
                    archive, compression);
    } else {
        std::printf("%s%s '%s' %s%s\n", indent.c_str(), node->GetBaseTypeName(), node->GetName().c_str(),
                    node->IsGroup() ? node->GetFileTypeName().c_str() : "",
                    node->GetIDName().empty() ? "" : (" " + node->GetIDName()).c_str());
    }
    for (CDOb* child : node->GetChildList())
        PrintNode(child, level + 1);
}

int RunShow(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    if (int status = session.Open(kShow, args))
        return status;
    CDObRoot* root = session.Root();
    std::printf("Project file: %s\n", args[0].c_str());
    for (int i = 0; i < CDObRoot::sourceDirCount; ++i)
        if (!root->m_SourceDir[i].empty())
            std::printf("SourceDir%d: %s\n", i + 1, root->m_SourceDir[i].c_str());
    std::printf("BuildDir: %s\nTargetDir: %s\nHeaderDir: %s\nCentralDir: %s\n", root->m_BuildDir.c_str(),
                root->m_TargetDir.c_str(), root->m_HeaderDir.c_str(), root->m_CentralDir.c_str());
    for (int i = 0; i < CDObRoot::archiveCount; ++i)
        if (!root->m_Archives[i].m_Name.empty())
            std::printf("Archive %d: %s\n", i + 1, root->m_Archives[i].m_Name.c_str());
    std::printf("StartupID: %u\n\n", root->GetStartupID());
    PrintNode(root, 0);
    return RZ_EXIT_OK;
}

}  // namespace
