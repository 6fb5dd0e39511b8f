// Run-time classes: a small registry of class descriptors with a name, a base
// class and a creation function, so that objects can be created by class name
// and checked for their kind across the host and its plug-ins.
//
// A descriptor is a constant aggregate (no global constructor runs for it), so a
// plug-in's descriptors stay valid exactly as long as its library is loaded. A
// plug-in registers them from its init function and the host unregisters them
// before unloading it.
#pragma once

#include <string_view>
#include <vector>

class CTavObject;

struct CTavRuntimeClass {
    const char* m_lpszClassName;
    const CTavRuntimeClass* m_pBaseClass;
    CTavObject* (*m_pfnCreateObject)();  // null for classes that cannot be created by name

    // A new object of this class, or null when the class is not creatable.
    CTavObject* CreateObject() const;
    // True for this class and every class derived from `base`.
    bool IsDerivedFrom(const CTavRuntimeClass* base) const;
};

class CTavObject {
public:
    virtual ~CTavObject() = default;
    virtual const CTavRuntimeClass* GetRuntimeClass() const;
    bool IsKindOf(const CTavRuntimeClass* cls) const;

    static const CTavRuntimeClass classCTavObject;
};

// The process-wide registry. Registering a name again replaces the older entry
// until the newer one is unregistered.
void TavRegisterClass(const CTavRuntimeClass* cls);
void TavUnregisterClass(const CTavRuntimeClass* cls);
const CTavRuntimeClass* TavFindClass(std::string_view name);
// A new object of the class registered under `name`, or null.
CTavObject* TavCreateObject(std::string_view name);
std::vector<const CTavRuntimeClass*> TavRegisteredClasses();

#define TAV_RUNTIME_CLASS(cls) (&cls::class##cls)

#define TAV_DECLARE_DYNAMIC(cls)                                  \
public:                                                           \
    static const CTavRuntimeClass class##cls;                     \
    const CTavRuntimeClass* GetRuntimeClass() const override;

#define TAV_DECLARE_DYNCREATE(cls)                                \
    TAV_DECLARE_DYNAMIC(cls)                                      \
    static CTavObject* CreateObject();

#define TAV_IMPLEMENT_DYNAMIC(cls, base)                                          \
    constinit const CTavRuntimeClass cls::class##cls{#cls, &base::class##base, nullptr}; \
    const CTavRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }

#define TAV_IMPLEMENT_DYNCREATE(cls, base)                                                   \
    CTavObject* cls::CreateObject() { return new cls; }                                      \
    constinit const CTavRuntimeClass cls::class##cls{#cls, &base::class##base, &cls::CreateObject}; \
    const CTavRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }
