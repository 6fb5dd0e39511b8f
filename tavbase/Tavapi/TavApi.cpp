#include "TavApi.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/ProjectDoc.h"
#include "TavApp/TavApp.h"
#include "TavUserInterface.h"

// The message functions go to the open project's message view and do nothing
// while no project is open, unless the user interface stands for an open
// message view (tests of single subsystems).

void TavSetMessage(const std::string& text)
{
    if (CProjectDoc* doc = TavGetProjectDoc()) {
        doc->TavSetMessage(text);
        return;
    }
    CTavUserInterface& ui = TavGetUserInterface();
    if (ui.StandsForMessageView()) {
        TavDrainAsyncMessages();
        ui.SetMessage(text);
    }
}

// A text appended while a worker's report is still to come waits behind it
// (TavHoldBehindAsyncPlaces), so that the view keeps the order of the calls.
void TavAppendMessage(const std::string& text)
{
    if (CProjectDoc* doc = TavGetProjectDoc()) {
        if (!TavHoldBehindAsyncPlaces(text))
            doc->TavAppendMessage(text);
        return;
    }
    CTavUserInterface& ui = TavGetUserInterface();
    if (ui.StandsForMessageView() && !TavHoldBehindAsyncPlaces(text))
        ui.AppendMessage(text);
}

namespace {
thread_local std::string* t_pCapture = nullptr;
}  // namespace

CTavMessageCapture::CTavMessageCapture(std::string& sink) : m_pOuter(t_pCapture)
{
    t_pCapture = &sink;
}

CTavMessageCapture::~CTavMessageCapture()
{
    t_pCapture = m_pOuter;
}

void TavAsyncMessage(const std::string& text)
{
    if (t_pCapture != nullptr) {
        t_pCapture->append(text);
        return;
    }
    if (CProjectDoc* doc = TavGetProjectDoc()) {
        doc->TavAsyncMessage(text);
        return;
    }
    if (TavGetUserInterface().StandsForMessageView())
        TavQueueAsyncMessage(text);
}

void TavProcessMessages()
{
    TavDrainAsyncMessages();
    TavGetUserInterface().ProcessEvents();
}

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
