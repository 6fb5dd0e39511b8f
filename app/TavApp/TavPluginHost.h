// The plug-in host: finds the ".tav" libraries in the tool's directory, calls
// each one's init export and turns the record it fills into one entry of the
// resource-type registry. Owned by the application object (CTavApp).
//
// A plug-in registers its run-time classes from its init function. The host
// notes which classes appeared during that call; when it refuses the plug-in
// it unregisters them before it unloads the library, so nothing in the class
// registry points into unloaded code. An accepted plug-in stays loaded.
#pragma once

#include "TavResType.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The editor template of a resource type whose plug-in gives document, frame
// and view class; the desktop user interface turns these into its templates.
struct TavDocTemplateInfo {
    uint32_t m_nIDResource = 0;
    std::string m_ResTypeName;
    std::string m_PluginFile;
    const CTavRuntimeClass* m_pDocClass = nullptr;
    const CTavRuntimeClass* m_pFrameClass = nullptr;
    const CTavRuntimeClass* m_pViewClass = nullptr;
};

// The names under which the init export is looked up: the C++ (Itanium) name
// of `void TavInitPluginInternal(TavPluginInfo*)` first, then the plain one.
inline constexpr const char* TAV_PLUGIN_INIT_MANGLED = "_Z21TavInitPluginInternalP13TavPluginInfo";
inline constexpr const char* TAV_PLUGIN_INIT_PLAIN = "TavInitPluginInternal";

class CTavPluginHost {
public:
    explicit CTavPluginHost(CTavResTypeRegistry& registry = TavGetResTypeRegistry());
    // Unregisters the classes of the accepted plug-ins; their libraries stay
    // loaded to the end of the process.
    ~CTavPluginHost();

    CTavPluginHost(const CTavPluginHost&) = delete;
    CTavPluginHost& operator=(const CTavPluginHost&) = delete;

    // The directory scanned for plug-ins, ending in '/': the executable's own
    // directory unless another one was set (tests).
    std::string GetPluginDirectory() const;
    void SetPluginDirectory(const std::string& directory);

    // Receives "Loading plug-in %s" while a start-up status line exists.
    void SetStatusSink(std::function<void(const std::string&)> sink) { m_StatusSink = std::move(sink); }

    // Loads every "*.tav" file of the plug-in directory that is not a
    // directory, in file-name order.
    void PreloadPlugins();
    // Loads one plug-in: a bare file name is looked for in the plug-in
    // directory, a name with a '/' is taken as it is. 0 success, 1 failure.
    int LoadPlugin(const std::string& fileName);
    // Validates the record and registers one type; 0 success, 1 refused. The
    // defaults of a null extension and filter are written into the record.
    int RegisterPlugin(TavPluginInfo* info, const std::string& fileName);

    const std::vector<TavDocTemplateInfo>& GetDocTemplates() const { return m_DocTemplates; }
    CTavResTypeRegistry& Registry() { return m_Registry; }

private:
    CTavResTypeRegistry& m_Registry;
    std::string m_PluginDirectory;  // empty: the executable's directory
    std::function<void(const std::string&)> m_StatusSink;
    std::vector<TavDocTemplateInfo> m_DocTemplates;
    std::vector<const CTavRuntimeClass*> m_PluginClasses;  // registered by accepted plug-ins
};

// The directory of the running executable (through /proc/self/exe), ending in
// '/'; empty when it cannot be found.
std::string TavGetExecutableDirectory();
