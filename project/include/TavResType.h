// The plug-in contract's records and the resource-type registry.
//
// A plug-in fills a TavPluginInfo in its init function; the host turns it into
// one TavAppResType of the registry. The project model finds resource types
// here by name (design objects, groups and info records are created through the
// run-time classes an entry names), by index and by ID.
#pragma once

#include "TavRuntimeClass.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The ten fields in their fixed order. On 64-bit the pointer fields
// are 8 bytes, so the record is not 40 bytes; the host zero-fills it before the
// init function is called.
struct TavPluginInfo {
    const char* m_pResTypeName;
    const CTavRuntimeClass* m_pFileClass;
    const CTavRuntimeClass* m_pInfoClass;
    const CTavRuntimeClass* m_pGroupClass;
    const char* m_pFileExtension;
    const char* m_pFileFilter;
    uint32_t m_nIDResource;
    const CTavRuntimeClass* m_pDocClass;
    const CTavRuntimeClass* m_pFrameClass;
    const CTavRuntimeClass* m_pViewClass;
};

// One registered resource type. The strings are the registry's own copies.
struct TavAppResType {
    std::string m_pPluginFile;
    int m_nID = 0;
    std::string m_pResTypeName;
    const CTavRuntimeClass* m_pFileClass = nullptr;
    const CTavRuntimeClass* m_pInfoClass = nullptr;
    const CTavRuntimeClass* m_pGroupClass = nullptr;
    std::string m_pFileExtension;
    std::string m_pFileFilter;
    std::string m_pIDNameStub;  // "ID_" + extension + "_", upper case
    uint32_t m_nIDResource = 0;
    const CTavRuntimeClass* m_pDocClass = nullptr;
    const CTavRuntimeClass* m_pFrameClass = nullptr;
    const CTavRuntimeClass* m_pViewClass = nullptr;
};

// The registry: entries in registration order, IDs 1, 2, 3, ... Entries are
// never removed while the application runs; an entry pointer stays valid until
// the next registration.
class CTavResTypeRegistry {
public:
    // Appends an entry made from the record (no checks: the plug-in host
    // validates before it calls this) and returns it. IDs count successful
    // additions only.
    TavAppResType* Add(const TavPluginInfo& info, const std::string& pluginFile);

    // First entry whose type name equals `name` exactly (case-sensitive), or null.
    TavAppResType* GetResourceType(const char* name);
    // The exact match, or else the first entry whose type name equals `name`
    // ignoring letter case (a type name as a project file may spell it).
    TavAppResType* FindResourceType(const char* name);
    // Entry at `index`, or null when out of range.
    TavAppResType* GetResourceType(int index);
    TavAppResType* GetResourceTypeByID(int id);
    int GetResourceTypeCount() const { return static_cast<int>(m_Entries.size()); }

    // Drops every entry and restarts the IDs (tests; the application's end).
    void Clear();

private:
    std::vector<std::unique_ptr<TavAppResType>> m_Entries;
    int m_LastID = 0;
};

// The process-wide registry of the running application.
CTavResTypeRegistry& TavGetResTypeRegistry();
