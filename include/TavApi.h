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

// The open project (all of these answer null, 0 or failure while none is open).
#include "TavTypes.h"

#include <cstdint>

class CDOb;
class CProjectDoc;
enum enumQelCacheTime : uint32_t;

CProjectDoc* TavGetProjectDoc();
// The project document's compiling flag.
int TavIsCompiling();
// The resource from the project's resource manager (keep time 32768 ms).
void* TavGetResource(unsigned id);
void* TavGetResource(unsigned id, enumQelCacheTime cacheTime);
unsigned TavGetIDFromIDName(const std::string& idName);
// Null when no object has the ID.
const char* TavGetIDNameFromID(unsigned id);
CDOb* TavGetObjectFromID(unsigned id);
// Compiles and links the object with the ID, both rebuilding; 1 for ID 0, an
// unknown ID or no project.
enumOK TavCompileAndLink(unsigned id);
