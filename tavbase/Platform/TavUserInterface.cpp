#include "TavUserInterface.h"

#include "TavTerminalUi.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

CTavUserInterface* g_pUserInterface = nullptr;

std::mutex g_AsyncLock;
// A vector, not a deque: the drain runs between every two objects of a build
// walk, and an empty vector is made and swapped without allocating.
std::vector<std::string> g_AsyncMessages;
// Set while g_AsyncMessages holds something: a drain with nothing queued (the
// usual case) takes no lock.
std::atomic<bool> g_AsyncPending{false};

}  // namespace

CTavUserInterface& TavGetUserInterface()
{
    if (g_pUserInterface == nullptr) {
        static CTavTerminalUi terminal;
        return terminal;
    }
    return *g_pUserInterface;
}

void TavSetUserInterface(CTavUserInterface* ui)
{
    g_pUserInterface = ui;
}

TavAnswer TavMessageBox(const std::string& text, TavButtons buttons, TavIcon icon, const std::string& caption,
                        std::optional<TavAnswer> safeDefault)
{
    TavQuestion question;
    question.text = text;
    question.caption = caption;
    question.buttons = buttons;
    question.icon = icon;
    if (safeDefault) {
        question.safeDefault = *safeDefault;
    } else {
        switch (buttons) {
        case TavButtons::Ok: question.safeDefault = TavAnswer::Ok; break;
        case TavButtons::OkCancel: question.safeDefault = TavAnswer::Cancel; break;
        case TavButtons::YesNo: question.safeDefault = TavAnswer::No; break;
        case TavButtons::YesNoCancel: question.safeDefault = TavAnswer::Cancel; break;
        }
    }
    return TavGetUserInterface().MessageBox(question);
}

void TavQueueAsyncMessage(const std::string& text)
{
    std::lock_guard guard(g_AsyncLock);
    g_AsyncMessages.push_back(text);
    g_AsyncPending.store(true, std::memory_order_release);
}

void TavDrainAsyncMessages()
{
    if (!g_AsyncPending.load(std::memory_order_acquire))
        return;
    std::vector<std::string> pending;
    {
        std::lock_guard guard(g_AsyncLock);
        pending.swap(g_AsyncMessages);
        g_AsyncPending.store(false, std::memory_order_relaxed);
    }
    CTavUserInterface& ui = TavGetUserInterface();
    for (const std::string& text : pending)
        ui.AppendMessage(text);
}
