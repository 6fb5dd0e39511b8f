// rizuzida headers, check and find: the project commands that read the tree.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/ProjectDoc.h"
#include "RzProject.h"
#include "TavFileLock.h"

#include <cstdio>

namespace {

int RunHeaders(RzContext& context, std::vector<std::string>& args);
int RunCheck(RzContext& context, std::vector<std::string>& args);
int RunFind(RzContext& context, std::vector<std::string>& args);

const RzCommand kHeaders = {"headers", "write the project's resource header files",
                            "Usage: rizuzida headers PROJECT.pro\n\n"
                            "Writes \"resource.h\" and one header per resource type into the project's\n"
                            "header directory (HeaderDir), defining every ID name as its ID.\n",
                            &RunHeaders};
const RzCommand kCheck = {"check", "check a project for doubly used IDs and ID names",
                          "Usage: rizuzida check PROJECT.pro\n\n"
                          "Lists the resources that share an ID or an ID name.\n",
                          &RunCheck};
const RzCommand kFind = {"find", "find a resource by name, ID name, ID or file",
                         "Usage: rizuzida find PROJECT.pro TEXT\n\n"
                         "Looks for the first file object whose source path, ID name, name or binary\n"
                         "matches TEXT ('*' ends a match, '?' matches any character) or whose ID is\n"
                         "the number TEXT begins with, and prints it. Exit status 1 when none matches.\n",
                         &RunFind};
const RzCommandRegistrar headers(kHeaders);
const RzCommandRegistrar check(kCheck);
const RzCommandRegistrar find(kFind);

int RunHeaders(RzContext& context, std::vector<std::string>& args)
{
    if (int status = RzExpectArgs(kHeaders, args, "PROJECT.pro"))
        return status;
    // The build writes the same files.
    CTavFileLock projectLock;
    std::string error;
    if (!projectLock.Acquire(args[0], "used", &error))
        return RzFail(error);
    RzSession session(context);
    if (int status = session.Open(args[0]))
        return status;
    // Without a header directory the files would land wherever the command
    // happens to run.
    if (session.Root()->m_HeaderDir.empty())
        return RzFail("the project's header directory is not set (rizuzida set " + args[0] + " HeaderDir DIR)");
    if (session.Doc()->GenerateHeaders() != 0)
        return RzFail("the headers were not written");
    return RZ_EXIT_OK;
}

int RunCheck(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    if (int status = session.Open(kCheck, args))
        return status;
    session.Doc()->OnProjectDoubles();
    return RZ_EXIT_OK;
}

// The command line's tree view: it only remembers the selection.
class CSelectionView : public CProjectView {
public:
    void InsertObject(CDOb*) override {}
    void RemoveObject(CDOb*) override {}
    void UpdateObject(CDOb*) override {}
    void SelectObject(CDOb* object) override { m_pSelected = object; }
    CDOb* m_pSelected = nullptr;
};

int RunFind(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    if (int status = session.Open(kFind, args, "PROJECT.pro TEXT"))
        return status;
    CSelectionView view;
    session.Doc()->AddView(&view);
    int found = session.Doc()->FindResource(args[1]);
    session.Doc()->RemoveView(&view);
    if (found != 1 || view.m_pSelected == nullptr)
        return RZ_EXIT_FAILED;
    CDOb* object = view.m_pSelected;
    auto* file = dynamic_cast<CDObFile*>(object);
    std::printf("%s %u %s %s\n", RzObjectPath(object).c_str(), object->GetID(), object->GetIDName().c_str(),
                file != nullptr ? file->GetPath().c_str() : "");
    return RZ_EXIT_OK;
}

}  // namespace
