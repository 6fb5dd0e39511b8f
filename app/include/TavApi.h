// The service functions through which plug-ins reach the application: the
// message view (TavMessageView.h) and the open project.
#pragma once

#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <string>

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
// Moves the project frame within the main window's client area; 1 when there
// is no project frame.
enumOK TavMoveProjectFrame(const TavRect& rect);
// The text of the status line's first pane; nothing happens without a
// user interface that shows one.
void TavSetStatusBarText(const std::string& text);

// Sound: a WAVE image played asynchronously, never waiting for a sound still
// playing (that answers 1). By resource ID (1 for ID 0 or no resource), from
// a file (1 for a null name) and from a module (a handle of dlopen): the
// WAVE image the module exports as the byte array "TavWave_N" for the number
// N, its RIFF header giving its size; a null module stands for the process's
// own symbols.
enumOK TavPlaySound(unsigned id);
enumOK TavPlaySound(const char* fileName);
enumOK TavPlaySoundRes(unsigned number, void* module);
