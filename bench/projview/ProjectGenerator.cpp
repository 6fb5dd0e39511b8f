/*
 * Registers four resource types and builds a project tree in memory from one seeded engine. The
 * callers register the types first and then generate. Generation first grows the folders level by
 * level, collecting groups and folders in one flat list, then drops each file into a place drawn
 * from that list. Names, places, paths and info values all draw from the same engine, so adding,
 * removing or moving a single draw changes everything generated after it.
 */
#include "ProjectGenerator.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "TavFormat.h"
#include "TavResType.h"

#include <cctype>
#include <random>
#include <vector>

namespace {

// A plug-in's info record with a field of its own.
class CDObInfoGenPicture : public CDObInfo {
    TAV_DECLARE_DYNCREATE(CDObInfoGenPicture)

public:
    std::string GetTypeName() const override { return "Bitmap"; }
    // The base record goes first and the own field last. Loading reads by the same sequence, so
    // both branches must keep the field in the same position.
    void SerializeInfo(CArchiveBuffer& ar) override
    {
        CDObInfo::SerializeInfo(ar);
        if (ar.IsStoring())
            ar.WriteInt(m_Dither, "Dither", 4);
        else
            m_Dither = ar.ScanForInt();
    }
    int m_Dither = 0;
};

// A plug-in's file class writing a field of its own before the base data.
class CDObFileGenPicture : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileGenPicture)

public:
    // Here the own field comes before the base data, the reverse of the info class above, so a
    // project exercises both orders.
    void SerializeData(CArchiveBuffer& ar) override
    {
        if (ar.IsStoring())
            ar.WriteInt(m_Quality, "Quality", 4);
        else
            m_Quality = ar.ScanForInt();
        CDObFile::SerializeData(ar);
    }
    int m_Quality = 0;
};

TAV_IMPLEMENT_DYNCREATE(CDObInfoGenPicture, CDObInfo)
TAV_IMPLEMENT_DYNCREATE(CDObFileGenPicture, CDObFile)

const char* const words[] = {"hero", "tree", "door", "wall", "sky", "lava", "coin", "gate",
                             "boss", "menu", "font", "step", "wind", "fire", "rock", "ship"};

}  // namespace

void RegisterGeneratorTypes()
{
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    // Starting from an empty registry lets this be called again without adding the four types
    // twice; types registered by others are dropped too.
    registry.Clear();
    auto add = [&registry](const char* name, const CTavRuntimeClass* file, const CTavRuntimeClass* info,
                           const char* ext, const char* filter) {
        // The empty braces zero the record, so members not set below are null or 0.
        TavPluginInfo record{};
        record.m_pResTypeName = name;
        record.m_pFileClass = file;
        record.m_pInfoClass = info;
        record.m_pFileExtension = ext;
        record.m_pFileFilter = filter;
        registry.Add(record, std::string(name) + ".tav");
    };
    add("Bitmap", TAV_RUNTIME_CLASS(CDObFileGenPicture), TAV_RUNTIME_CLASS(CDObInfoGenPicture), "bmp",
        "Bitmap files (*.bmp;*.gif)|*.BMP;*.GIF||");
    add("Script", TAV_RUNTIME_CLASS(CDObFile), nullptr, "bas", "Scripts (*.bas)|*.BAS||");
    add("Binary", TAV_RUNTIME_CLASS(CDObFile), nullptr, "bin", "Binary files (*.bin)|*.BIN||");
    add("Palette", nullptr, nullptr, "pal", "*.PAL");
}

std::unique_ptr<CDObRoot> GenerateProject(const GeneratedProjectShape& shape)
{
    // The engine's raw output only: the standard distributions differ between
    // library versions, the engine does not.
    std::mt19937 random(shape.m_Seed);
    // Yields 0 to n - 1, so n must not be 0: the remainder would be undefined.
    auto pick = [&random](uint32_t n) { return static_cast<int>(random() % n); };

    auto root = std::make_unique<CDObRoot>(nullptr);
    root->NewTree();
    root->m_SourceDir[0] = "/work/game/art/";
    root->m_BuildDir = "/work/game/build/";
    root->m_TargetDir = "/work/game/target/";

    // Every group gets the same folder tree; files go to any folder or group.
    std::vector<CDOb*> places;
    std::vector<CDOb*> level;
    // With the defaults each group gets 8 folders and then 8 in each of those, 72 in all, so it
    // adds 73 places including itself. A depth of 0 leaves just the group.
    for (CDOb* group : root->GetChildList()) {
        places.push_back(group);
        level.assign(1, group);
        for (int depth = 0; depth < shape.m_FolderDepth; ++depth) {
            std::vector<CDOb*> next;
            for (CDOb* parent : level)
                for (int f = 0; f < shape.m_FoldersPerLevel; ++f) {
                    CDOb* folder = parent->CreateFolderBelow();
                    folder->SetName(TavFormat("%s %d", words[pick(16)], f).c_str());
                    next.push_back(folder);
                    places.push_back(folder);
                }
            level = std::move(next);
        }
    }

    std::vector<CDObFile*> files;
    files.reserve(static_cast<size_t>(shape.m_Files));
    for (int i = 0; i < shape.m_Files; ++i) {
        CDOb* place = places[static_cast<size_t>(pick(static_cast<uint32_t>(places.size())))];
        auto* file = static_cast<CDObFile*>(place->CreateFileBelow());
        const char* word = words[pick(16)];
        file->SetName(TavFormat("%s %d", word, i).c_str());
        // Every m_DoubleEvery-th file takes the path of an earlier one: doubles to report.
        if (shape.m_DoubleEvery > 0 && i % shape.m_DoubleEvery == shape.m_DoubleEvery - 1)
            file->SetPath(files[static_cast<size_t>(pick(static_cast<uint32_t>(files.size())))]->GetPath().c_str());
        else
            file->SetPath(TavFormat("$SOURCEDIR1/%s/%s%05d.%s", place->GetName().c_str(), word, i,
                                    file->GetFileExtension().c_str())
                              .c_str());
        // Added only after its path is set, so a double draws from earlier files: with the default
        // 200, file 199 picks among 0 to 198. File 399 may pick 199, itself a double.
        files.push_back(file);
        // About one file in three carries a name of its own; the rest keep the default.
        if (pick(3) == 0) {
            // The running number at the end keeps these names apart even when the word repeats.
            std::string idName = TavFormat("%s%s_%d", file->GetIDNameStub().c_str(), word, i);
            for (char& c : idName)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            file->SetIDName(idName.c_str());
        }
        if (CDObInfo* info = file->GetInfo()) {
            // Draws 0 to 7 become archives 1 to 8, while 8 and 9 give -1, about one file in five.
            // Compression becomes -1, 0 or 1. Files without an info record skip both draws.
            int archive = pick(10);
            info->SetArchiveIndex(archive < 8 ? archive + 1 : -1);
            info->SetCompression(pick(3) - 1);
        }
    }
    return root;
}
