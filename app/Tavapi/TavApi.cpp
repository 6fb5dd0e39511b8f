#include "TavApi.h"

#include "ProjView/DOb.h"
#include "QelCommon/QelErrorChannel.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApp/TavApp.h"
#include "TavUserInterface.h"
#include "TavFormat.h"
#include "TavTrace.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <vector>

namespace {

// The open project's message view takes the messages; without an open project
// the message view's own fallback applies.
bool RouteToProject(TavMessageKind kind, const std::string& text)
{
    CProjectDoc* doc = TavGetProjectDoc();
    if (doc == nullptr)
        return false;
    switch (kind) {
    case TavMessageKind::Set:
        doc->TavSetMessage(text);
        break;
    case TavMessageKind::Append:
        // A text appended while a worker's report is still to come waits
        // behind it, so that the view keeps the order of the calls.
        if (!TavHoldBehindAsyncPlaces(text))
            doc->TavAppendMessage(text);
        break;
    case TavMessageKind::Async:
        doc->TavAsyncMessage(text);
        break;
    }
    return true;
}

// The application's ends of the message seams are in place as soon as the
// library is loaded: the engine's error channel reports to the message view.
[[maybe_unused]] const bool g_SeamsInstalled = [] {
    TavSetMessageRoute(&RouteToProject);
    QelSetDefaultErrorSink(&TavAsyncMessage);
    return true;
}();

}  // namespace

CProjectDoc* TavGetProjectDoc()
{
    CTavApp* app = TavGetApp();
    return app != nullptr ? app->GetProject() : nullptr;
}

int TavIsCompiling()
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->IsCompiling() : 0;
}

void* TavGetResource(unsigned id)
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->GetResource(id) : nullptr;
}

void* TavGetResource(unsigned id, enumQelCacheTime cacheTime)
{
    CProjectDoc* doc = TavGetProjectDoc();
    return doc != nullptr ? doc->GetResource(id, cacheTime) : nullptr;
}

unsigned TavGetIDFromIDName(const std::string& idName)
{
    CDObRoot* root = TavGetApp() != nullptr ? TavGetProjectRoot() : nullptr;
    return root != nullptr ? root->RetrieveResourceID(idName) : 0;
}

const char* TavGetIDNameFromID(unsigned id)
{
    CDObRoot* root = TavGetProjectRoot();
    return root != nullptr ? root->RetrieveResourceName(id) : nullptr;
}

CDOb* TavGetObjectFromID(unsigned id)
{
    CDObRoot* root = TavGetProjectRoot();
    CObjectID* record = root != nullptr ? root->RetrieveResource(id) : nullptr;
    return record != nullptr ? record->m_pObject : nullptr;
}

enumOK TavCompileAndLink(unsigned id)
{
    CProjectDoc* doc = TavGetProjectDoc();
    if (id == 0 || doc == nullptr)
        return TAV_FAILURE;
    CDOb* object = TavGetObjectFromID(id);
    if (object == nullptr)
        return TAV_FAILURE;
    doc->CompileAndLink(object, 1, 1);
    return TAV_SUCCESS;
}

enumOK TavMoveProjectFrame(const TavRect& rect)
{
    return TavGetUserInterface().MoveProjectFrame(rect) ? TAV_SUCCESS : TAV_FAILURE;
}

void TavSetStatusBarText(const std::string& text)
{
    TavGetUserInterface().SetStatusText(text);
}

namespace {

// The size of a WAVE image from its RIFF header; 0 when it is none.
size_t WaveImageSize(const uint8_t* data)
{
    if (data == nullptr || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return 0;
    const uint32_t riff = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    // A header that claims more than 256 MB is not trusted.
    return riff >= 4 && riff < (256u << 20) ? size_t(riff) + 8 : 0;
}

enumOK PlayImage(const uint8_t* data)
{
    const size_t size = WaveImageSize(data);
    if (size == 0)
        return TAV_FAILURE;
    return TavGetUserInterface().PlayWave(std::vector<uint8_t>(data, data + size)) ? TAV_SUCCESS : TAV_FAILURE;
}

}  // namespace

enumOK TavPlaySound(unsigned id)
{
    if (id == 0)
        return TAV_FAILURE;
    return PlayImage(static_cast<const uint8_t*>(TavGetResource(id)));
}

enumOK TavPlaySound(const char* fileName)
{
    if (fileName == nullptr)
        return TAV_FAILURE;
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return TAV_FAILURE;
    std::vector<uint8_t> data;
    char block[65536];
    while (data.size() < (256u << 20) && file.read(block, sizeof block).gcount() > 0)
        data.insert(data.end(), block, block + file.gcount());
    if (data.size() < 12)
        return TAV_FAILURE;
    return TavGetUserInterface().PlayWave(data) ? TAV_SUCCESS : TAV_FAILURE;
}

enumOK TavPlaySoundRes(unsigned number, void* module)
{
    // The image is looked for in the module given, then among the process's
    // own symbols (which stand for the core's module, too).
    const std::string name = TavFormat("TavWave_%u", number);
    void* found = nullptr;
    if (module != nullptr) {
        found = dlsym(module, name.c_str());
        if (found == nullptr)
            TavTrace("Unable to FindResource(%u) in TavPlaySoundRes: error %d\n", number, errno);
    }
    if (found == nullptr)
        found = dlsym(RTLD_DEFAULT, name.c_str());
    if (found == nullptr) {
        TavTrace("Unable to FindResource(%u) in TavPlaySoundRes\n", number);
        return TAV_FAILURE;
    }
    if (WaveImageSize(static_cast<const uint8_t*>(found)) == 0) {
        TavTrace("Unable to LoadResource(%u) in TavPlaySoundRes\n", number);
        return TAV_FAILURE;
    }
    return PlayImage(static_cast<const uint8_t*>(found));
}
