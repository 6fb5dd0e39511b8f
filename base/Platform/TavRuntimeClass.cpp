/*
 * Answers questions about class ancestry through linked descriptors and creates objects from a
 * class name. Descriptors are registered by pointer in one list behind a mutex, and lookups go
 * from the newest entry to the oldest. The list owns nothing, so a descriptor must outlive its
 * registration.
 */
#include "TavRuntimeClass.h"

#include <cstring>
#include <mutex>

// With no base the ancestry walk ends here, and with no create function CreateObject gives null.
// Constant initialization makes the descriptor usable from static constructors elsewhere.
constinit const CTavRuntimeClass CTavObject::classCTavObject{"CTavObject", nullptr, nullptr};

const CTavRuntimeClass* CTavObject::GetRuntimeClass() const
{
    return &classCTavObject;
}

bool CTavObject::IsKindOf(const CTavRuntimeClass* cls) const
{
    return GetRuntimeClass()->IsDerivedFrom(cls);
}

CTavObject* CTavRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

// A class counts as derived from itself; a null base gives false.
bool CTavRuntimeClass::IsDerivedFrom(const CTavRuntimeClass* base) const
{
    for (const CTavRuntimeClass* cls = this; cls != nullptr; cls = cls->m_pBaseClass) {
        // Descriptors are compared by identity, and by name as a fall-back for a
        // class seen through two copies of one descriptor.
        if (cls == base || (base != nullptr && std::strcmp(cls->m_lpszClassName, base->m_lpszClassName) == 0))
            return true;
    }
    return false;
}

namespace {

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<const CTavRuntimeClass*>& Registry()
{
    // Built on first use, so static constructors can register classes in any order.
    static std::vector<const CTavRuntimeClass*> classes;
    return classes;
}

}  // namespace

void TavRegisterClass(const CTavRuntimeClass* cls)
{
    if (cls == nullptr)
        return;
    std::lock_guard guard(RegistryLock());
    Registry().push_back(cls);
}

void TavUnregisterClass(const CTavRuntimeClass* cls)
{
    std::lock_guard guard(RegistryLock());
    auto& classes = Registry();
    // Searching from the back removes the latest registration of this pointer; one registered
    // twice stays listed once.
    for (auto it = classes.end(); it != classes.begin();) {
        --it;
        if (*it == cls) {
            classes.erase(it);
            return;
        }
    }
}

const CTavRuntimeClass* TavFindClass(std::string_view name)
{
    std::lock_guard guard(RegistryLock());
    const auto& classes = Registry();
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if (name == (*it)->m_lpszClassName)
            return *it;
    return nullptr;
}

CTavObject* TavCreateObject(std::string_view name)
{
    // TavFindClass has released the lock by the time the object is created, so a create function
    // may use the registry itself.
    const CTavRuntimeClass* cls = TavFindClass(name);
    return cls != nullptr ? cls->CreateObject() : nullptr;
}

std::vector<const CTavRuntimeClass*> TavRegisteredClasses()
{
    std::lock_guard guard(RegistryLock());
    return Registry();
}
