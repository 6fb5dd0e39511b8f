#include "TavApp/TavPluginHost.h"

#include "TavFormat.h"
#include "TavTrace.h"
#include "TavUserInterface.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using InitFunction = void (*)(TavPluginInfo*);

void Report(const std::string& text)
{
    TavMessageBox(text, TavButtons::Ok, TavIcon::Error);
}

bool HasTavExtension(const std::string& name)
{
    // Extensions compare without regard to case, as the original's "*.tav".
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return ext == ".tav";
}

// The classes that appeared in the class registry between two snapshots, as
// often as they appeared (a library loaded twice registers its classes twice).
std::vector<const CTavRuntimeClass*> AddedClasses(const std::vector<const CTavRuntimeClass*>& before,
                                                  const std::vector<const CTavRuntimeClass*>& after)
{
    std::map<const CTavRuntimeClass*, int> counts;
    for (const CTavRuntimeClass* cls : after)
        ++counts[cls];
    for (const CTavRuntimeClass* cls : before)
        --counts[cls];
    std::vector<const CTavRuntimeClass*> added;
    for (const auto& [cls, count] : counts)
        for (int i = 0; i < count; ++i)
            added.push_back(cls);
    return added;
}

// Whether `cls` is `baseName` or derives from it. The host's class is looked
// up in the class registry; a class seen only through a descriptor of the same
// name still counts (IsDerivedFrom compares names as its fall-back).
bool DerivesFrom(const CTavRuntimeClass* cls, const char* baseName)
{
    const CTavRuntimeClass* base = TavFindClass(baseName);
    const CTavRuntimeClass probe{baseName, nullptr, nullptr};
    return cls->IsDerivedFrom(base != nullptr ? base : &probe);
}

}  // namespace

std::string TavGetExecutableDirectory()
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return {};
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

CTavPluginHost::CTavPluginHost(CTavResTypeRegistry& registry) : m_Registry(registry) {}

CTavPluginHost::~CTavPluginHost()
{
    for (auto it = m_PluginClasses.rbegin(); it != m_PluginClasses.rend(); ++it)
        TavUnregisterClass(*it);
}

std::string CTavPluginHost::GetPluginDirectory() const
{
    return m_PluginDirectory.empty() ? TavGetExecutableDirectory() : m_PluginDirectory;
}

void CTavPluginHost::SetPluginDirectory(const std::string& directory)
{
    m_PluginDirectory = directory;
    if (!m_PluginDirectory.empty() && m_PluginDirectory.back() != '/')
        m_PluginDirectory += '/';
}

void CTavPluginHost::PreloadPlugins()
{
    const std::string dir = GetPluginDirectory();
    TavTrace("CTavApp::PreloadPlugins() from '%s'\n", dir.c_str());

    // File-name order, so that the types and their IDs do not depend on the
    // order in which the file system happens to list the directory.
    std::vector<std::pair<std::string, bool>> matches;  // name, is a directory
    if (dir.empty()) {
        // Without the tool's own directory nothing is loaded: the working
        // directory is no place to take code from.
        TavTrace("No plug-ins found.\n");
        return;
    }
    // Read with readdir: the tool's directory may hold a hundred files, and a
    // directory iterator's entry costs some thousands of instructions at every
    // start of every command.
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (!HasTavExtension(name))
                continue;
            // A link counts as what it names, as the directory iterator said.
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat st;
                isDirectory = ::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            matches.emplace_back(name, isDirectory);
        }
        ::closedir(listing);
    }
    if (matches.empty()) {
        TavTrace("No plug-ins found.\n");
        return;
    }
    std::sort(matches.begin(), matches.end());
    for (const auto& [name, isDirectory] : matches) {
        if (isDirectory)
            continue;
        try {
            LoadPlugin(name);
        } catch (...) {
            Report(TavFormat("Plug-in '%s' is invalid: unhandled exception while loading.", name.c_str()));
        }
    }
}

int CTavPluginHost::LoadPlugin(const std::string& fileName)
{
    if (m_StatusSink)
        m_StatusSink(TavFormat("Loading plug-in %s", fileName.c_str()));

    // Always a path with a '/': dlopen would search the system's library
    // directories for a bare name.
    const std::string dir = GetPluginDirectory();
    const bool hasPath = fileName.find('/') != std::string::npos;
    const std::string path = hasPath ? fileName : dir + fileName;
    void* handle = hasPath || !dir.empty() ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) {
        std::string text = TavFormat("Plugin installation failed: cannot load %s", fileName.c_str());
        TavTrace("%s\n", text.c_str());
        if (const char* reason = dlerror())
            TavTrace("  %s\n", reason);
        Report(text);
        return 1;
    }
    TavTrace("Plugin was loaded successfully: %s\n", fileName.c_str());

    auto init = reinterpret_cast<InitFunction>(dlsym(handle, TAV_PLUGIN_INIT_MANGLED));
    if (init == nullptr)
        init = reinterpret_cast<InitFunction>(dlsym(handle, TAV_PLUGIN_INIT_PLAIN));
    if (init == nullptr) {
        std::string text = TavFormat("Plugin installation failed: %s is invalid", fileName.c_str());
        TavTrace("%s\n", text.c_str());
        Report(text);
        dlclose(handle);
        return 1;
    }

    TavPluginInfo info{};
    const std::vector<const CTavRuntimeClass*> before = TavRegisteredClasses();
    try {
        init(&info);
    } catch (...) {
        Report(TavFormat("Plug-in '%s' is corrupt: unhandled exception while loading.", fileName.c_str()));
    }
    const std::vector<const CTavRuntimeClass*> added = AddedClasses(before, TavRegisteredClasses());

    if (RegisterPlugin(&info, fileName) != 0) {
        TavTrace("Plugin installation failed: %s\n", fileName.c_str());
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            TavUnregisterClass(*it);
        dlclose(handle);
        return 1;
    }
    m_PluginClasses.insert(m_PluginClasses.end(), added.begin(), added.end());
    TavTrace("Plugin was initialized successfully: %s\n", fileName.c_str());
    return 0;
}

int CTavPluginHost::RegisterPlugin(TavPluginInfo* info, const std::string& fileName)
{
    if (info == nullptr || info->m_pResTypeName == nullptr) {
        TavTrace("Error: trying to register resource type without specifying resource name\n");
        return 1;
    }
    const char* name = info->m_pResTypeName;
    if (info->m_pFileClass == nullptr && info->m_pDocClass == nullptr) {
        TavTrace("Error: trying to register resource type '%s' without file or document class\n", name);
        return 1;
    }
    // The project model uses these classes as its own design objects and info
    // records; one of another kind would be used as what it is not, so such a
    // record is refused here.
    struct KindCheck {
        const CTavRuntimeClass* m_pClass;
        const char* m_pBase;
    };
    const KindCheck checks[] = {
        {info->m_pFileClass, "CDObFile"},
        {info->m_pInfoClass, "CDObInfo"},
        {info->m_pGroupClass, "CDObGroup"},
    };
    for (const KindCheck& check : checks) {
        if (check.m_pClass != nullptr && !DerivesFrom(check.m_pClass, check.m_pBase)) {
            TavTrace("Error: trying to register resource type '%s' with class '%s' not derived from %s\n", name,
                     check.m_pClass->m_lpszClassName, check.m_pBase);
            return 1;
        }
    }
    if (info->m_pFileClass != nullptr && info->m_pFileClass->m_pfnCreateObject == nullptr)
        TavTrace("Warning: trying to register resource type '%s' without dynamic creation support (use "
                 "DECLARE_DYNCREATE and IMPLEMENT_DYNCREATE)!\n",
                 name);
    if (info->m_pInfoClass != nullptr && info->m_pInfoClass->m_pfnCreateObject == nullptr)
        TavTrace("Warning: trying to register resource type '%s' without dynamic CDObInfo creation support (use "
                 "DECLARE_DYNCREATE and IMPLEMENT_DYNCREATE)!\n",
                 name);

    if (info->m_pFileExtension == nullptr)
        info->m_pFileExtension = ".res";
    if (info->m_pFileFilter == nullptr)
        info->m_pFileFilter = "*.* (All files)";
    TavAppResType* entry = m_Registry.Add(*info, fileName);

    if (info->m_pDocClass != nullptr && info->m_pFrameClass != nullptr && info->m_pViewClass != nullptr) {
        // The templates are recorded for the user interface.
        TavTrace("registering plugin doc type %s with the document templates\n", info->m_pDocClass->m_lpszClassName);
        TavDocTemplateInfo doc;
        doc.m_nIDResource = info->m_nIDResource;
        doc.m_ResTypeName = entry->m_pResTypeName;
        doc.m_PluginFile = fileName;
        doc.m_pDocClass = info->m_pDocClass;
        doc.m_pFrameClass = info->m_pFrameClass;
        doc.m_pViewClass = info->m_pViewClass;
        m_DocTemplates.push_back(doc);
    }
    return 0;
}
