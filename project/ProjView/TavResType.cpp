/*
 * Holds the resource types that plug-ins register and finds them by name, index or ID. Add turns a
 * plug-in's record into an entry of its own, and the lookups scan the entries in registration
 * order, giving null when none fits. The pointers handed out still belong to the registry, so
 * Clear leaves them dangling.
 */
#include "TavResType.h"

#include <cctype>
#include <cstring>
#include <strings.h>

TavAppResType* CTavResTypeRegistry::Add(const TavPluginInfo& info, const std::string& pluginFile)
{
    auto entry = std::make_unique<TavAppResType>();
    entry->m_pPluginFile = pluginFile;
    entry->m_nID = ++m_LastID;
    // A std::string cannot be made from a null pointer, so a text the plug-in left null is stored
    // as empty.
    entry->m_pResTypeName = info.m_pResTypeName ? info.m_pResTypeName : "";
    entry->m_pFileClass = info.m_pFileClass;
    entry->m_pInfoClass = info.m_pInfoClass;
    entry->m_pGroupClass = info.m_pGroupClass;
    entry->m_pFileExtension = info.m_pFileExtension ? info.m_pFileExtension : "";
    entry->m_pFileFilter = info.m_pFileFilter ? info.m_pFileFilter : "";
    // The extension "bmp" gives "ID_BMP_"; an empty one gives "ID__".
    std::string stub = "ID_" + entry->m_pFileExtension + "_";
    for (char& c : stub)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    entry->m_pIDNameStub = stub;
    entry->m_nIDResource = info.m_nIDResource;
    entry->m_pDocClass = info.m_pDocClass;
    entry->m_pFrameClass = info.m_pFrameClass;
    entry->m_pViewClass = info.m_pViewClass;
    m_Entries.push_back(std::move(entry));
    return m_Entries.back().get();
}

TavAppResType* CTavResTypeRegistry::GetResourceType(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (auto& entry : m_Entries)
        if (entry->m_pResTypeName == name)
            return entry.get();
    return nullptr;
}

TavAppResType* CTavResTypeRegistry::FindResourceType(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The exact search covers all entries first: with "Bitmap" and "bitmap" registered in that
    // order, "bitmap" finds the second.
    if (TavAppResType* exact = GetResourceType(name))
        return exact;
    for (auto& entry : m_Entries)
        if (strcasecmp(entry->m_pResTypeName.c_str(), name) == 0)
            return entry.get();
    return nullptr;
}

TavAppResType* CTavResTypeRegistry::GetResourceType(int index)
{
    if (index < 0 || index >= GetResourceTypeCount())
        return nullptr;
    return m_Entries[static_cast<size_t>(index)].get();
}

TavAppResType* CTavResTypeRegistry::GetResourceTypeByID(int id)
{
    for (auto& entry : m_Entries)
        if (entry->m_nID == id)
            return entry.get();
    return nullptr;
}

void CTavResTypeRegistry::Clear()
{
    m_Entries.clear();
    // The next Add hands out ID 1 again, so an ID kept from before may then mean another type.
    m_LastID = 0;
}

CTavResTypeRegistry& TavGetResTypeRegistry()
{
    static CTavResTypeRegistry registry;
    return registry;
}
