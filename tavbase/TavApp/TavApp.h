// The application object of the design tool. One instance exists while the
// tool runs (TavGetApp); it owns the plug-in host, whose resource types the
// project model looks up here by name, index and ID.
#pragma once

#include "TavApp/TavPluginHost.h"
#include "TavResType.h"

#include <string>

class CTavApp {
public:
    CTavApp();
    // Frees the resource-type registry.
    virtual ~CTavApp();

    CTavApp(const CTavApp&) = delete;
    CTavApp& operator=(const CTavApp&) = delete;

    // Plug-ins (the host's operations; see TavPluginHost.h).
    void PreloadPlugins() { m_PluginHost.PreloadPlugins(); }
    int LoadPlugin(const std::string& fileName) { return m_PluginHost.LoadPlugin(fileName); }
    int RegisterPlugin(TavPluginInfo* info, const std::string& fileName)
    {
        return m_PluginHost.RegisterPlugin(info, fileName);
    }
    CTavPluginHost& GetPluginHost() { return m_PluginHost; }

    // The registered resource types.
    TavAppResType* GetResourceType(const char* name) { return m_PluginHost.Registry().GetResourceType(name); }
    TavAppResType* GetResourceType(int index) { return m_PluginHost.Registry().GetResourceType(index); }
    TavAppResType* GetResourceTypeByID(int id) { return m_PluginHost.Registry().GetResourceTypeByID(id); }
    int GetResourceTypeCount() { return m_PluginHost.Registry().GetResourceTypeCount(); }

private:
    CTavPluginHost m_PluginHost;
};

// The application object alive now, or null.
CTavApp* TavGetApp();
