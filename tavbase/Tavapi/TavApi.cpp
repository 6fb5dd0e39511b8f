#include "TavApi.h"

#include "ProjView/DOb.h"
#include "QelCommon/QelErrorChannel.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApp/TavApp.h"
#include "TavUserInterface.h"

namespace {

// The open project's message view takes the messages; without an open project
// the message view's own fallback applies.
bool RouteToProject(TavMessageKind kind, const std::string& text)
{
    CProjectDoc* doc = TavGetProjectDoc();
    if (doc == nullptr)
        return false;
    switch (kind) {
    case TavMessageKind::Set:
        doc->TavSetMessage(text);
        break;
    case TavMessageKind::Append:
        // A text appended while a worker's report is still to come waits
        // behind it, so that the view keeps the order of the calls.
        if (!TavHoldBehindAsyncPlaces(text))
            doc->TavAppendMessage(text);
        break;
    case TavMessageKind::Async:
        doc->TavAsyncMessage(text);
        break;
    }
    return true;
}

// The application's ends of the message seams are in place as soon as the
// library is loaded: the engine's error channel reports to the message view.
[[maybe_unused]] const bool g_SeamsInstalled = [] {
    TavSetMessageRoute(&RouteToProject);
    QelSetDefaultErrorSink(&TavAsyncMessage);
    return true;
}();

}  // namespace

CProjectDoc* TavGetProjectDoc()
{
    CTavApp* app = TavGetApp();
    return app != nullptr ? app->GetProject() : nullptr;
}

int TavIsCompiling()
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->IsCompiling() : 0;
}

void* TavGetResource(unsigned id)
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->GetResource(id) : nullptr;
}

void* TavGetResource(unsigned id, enumQelCacheTime cacheTime)
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->GetResource(id, cacheTime) : nullptr;
}

unsigned TavGetIDFromIDName(const std::string& idName)
{
    CDObRoot* root = TavGetApp() != nullptr ? TavGetProjectRoot() : nullptr;
    return root != nullptr ? root->RetrieveResourceID(idName) : 0;
}

const char* TavGetIDNameFromID(unsigned id)
{
    CDObRoot* root = TavGetProjectRoot();
    return root != nullptr ? root->RetrieveResourceName(id) : nullptr;
}

CDOb* TavGetObjectFromID(unsigned id)
{
    CDObRoot* root = TavGetProjectRoot();
    CObjectID* record = root != nullptr ? root->RetrieveResource(id) : nullptr;
    return record != nullptr ? record->m_pObject : nullptr;
}

enumOK TavCompileAndLink(unsigned id)
{
    CProjectDoc* doc = TavGetProjectDoc();
    if (id == 0 || doc == nullptr)
        return TAV_FAILURE;
    CDOb* object = TavGetObjectFromID(id);
    if (object == nullptr)
        return TAV_FAILURE;
    doc->CompileAndLink(object, 1, 1);
    return TAV_SUCCESS;
}

enumOK TavMoveProjectFrame(const TavRect& rect)
{
    return TavGetUserInterface().MoveProjectFrame(rect) ? TAV_SUCCESS : TAV_FAILURE;
}
