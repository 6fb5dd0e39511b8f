/*
 * Keeps the process-wide hooks through which the project model reaches the open project, the
 * profile, the program launcher, link registration and the preview window. Each setter overwrites
 * a file-local variable that the matching function reads anew at every call, so a replacement
 * takes effect from the next call on. Only the project root is atomic; the other hooks are plain
 * variables and must not be replaced while another thread uses them.
 */
#include "ProjView/DObSeams.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavMessageView.h"

#include <atomic>
#include <map>
#include <mutex>

CDOb* CDObDocument::CreateFileBelow(CDOb* parent)
{
    return parent != nullptr ? parent->CreateFileBelow() : nullptr;
}

CDOb* CDObDocument::CreateFolderBelow(CDOb* parent)
{
    return parent != nullptr ? parent->CreateFolderBelow() : nullptr;
}

namespace {

// Read by compile jobs on their threads (the name conversions).
std::atomic<CDObRoot*> g_pProjectRoot{nullptr};

class CMemoryProfile : public CDObProfile {
public:
    std::string GetString(const char* section, const char* key, const char* fallback) override
    {
        auto it = m_Values.find(Key(section, key));
        return it != m_Values.end() ? it->second : std::string(fallback != nullptr ? fallback : "");
    }
    int GetInt(const char* section, const char* key, int fallback) override
    {
        auto it = m_Values.find(Key(section, key));
        // The fallback answers only for a missing key: a stored "12abc" reads as 12, and text that
        // does not start with a number as 0.
        return it != m_Values.end() ? std::atoi(it->second.c_str()) : fallback;
    }
    void WriteString(const char* section, const char* key, const std::string& value) override
    {
        m_Values[Key(section, key)] = value;
    }
    void WriteInt(const char* section, const char* key, int value) override
    {
        m_Values[Key(section, key)] = std::to_string(value);
    }

private:
    // The line break keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    static std::string Key(const char* section, const char* key) { return std::string(section) + '\n' + key; }
    std::map<std::string, std::string> m_Values;
};

CMemoryProfile g_MemoryProfile;
// Neither profile is owned here: whoever installs one must reset the pointer before destroying the
// object.
CDObProfile* g_pAppProfile = nullptr;
CDObProfile* g_pProfile = nullptr;
DObLaunchFunction g_Launch;

}  // namespace

CDObRoot* TavGetProjectRoot()
{
    return g_pProjectRoot;
}

void TavSetProjectRoot(CDObRoot* root)
{
    g_pProjectRoot = root;
}

CDObProfile& DObGetProfile()
{
    if (g_pProfile != nullptr)
        return *g_pProfile;
    return g_pAppProfile != nullptr ? *g_pAppProfile : g_MemoryProfile;
}

void DObSetProfile(CDObProfile* profile)
{
    g_pProfile = profile;
}

void DObSetApplicationProfile(CDObProfile* profile)
{
    g_pAppProfile = profile;
}

void SetLaunchProgramSeam(DObLaunchFunction launch)
{
    g_Launch = std::move(launch);
}

enumOK DObLaunchProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& commandLine, int showErrorBox, int wait)
{
    // Calling an empty std::function would throw, so a missing launcher becomes a message and a
    // failure result.
    if (!g_Launch) {
        TavAppendMessage("  Error: no program launcher is installed\n");
        return TAV_FAILURE;
    }
    return g_Launch(program, args, commandLine, showErrorBox, wait);
}


namespace {
DObRegisterLinkFunction g_RegisterLink;
CDObPreviewWindow* g_pPreviewWindow = nullptr;
}  // namespace

void SetRegisterLinkSeam(DObRegisterLinkFunction registerLink)
{
    g_RegisterLink = std::move(registerLink);
}

void DObRegisterLinkResource(CDOb* object)
{
    // An installed function replaces the root's registration entirely and receives even a null
    // object.
    if (g_RegisterLink) {
        g_RegisterLink(object);
        return;
    }
    // An object that is null or has no root is passed over silently.
    if (CDObRoot* root = object != nullptr ? object->GetRoot() : nullptr)
        root->RegisterLinkResource(object);
}

CDObPreviewWindow* DObGetPreviewWindow()
{
    return g_pPreviewWindow;
}

void DObSetPreviewWindow(CDObPreviewWindow* window)
{
    g_pPreviewWindow = window;
}
