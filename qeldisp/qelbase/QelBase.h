// The engine's base services that displays derive from or call: object types
// created by name, the environment settings, the error handler, the kernel's
// exit flag, the output handler that knows every display, views and worlds, the
// blit list of changed rectangles and the interaction events.
#pragma once

#include "ResManag/QelResourceManager.h"
#include "TavRuntimeClass.h"
#include "TavTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QelObject;
class QelDisplay;

// An object type: a name, a parent type and a factory. While the object
// exists its type is registered with the process's run-time class registry,
// so objects are created by type name (TavCreateObject) and checked for their
// kind across libraries.
class QelObjectType {
public:
    QelObjectType(const char* name, const QelObjectType* parent, CTavObject* (*factory)(), const char* sourceFile);
    ~QelObjectType();
    QelObjectType(const QelObjectType&) = delete;
    QelObjectType& operator=(const QelObjectType&) = delete;

    const char* GetName() const { return m_Class.m_lpszClassName; }
    const CTavRuntimeClass* GetClass() const { return &m_Class; }
    const char* GetSourceFile() const { return m_SourceFile; }

    static const QelObjectType& ObjectType();  // the type of QelObject

private:
    CTavRuntimeClass m_Class;
    const char* m_SourceFile;
};

class QelObject : public CTavObject {
public:
    virtual const QelObjectType* GetQelObjectType() const { return &QelObjectType::ObjectType(); }
    virtual enumOK QelCallback(int, void*) { return TAV_SUCCESS; }
    const CTavRuntimeClass* GetRuntimeClass() const override { return GetQelObjectType()->GetClass(); }
    const char* GetTypeName() const { return GetQelObjectType()->GetName(); }
    // A trace line of this object (the debug center's stream at trace level 5 and up).
    void Log(const std::string& text) const;
};

// Named settings ("DISPLAYCOLORS", "GamePath", ...).
class QelEnvironment {
public:
    void Set(const std::string& name, const std::string& value) { m_Values[name] = value; }
    void Remove(const std::string& name) { m_Values.erase(name); }
    int Search(const std::string& name, int defaultValue) const;
    std::string Search(const std::string& name, const char* defaultValue) const;
    // A switch: 1 for "1", "yes", "on" or "true", 0 for other values, the default when unset.
    int SearchSwitch(const std::string& name, int defaultValue) const;

private:
    std::map<std::string, std::string> m_Values;
};

// Receives the engine's error reports and assertion failures. The default
// writes them to standard error; a host or a test installs its own functions.
class QelErrorHandler {
public:
    using ErrorFunction = std::function<int(int source, int level, const std::string& text)>;
    using AssertFunction = std::function<void(const std::string& text)>;
    // Non-zero asks the caller to break into the debugger (never done here).
    int Error(int source, int level, const std::string& text);
    void Assertion(const char* file, int line, const std::string& text);
    void SetErrorFunction(ErrorFunction f) { m_Error = std::move(f); }
    void SetAssertFunction(AssertFunction f) { m_Assert = std::move(f); }

private:
    ErrorFunction m_Error;
    AssertFunction m_Assert;
};

class QelKernel {
public:
    void SetExitFlag(int flag) { m_ExitFlag = flag; }
    int GetExitFlag() const { return m_ExitFlag; }

private:
    int m_ExitFlag = 0;
};

class QelDebugCenter {
public:
    int m_TraceLevel = 0;
};

class QelWorld {
public:
    QelResourceManager* GetResourceManager() const { return m_pResourceManager; }
    QelResourceManager* m_pResourceManager = nullptr;
};

class QelView {
public:
    int m_ID = 0;  // first member: the view's number
    uint32_t m_ColormapID = 0;
    QelWorld* m_pWorld = nullptr;
    int m_UpdateCount = 0;
    void Update() { ++m_UpdateCount; }
};

// The displays of the process. Closing a view ends the engine's main loop.
class QelOutputHandler {
public:
    int GetDisplayCount() const { return static_cast<int>(m_Displays.size()); }
    QelDisplay* GetDisplay(int i) const { return i >= 0 && i < GetDisplayCount() ? m_Displays[size_t(i)] : nullptr; }
    void AddDisplay(QelDisplay* display) { m_Displays.push_back(display); }
    void RemoveDisplay(QelDisplay* display);
    void CloseView(QelView* view);

private:
    std::vector<QelDisplay*> m_Displays;
};

// Rectangles changed since the last copy to the window, in inclusive buffer
// coordinates. More than MAX rectangles, or Fill, make the list full: the
// whole buffer is copied.
struct QelBlitRect {
    int left, top, right, bottom;
    QelBlitRect* pNext;
};

class QelBlitList {
public:
    static constexpr int MAX = 64;
    QelBlitList();
    void Add(int left, int top, int right, int bottom);
    void Fill() { m_Full = true; }
    void Clear();
    bool IsFull() const { return m_Full; }
    QelBlitRect* GetHead() { return m_Count > 0 ? &m_Rects[0] : nullptr; }

private:
    std::vector<QelBlitRect> m_Rects;
    int m_Count = 0;
    bool m_Full = false;
};

enum enumQelInteraction { QEL_EVENT_MOUSEMOVE = 1, QEL_EVENT_BUTTONDOWN, QEL_EVENT_BUTTONUP, QEL_EVENT_KEYDOWN,
                          QEL_EVENT_KEYUP, QEL_EVENT_SYSTEM };

struct QelInteractionEvent {
    int m_Type = 0;
    int m_Arg[3] = {0, 0, 0};
};

// The engine's key codes (enumQelKeyCode).
enum enumQelKeyCode {
    QEL_KEY_UP = 1, QEL_KEY_DOWN, QEL_KEY_LEFT, QEL_KEY_RIGHT, QEL_KEY_PAD7, QEL_KEY_PAD9, QEL_KEY_PAD1, QEL_KEY_PAD3,
    QEL_KEY_PAD5, QEL_KEY_ESCAPE, QEL_KEY_TAB, QEL_KEY_SPACE, QEL_KEY_RETURN, QEL_KEY_INSERT, QEL_KEY_DELETE,
    QEL_KEY_ADD, QEL_KEY_SUBTRACT, QEL_KEY_BACK, QEL_KEY_SHIFT, QEL_KEY_CONTROL, QEL_KEY_ALT, QEL_KEY_F1,
    QEL_KEY_F10 = QEL_KEY_F1 + 9, QEL_KEY_F11, QEL_KEY_F12, QEL_KEY_END = 92,
};

// The engine's globals; a host sets the ones it has (all may be null).
extern QelOutputHandler* global_pOutputHandler;
extern QelKernel* global_pKernel;
extern QelDebugCenter* global_pDebugCenter;
extern QelErrorHandler* global_pErrorHandler;
extern QelEnvironment* global_pEnvironment;
extern void* global_hWinMainInstance;
extern void* global_hWinMainPrevInstance;
extern int global_nWinMainCmdShow;

// "directory/name" with the extension added when the name has none; a new text.
std::string QelMakeValidPathname(const std::string& directory, const std::string& name, const char* extension);

// Copies a resource's bytes out of the resource manager; false when it has none.
bool QelFetchResource(QelResourceManager* manager, uint32_t id, std::vector<uint8_t>* out);

// Reports through the error handler as "file(line) : method - text", or to
// standard error as "method text" when there is none.
void QelReport(int source, int level, const char* file, int line, const char* method, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void QelAssertFailed(const char* file, int line, const char* text);

#define QEL_ASSERT(cond, text)                               \
    do {                                                     \
        if (!(cond))                                         \
            QelAssertFailed(__FILE__, __LINE__, text);       \
    } while (0)
