// The message view as every layer of the tool reaches it. The application
// installs a route to the open project's message view at start-up; while the
// route declines (no project open) or none is installed, the texts go to the
// user interface when it stands for an open message view (tests of single
// subsystems) and nowhere otherwise.
#pragma once

#include <string>

enum class TavMessageKind { Set, Append, Async };
// Answers true when it delivered the text. Any thread may call it for Async.
using TavMessageRoute = bool (*)(TavMessageKind kind, const std::string& text);
// Null removes the route.
void TavSetMessageRoute(TavMessageRoute route);

// Replaces the message view's content.
void TavSetMessage(const std::string& text);
// Appends to the message view (user-interface thread).
void TavAppendMessage(const std::string& text);
// Hands a text to the message view from any thread; it shows up at the next
// TavProcessMessages of the user-interface thread.
void TavAsyncMessage(const std::string& text);
// While one lives, the TavAsyncMessage texts of its thread are collected into
// `sink` instead of being queued: a compile job gathers its report so that it
// shows under its resource's line however the jobs run.
class CTavMessageCapture {
public:
    explicit CTavMessageCapture(std::string& sink);
    ~CTavMessageCapture();
    CTavMessageCapture(const CTavMessageCapture&) = delete;
    CTavMessageCapture& operator=(const CTavMessageCapture&) = delete;

private:
    std::string* m_pOuter;
};
// Lets pending events run and drains the asynchronous messages.
void TavProcessMessages();
