#include "ProjView/DObSeams.h"

#include "ProjView/DOb.h"
#include "TavApi.h"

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

CDObRoot* g_pProjectRoot = nullptr;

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
        // The fallback covers a missing key only: a stored text that does not start with a number
        // reads as 0.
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
    // The newline keeps section and key apart; plainly joined, "ab" with "c" and "a" with "bc"
    // would share one entry.
    static std::string Key(const char* section, const char* key) { return std::string(section) + '\n' + key; }
    std::map<std::string, std::string> m_Values;
};

CMemoryProfile g_MemoryProfile;
CDObProfile* g_pProfile = &g_MemoryProfile;
DObLaunchFunction g_Launch;
DObNameFunction g_AbsToRel;
DObNameFunction g_RelToAbs;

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
    return *g_pProfile;
}

void DObSetProfile(CDObProfile* profile)
{
    g_pProfile = profile != nullptr ? profile : &g_MemoryProfile;
}

void SetLaunchProgramSeam(DObLaunchFunction launch)
{
    g_Launch = std::move(launch);
}

enumOK DObLaunchProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& commandLine, int showErrorBox, int wait)
{
    if (!g_Launch) {
        TavAppendMessage("  Error: no program launcher is installed\n");
        return TAV_FAILURE;
    }
    return g_Launch(program, args, commandLine, showErrorBox, wait);
}

void SetFilenameSeams(DObNameFunction absToRel, DObNameFunction relToAbs)
{
    g_AbsToRel = std::move(absToRel);
    g_RelToAbs = std::move(relToAbs);
}

void DObFilenameAbsToRel(std::string& name)
{
    if (g_AbsToRel)
        g_AbsToRel(name);
}

void DObFilenameRelToAbs(std::string& name)
{
    if (g_RelToAbs)
        g_RelToAbs(name);
}
