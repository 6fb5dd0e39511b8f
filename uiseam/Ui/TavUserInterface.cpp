#include "TavUserInterface.h"

#include "TavTerminalUi.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

CTavUserInterface* g_pUserInterface = nullptr;

std::mutex g_AsyncLock;
// The queue: texts, and places reserved for texts still to come. A vector,
// not a deque: the drain runs between every two objects of a build walk, and
// an empty vector is made and swapped without allocating.
struct CAsyncItem {
    int m_Place;  // -1 for a text queued as it is
    bool m_Filled;
    std::string m_Text;
};
std::vector<CAsyncItem> g_AsyncMessages;
int g_NextPlace = 0;
int g_OpenPlaces = 0;
// Places in the queue, open or filled: while there are none the message
// functions leave the queue alone, and queued texts come at the next drain.
std::atomic<int> g_Places{0};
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
    g_AsyncMessages.push_back(CAsyncItem{-1, true, text});
    g_AsyncPending.store(true, std::memory_order_release);
}

int TavReserveAsyncPlace()
{
    std::lock_guard guard(g_AsyncLock);
    const int place = g_NextPlace++;
    g_AsyncMessages.push_back(CAsyncItem{place, false, std::string()});
    ++g_OpenPlaces;
    g_Places.fetch_add(1);
    g_AsyncPending.store(true, std::memory_order_release);
    return place;
}

void TavFillAsyncPlace(int place, const std::string& text)
{
    std::lock_guard guard(g_AsyncLock);
    for (CAsyncItem& item : g_AsyncMessages) {
        if (item.m_Place == place && !item.m_Filled) {
            item.m_Filled = true;
            item.m_Text = text;
            --g_OpenPlaces;
            return;
        }
    }
}

namespace {

// The leading texts whose turn has come, taken out of the queue.
std::vector<std::string> TakeReady()
{
    std::vector<std::string> ready;
    std::lock_guard guard(g_AsyncLock);
    size_t taken = 0;
    while (taken < g_AsyncMessages.size() && g_AsyncMessages[taken].m_Filled) {
        if (g_AsyncMessages[taken].m_Place >= 0)
            g_Places.fetch_sub(1);
        if (!g_AsyncMessages[taken].m_Text.empty())
            ready.push_back(std::move(g_AsyncMessages[taken].m_Text));
        ++taken;
    }
    if (taken == g_AsyncMessages.size()) {
        std::vector<CAsyncItem>().swap(g_AsyncMessages);
        g_AsyncPending.store(false, std::memory_order_relaxed);
    } else if (taken > 0) {
        g_AsyncMessages.erase(g_AsyncMessages.begin(), g_AsyncMessages.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    return ready;
}

}  // namespace

void TavDrainAsyncMessages()
{
    if (!g_AsyncPending.load(std::memory_order_acquire))
        return;
    CTavUserInterface& ui = TavGetUserInterface();
    for (const std::string& text : TakeReady())
        ui.AppendMessage(text);
}

bool TavHoldBehindAsyncPlaces(const std::string& text)
{
    if (g_Places.load() == 0)
        return false;
    TavDrainAsyncMessages();
    std::lock_guard guard(g_AsyncLock);
    if (g_OpenPlaces == 0)
        return false;
    g_AsyncMessages.push_back(CAsyncItem{-1, true, text});
    return true;
}
