/*
 * Implements the services displays rely on: type registration, settings, error reporting, the
 * display list and the blit list. Reports and failed assertions go to the error handler, where
 * functions installed by the host take precedence over standard error. The global pointers start
 * as null and are tested here before use, so these services also work without a host.
 */
#include "qelbase/QelBase.h"

#include "qelbase/QelDisplay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

QelOutputHandler* global_pOutputHandler = nullptr;
QelKernel* global_pKernel = nullptr;
QelDebugCenter* global_pDebugCenter = nullptr;
QelErrorHandler* global_pErrorHandler = nullptr;
QelEnvironment* global_pEnvironment = nullptr;
void* global_hWinMainInstance = nullptr;
void* global_hWinMainPrevInstance = nullptr;
int global_nWinMainCmdShow = 1;

// A type without a parent is placed directly under CTavObject. The registry is given the address
// of m_Class, so the object must stay where it is until the destructor unregisters it.
QelObjectType::QelObjectType(const char* name, const QelObjectType* parent, CTavObject* (*factory)(),
                             const char* sourceFile)
    : m_Class{name, parent != nullptr ? parent->GetClass() : &CTavObject::classCTavObject, factory},
      m_SourceFile(sourceFile)
{
    TavRegisterClass(&m_Class);
}

QelObjectType::~QelObjectType()
{
    TavUnregisterClass(&m_Class);
}

const QelObjectType& QelObjectType::ObjectType()
{
    // Built on first use, so static types in other source files can safely name it as parent
    // whatever the initialization order.
    static const QelObjectType type("QelObject", nullptr, nullptr, __FILE__);
    return type;
}

void QelObject::Log(const std::string& text) const
{
    if (global_pDebugCenter != nullptr && global_pDebugCenter->m_TraceLevel > 4) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

int QelEnvironment::Search(const std::string& name, int defaultValue) const
{
    auto it = m_Values.find(name);
    if (it == m_Values.end())
        return defaultValue;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    // The whole text must be a number: "16" gives 16, while "16bit" and an empty value give the
    // default.
    if (end == it->second.c_str() || *end != '\0')
        return defaultValue;
    // A long can be wider than an int: where it has 64 bits, "3000000000" becomes 2147483647.
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::string QelEnvironment::Search(const std::string& name, const char* defaultValue) const
{
    auto it = m_Values.find(name);
    return it == m_Values.end() ? std::string(defaultValue) : it->second;
}

int QelEnvironment::SearchSwitch(const std::string& name, int defaultValue) const
{
    auto it = m_Values.find(name);
    if (it == m_Values.end())
        return defaultValue;
    // Case does not matter. A name that is set to something else, such as "2", gives 0 and not the
    // default.
    for (const char* yes : {"1", "yes", "on", "true"})
        if (strcasecmp(it->second.c_str(), yes) == 0)
            return 1;
    return 0;
}

int QelErrorHandler::Error(int source, int level, const std::string& text)
{
    if (m_Error)
        return m_Error(source, level, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 0;
}

void QelErrorHandler::Assertion(const char* file, int line, const std::string& text)
{
    std::string message = std::string(file) + "(" + std::to_string(line) + ") : assertion failed: " + text;
    // An installed function receives the bare text; file and line appear only in the standard
    // error form.
    if (m_Assert)
        m_Assert(text);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void QelOutputHandler::RemoveDisplay(QelDisplay* display)
{
    // Only the pointer leaves the list; the display itself is not deleted.
    m_Displays.erase(std::remove(m_Displays.begin(), m_Displays.end(), display), m_Displays.end());
}

void QelOutputHandler::CloseView(QelView*)
{
    if (global_pKernel != nullptr)
        global_pKernel->SetExitFlag(1);
}

// All slots are allocated at once and the vector never grows, so the pNext pointers into it stay
// valid.
QelBlitList::QelBlitList() : m_Rects(MAX) {}

void QelBlitList::Add(int left, int top, int right, int bottom)
{
    if (m_Full)
        return;
    // The 64th rectangle still fits; the 65th is not stored but marks the list full.
    if (m_Count == MAX) {
        m_Full = true;
        return;
    }
    m_Rects[size_t(m_Count)] = {left, top, right, bottom, nullptr};
    if (m_Count > 0)
        m_Rects[size_t(m_Count - 1)].pNext = &m_Rects[size_t(m_Count)];
    ++m_Count;
}

void QelBlitList::Clear()
{
    // Old rectangles stay in memory, but a zero count makes GetHead return null and Add overwrites
    // them.
    m_Count = 0;
    m_Full = false;
}

std::string QelMakeValidPathname(const std::string& directory, const std::string& name, const char* extension)
{
    std::string path = directory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    // "shots" and "a" with ".bmp" give "shots/a.bmp"; a name with a dot anywhere is left as it is.
    if (extension != nullptr && name.find('.') == std::string::npos)
        path += extension;
    return path;
}

bool QelFetchResource(QelResourceManager* manager, uint32_t id, std::vector<uint8_t>* out)
{
    if (manager == nullptr)
        return false;
    auto* data = static_cast<const uint8_t*>(manager->GetResource(id));
    QelResourceEntry entry;
    // A negative size is refused before it is used in pointer arithmetic. On failure `out` keeps
    // its old content.
    if (data == nullptr || !manager->GetEntry(id, &entry) || entry.Size < 0)
        return false;
    out->assign(data, data + entry.Size);
    return true;
}

void QelReport(int source, int level, const char* file, int line, const char* method, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters, not refused.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (global_pErrorHandler != nullptr) {
        char buffer[1400];
        std::snprintf(buffer, sizeof buffer, "%s(%d) : %s - %s", file, line, method, text);
        global_pErrorHandler->Error(source, level, buffer);
    } else {
        std::fprintf(stderr, "%s %s\n", method, text);
    }
}

void QelAssertFailed(const char* file, int line, const char* text)
{
    if (global_pErrorHandler != nullptr)
        global_pErrorHandler->Assertion(file, line, text);
    else
        std::fprintf(stderr, "%s(%d) : assertion failed: %s\n", file, line, text);
}
