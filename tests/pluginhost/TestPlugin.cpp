// One test plug-in, built once per kind (PLUGIN_KIND_<kind>, tag PLUGIN_TAG).
// Its classes carry the tag in their names so that every kind's classes can be
// told apart in the class registry.
#include "TavResType.h"
#include "TavRuntimeClass.h"

#include <stdexcept>

#if defined(PLUGIN_KIND_serviceapi)
#include "Diskarch/QelDiskArchive.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ResManag/QelResourceManager.h"
#include "TavApi.h"
#include "TavTime.h"

#include <string>
#endif

namespace {

// Stand-ins named like the host's base classes: the host checks kinds by the
// base class chain.
constinit const CTavRuntimeClass classFileBase{"CDObFile", &CTavObject::classCTavObject, nullptr};
constinit const CTavRuntimeClass classInfoBase{"CDObInfo", &CTavObject::classCTavObject, nullptr};
constinit const CTavRuntimeClass classGroupBase{"CDObGroup", &CTavObject::classCTavObject, nullptr};
constinit const CTavRuntimeClass classDocBase{"CTavPluginDoc", &CTavObject::classCTavObject, nullptr};

// Every creatable class record below shares this one empty class through CreatePluginObject, so
// the kinds differ only in the records' names and base pointers, not in the C++ type of the
// objects they make.
class CPluginObject : public CTavObject {};
// The object comes from new and nothing here keeps it, so whoever asks for it has to delete it.
CTavObject* CreatePluginObject()
{
    return new CPluginObject;
}

constinit const CTavRuntimeClass classFile{"CTestFile_" PLUGIN_TAG, &classFileBase, &CreatePluginObject};
// Has the same base as classFile, so a check of the base chain passes, but the null create
// function means that no object can be made from it.
constinit const CTavRuntimeClass classPlainFile{"CTestPlainFile_" PLUGIN_TAG, &classFileBase, nullptr};
constinit const CTavRuntimeClass classInfo{"CTestInfo_" PLUGIN_TAG, &classInfoBase, &CreatePluginObject};
constinit const CTavRuntimeClass classGroup{"CTestGroup_" PLUGIN_TAG, &classGroupBase, &CreatePluginObject};
constinit const CTavRuntimeClass classDoc{"CTestDoc_" PLUGIN_TAG, &classDocBase, &CreatePluginObject};
constinit const CTavRuntimeClass classFrame{"CTestFrame_" PLUGIN_TAG, &CTavObject::classCTavObject, &CreatePluginObject};
constinit const CTavRuntimeClass classView{"CTestView_" PLUGIN_TAG, &CTavObject::classCTavObject, &CreatePluginObject};
// Its chain goes straight to CTavObject and never meets a record named "CDObFile", which is what
// makes it the wrong kind when it is given as a file class.
constinit const CTavRuntimeClass classOther{"CTestOther_" PLUGIN_TAG, &CTavObject::classCTavObject, &CreatePluginObject};

void RegisterAll()
{
    for (const CTavRuntimeClass* cls : {&classFile, &classPlainFile, &classInfo, &classGroup, &classDoc,
                                        &classFrame, &classView, &classOther})
        TavRegisterClass(cls);
}

// The parameter goes unused in the kind that throws at once, and the function itself in the kind
// that exports another name; the attributes keep both builds free of warnings.
[[maybe_unused]] void Fill([[maybe_unused]] TavPluginInfo* info)
{
    // Registration comes before the part that depends on the kind, so a kind that throws has
    // already registered its classes when the exception leaves.
    RegisterAll();
#if defined(PLUGIN_KIND_bitmap)
    // The only kind here that also gives an info class.
    info->m_pResTypeName = "Bitmap";
    info->m_pFileClass = &classFile;
    info->m_pInfoClass = &classInfo;
    info->m_pGroupClass = &classGroup;
    info->m_pFileExtension = "bmp";
    info->m_pFileFilter = "QelBitmap files (*.gif;*.bmp)|*.gif; *.bmp|Compuserve GIF files (*.gif)|*.gif|"
                          "Windows bitmap files (*.bmp)|*.bmp|All files (*.*)|*.*||";
#elif defined(PLUGIN_KIND_binary)
    info->m_pResTypeName = "Binary";
    info->m_pFileClass = &classFile;
    info->m_pGroupClass = &classGroup;
    info->m_pFileExtension = "bin";
    info->m_pFileFilter = "Binary files (*.bin)|*.bin|All files (*.*)|*.*||";
#elif defined(PLUGIN_KIND_script)
    info->m_pResTypeName = "BasicScript";
    info->m_pFileClass = &classFile;
    info->m_pGroupClass = &classGroup;
    info->m_pFileExtension = "bas";
    info->m_pFileFilter = "Basic script files (*.bas)|*.bas|All files (*.*)|*.*||";
    info->m_nIDResource = 301;
    info->m_pDocClass = &classDoc;
    info->m_pFrameClass = &classFrame;
    info->m_pViewClass = &classView;
#elif defined(PLUGIN_KIND_nameonly)
    // Sets the name alone; the file class and all other fields stay as the caller passed them in.
    info->m_pResTypeName = "NameOnly";
#elif defined(PLUGIN_KIND_nullfields)
    info->m_pResTypeName = "Defaults";
    info->m_pFileClass = &classPlainFile;  // not creatable: a warning only
#elif defined(PLUGIN_KIND_throwing)
    // Two fields are written before the throw, so the caller is left with a half-filled record as
    // well as an exception.
    info->m_pResTypeName = "Throwing";
    info->m_pFileClass = &classFile;
    throw std::runtime_error("init failed late");
#elif defined(PLUGIN_KIND_throwearly)
    // An int does not derive from std::exception, so a handler for that type misses it and only
    // catch (...) or catch (int) stops it. No field has been written at this point.
    throw 42;
#elif defined(PLUGIN_KIND_serviceapi)
    info->m_pResTypeName = "ServiceApi";
    info->m_pFileClass = &classFile;
    info->m_pFileExtension = "svc";
#elif defined(PLUGIN_KIND_wrongkind)
    info->m_pResTypeName = "WrongKind";
    info->m_pFileClass = &classOther;
#endif
}

}  // namespace

#if defined(PLUGIN_KIND_binary)
// C linkage gives the symbol its plain name; this is the one kind that offers its init function
// under the plain name alone.
extern "C" void TavInitPluginInternal(TavPluginInfo* info)
{
    Fill(info);
}
#elif defined(PLUGIN_KIND_noexport)
// Neither form of the expected name exists in this build, and as Fill is not called, no class gets
// registered either.
extern "C" void TavInitSomethingElse(TavPluginInfo*) {}
#else
void TavInitPluginInternal(TavPluginInfo* info)
{
    Fill(info);
}
#if defined(PLUGIN_KIND_bitmap)
// The plain name too, filling another type: the C++ name must win.
extern "C" void PlainInit(TavPluginInfo* info) __asm__("TavInitPluginInternal");
// Two functions with the same name and parameters cannot differ in linkage alone, so this one has
// its own C++ name and takes the symbol name from the __asm__ label. The label has to stand on a
// separate declaration because a definition cannot carry it.
extern "C" void PlainInit(TavPluginInfo* info)
{
    info->m_pResTypeName = "PlainNameTakenFirst";
    info->m_pFileClass = &classFile;
}
#endif
#endif

#if defined(PLUGIN_KIND_serviceapi)
// An embedded sound that is no WAVE image.
extern "C" const unsigned char TavWave_9[] = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

// Calls every service function a plug-in may call and writes what each
// answered, one "name=answer" line each: a plug-in written to the service
// API loads only when every one of them is there.
extern "C" void TestPluginCallServiceApi(std::string* out)
{
    // Comparisons passed as value arrive as 0 or 1, so a pointer that was found gives "name=1".
    auto line = [out](const char* name, long long value) { *out += std::string(name) + "=" + std::to_string(value) + "\n"; };
    line("QelGetResourceManager", QelGetResourceManager() != nullptr);
    line("QelGetDiskArchive", QelGetDiskArchive() != nullptr);
    line("QelGetPhysicalTimer", QelGetPhysicalTimer() != nullptr);
    line("TavGetProjectDoc", TavGetProjectDoc() != nullptr);
    line("TavGetProjectRoot", TavGetProjectRoot() != nullptr);
    line("TavIsCompiling", TavIsCompiling());
    line("TavGetResource", TavGetResource(1000u) != nullptr);
    line("TavGetResource(time)", TavGetResource(1000u, QEL_CACHETIME_DETACH) != nullptr);
    // These calls write no line of their own; that the run gets past them is the whole check.
    TavAppendMessage("append\n");
    TavAsyncMessage("async\n");
    TavSetMessage("set\n");
    TavProcessMessages();
    if (QelGetPhysicalTimer() != nullptr)
        line("TavGetTime", TavGetTime() > 0);
    line("TavGetIDFromIDName", TavGetIDFromIDName("ID_BMP_HERO"));
    line("TavGetIDNameFromID", TavGetIDNameFromID(1000u) != nullptr);
    line("TavGetObjectFromID", TavGetObjectFromID(1000u) != nullptr);
    line("TavCompileAndLink", TavCompileAndLink(1000u));
    line("TavMoveProjectFrame", TavMoveProjectFrame(TavRect{0, 0, 200, 100}));
    TavSetStatusBarText("status from a plug-in");
    line("TavPlaySound(id)", TavPlaySound(0u));
    // The cast makes the argument a const char*, which picks the overload for a file, where 0u
    // above picked the one for an ID.
    line("TavPlaySound(file)", TavPlaySound(static_cast<const char*>(nullptr)));
    line("TavPlaySoundRes", TavPlaySoundRes(1, nullptr));
    // Both calls work on this one string. The line written afterwards tells only that some text is
    // left, not that the round trip gave back the same path.
    std::string path = "$SOURCEDIR1/x.bmp";
    TavFilenameRelToAbs(path);
    TavFilenameAbsToRel(path);
    line("TavFilenameRelToAbs", !path.empty());
}
#endif
