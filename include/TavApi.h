// The service functions through which plug-ins and the rest of the tool reach
// the message view and the user-interface thread's event loop.
#pragma once

#include <string>

// Replaces the message view's content.
void TavSetMessage(const std::string& text);
// Appends to the message view (user-interface thread).
void TavAppendMessage(const std::string& text);
// Hands a text to the message view from any thread; it shows up at the next
// TavProcessMessages of the user-interface thread.
void TavAsyncMessage(const std::string& text);
// Lets pending events run and drains the asynchronous messages.
void TavProcessMessages();
