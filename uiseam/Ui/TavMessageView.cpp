/*
 * Passes message text to the installed route first and, when there is none or it returns false, to
 * the current user interface if that stands for the message view. Setting a message drains the
 * asynchronous ones first, while asynchronous text itself is queued until a drain.
 */
#include "TavMessageView.h"

#include "TavUserInterface.h"

#include <atomic>

namespace {

std::atomic<TavMessageRoute> g_Route{nullptr};
thread_local std::string* t_pCapture = nullptr;

bool Routed(TavMessageKind kind, const std::string& text)
{
    TavMessageRoute route = g_Route.load(std::memory_order_acquire);
    return route != nullptr && route(kind, text);
}

}  // namespace

void TavSetMessageRoute(TavMessageRoute route)
{
    g_Route.store(route, std::memory_order_release);
}

void TavSetMessage(const std::string& text)
{
    if (Routed(TavMessageKind::Set, text))
        return;
    CTavUserInterface& ui = TavGetUserInterface();
    if (ui.StandsForMessageView()) {
        TavDrainAsyncMessages();
        ui.SetMessage(text);
    }
}

void TavAppendMessage(const std::string& text)
{
    if (Routed(TavMessageKind::Append, text))
        return;
    CTavUserInterface& ui = TavGetUserInterface();
    if (ui.StandsForMessageView() && !TavHoldBehindAsyncPlaces(text))
        ui.AppendMessage(text);
}

CTavMessageCapture::CTavMessageCapture(std::string& sink) : m_pOuter(t_pCapture)
{
    // Captures nest: the previous sink waits in m_pOuter, so they must end in reverse order, on
    // the thread that began them. The sink must outlive its capture.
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
    if (Routed(TavMessageKind::Async, text))
        return;
    if (TavGetUserInterface().StandsForMessageView())
        TavQueueAsyncMessage(text);
}

void TavProcessMessages()
{
    TavDrainAsyncMessages();
    TavGetUserInterface().ProcessEvents();
}
