#include "TavApi.h"

#include "TavUserInterface.h"

// The message functions reach the message view through the user-interface
// seam. (They are to do nothing while no project is open; that gate comes with
// the project document.)

void TavSetMessage(const std::string& text)
{
    TavDrainAsyncMessages();
    TavGetUserInterface().SetMessage(text);
}

void TavAppendMessage(const std::string& text)
{
    TavGetUserInterface().AppendMessage(text);
}

void TavAsyncMessage(const std::string& text)
{
    TavQueueAsyncMessage(text);
}

void TavProcessMessages()
{
    TavDrainAsyncMessages();
    TavGetUserInterface().ProcessEvents();
}
