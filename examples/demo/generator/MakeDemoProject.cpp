// Writes the demo's project file with the project model and the three
// resource types: "rz-demo-project OUTPUT.pro". Every directory of the project
// is relative, so the project builds wherever its folder is copied to, run
// from that folder.
#include "PictorTypes.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "RawdockTypes.h"
#include "ScribaTypes.h"
#include "TavApp/TavPluginHost.h"
#include "TavArchive.h"
#include "TavSafeFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Looks only at the root's direct children and takes the first whose type name matches. A missing
// group ends the program with status 1, so callers use the result without a null test. That
// happens before the output file is opened.
CDOb* Group(CDObRoot& root, const char* type)
{
    for (CDOb* child : root.GetChildList())
        if (child->GetFileTypeName() == type)
            return child;
    std::fprintf(stderr, "rz-demo-project: no group of type %s\n", type);
    std::exit(1);
}

// Callers number the folders from 1 within each group, starting again for the next group.
CDObFolder* Folder(CDOb* parent, const char* name, int index)
{
    auto* folder = dynamic_cast<CDObFolder*>(parent->CreateFolderBelow());
    folder->SetName(name);
    folder->SetFolderIndex(index);
    return folder;
}

// T must be the file class that the parent's group creates: for any other class the cast gives
// null and the program ends with status 1. The path is stored behind a directory variable, so
// "pictures/palette.bmp" becomes "$SOURCEDIR1/pictures/palette.bmp".
template <class T>
T* File(CDOb* parent, const char* name, const char* idName, const std::string& path)
{
    auto* file = dynamic_cast<T*>(parent->CreateFileBelow());
    if (file == nullptr) {
        std::fprintf(stderr, "rz-demo-project: cannot create %s\n", name);
        std::exit(1);
    }
    file->SetName(name);
    file->SetIDName(idName);
    file->SetPath(("$SOURCEDIR1/" + path).c_str());
    return file;
}

// Gives direct access to the settings that exist only in one resource type's info class. T has to
// be the info class of the node's own group, since the pointer cast yields null for an unrelated
// one.
template <class T>
T& Info(CDOb* node)
{
    return *dynamic_cast<T*>(node->GetInfo());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rz-demo-project OUTPUT.pro\n");
        return 2;
    }
    // Declared before root and therefore destroyed after it, so the host outlives the whole
    // project tree.
    CTavPluginHost host;
    // Only the first element spells out std::pair; the braced ones after it take its type, so all
    // three fill functions must have the same signature.
    for (auto [fill, name] : {std::pair{&PictorFillPluginInfo, "Pictor.tav"}, {&RawdockFillPluginInfo, "Rawdock.tav"},
                              {&ScribaFillPluginInfo, "Scriba.tav"}}) {
        // A fresh zeroed record for each plugin, so a field that one fill function leaves alone is
        // zero and not the previous plugin's value.
        TavPluginInfo record{};
        fill(&record);
        host.RegisterPlugin(&record, name);
    }

    CDObRoot root(nullptr);
    // The type groups that Group looks up later come from here; nothing below creates one.
    root.NewTree();
    root.SetName("Demo");
    root.m_SourceDir[0] = "./";
    root.m_BuildDir = "build/";
    root.m_TargetDir = "target/";
    root.m_HeaderDir = "scripts/";  // beside the scripts that include it
    root.m_CentralDir = "build/";
    // The array counts from 0 but the archive indices given to the infos count from 1:
    // SetArchiveIndex(1) means m_Archives[0], demo1.wad, and SetArchiveIndex(2) means demo2.wad.
    root.m_Archives[0].m_Name = "demo1.wad";
    root.m_Archives[1].m_Name = "demo2.wad";
    TavSetProjectRoot(&root);

    // Bitmaps: the palette picture first (its compile writes the palette file
    // the others are mapped onto), then three folders.
    CDOb* bitmaps = Group(root, "Bitmap");
    // Settings for the bitmap group as a whole. Of its three folders, only backgrounds sets an
    // archive and compression of its own.
    Info<CDObInfoBitmap>(bitmaps).SetArchiveIndex(1);
    Info<CDObInfoBitmap>(bitmaps).SetCompression(0);
    auto* palette = File<CDObFileBitmap>(bitmaps, "palette", "ID_BMP_PALETTE", "pictures/palette.bmp");
    Info<CDObInfoBitmap>(palette).m_GeneratePalette = 1;
    Info<CDObInfoBitmap>(palette).m_IncludePalette = 1;
    std::string paletteFile = palette->GetPaletteFilename();
    // Swaps the literal build directory for its variable. This relies on the name starting with
    // m_BuildDir, whose "build/" is 6 characters long: "build/x.pal" would become
    // "$BUILDDIR/x.pal". A changed m_BuildDir is followed through its size, but it must be set
    // before this point.
    paletteFile.replace(0, root.m_BuildDir.size(), "$BUILDDIR/");

    CDObFolder* sprites = Folder(bitmaps, "sprites", 1);
    auto& spriteInfo = Info<CDObInfoBitmap>(sprites);
    spriteInfo.m_MainPalette = paletteFile;
    spriteInfo.m_CompressionType = 2;       // transparency RLE
    spriteInfo.m_TransparentColors = "185";  // the magenta background
    spriteInfo.m_KeyColor = "0";
    File<CDObFileBitmap>(sprites, "hero", "ID_BMP_HERO", "pictures/sprites/hero.bmp");
    File<CDObFileBitmap>(sprites, "villain", "ID_BMP_VILLAIN", "pictures/sprites/villain.gif");
    File<CDObFileBitmap>(sprites, "coin", "ID_BMP_COIN", "pictures/sprites/coin.gif");
    auto* gem = File<CDObFileBitmap>(sprites, "gem", "ID_BMP_GEM", "pictures/sprites/gem.bmp");
    // Set on the file's own info, so this one picture differs from the 2 chosen for its folder.
    Info<CDObInfoBitmap>(gem).m_CompressionType = 1;

    CDObFolder* backgrounds = Folder(bitmaps, "backgrounds", 2);
    auto& backgroundInfo = Info<CDObInfoBitmap>(backgrounds);
    backgroundInfo.SetArchiveIndex(2);
    // SetCompression and m_CompressionType are separate settings: this folder has 1 for the first
    // and 0 for the second, while sprites sets only the second.
    backgroundInfo.SetCompression(1);
    backgroundInfo.m_MainPalette = paletteFile;
    backgroundInfo.m_CompressionType = 0;
    File<CDObFileBitmap>(backgrounds, "sky", "ID_BMP_SKY", "pictures/backgrounds/sky.bmp");
    File<CDObFileBitmap>(backgrounds, "hills", "ID_BMP_HILLS", "pictures/backgrounds/hills.gif");
    File<CDObFileBitmap>(backgrounds, "sea", "ID_BMP_SEA", "pictures/backgrounds/sea.bmp");
    File<CDObFileBitmap>(backgrounds, "cave", "ID_BMP_CAVE", "pictures/backgrounds/cave.gif");

    CDObFolder* icons = Folder(bitmaps, "icons", 3);
    Info<CDObInfoBitmap>(icons).m_MainPalette = paletteFile;
    Info<CDObInfoBitmap>(icons).m_CompressionType = 3;  // autodetect
    File<CDObFileBitmap>(icons, "star", "ID_BMP_STAR", "pictures/icons/star.gif");
    File<CDObFileBitmap>(icons, "heart", "ID_BMP_HEART", "pictures/icons/heart.bmp");

    // Scripts, compressed, into the first archive; the intro starts the game.
    CDOb* scripts = Group(root, "BasicScript");
    scripts->GetInfo()->SetArchiveIndex(1);
    scripts->GetInfo()->SetCompression(1);
    auto* intro = File<CDObFileBasic>(scripts, "intro", "ID_BAS_INTRO", "scripts/intro.bas");
    File<CDObFileBasic>(scripts, "shop", "ID_BAS_SHOP", "scripts/shop.bas");
    File<CDObFileBasic>(scripts, "quest", "ID_BAS_QUEST", "scripts/quest.bas");
    File<CDObFileBasic>(scripts, "credits", "ID_BAS_CREDITS", "scripts/credits.bas");
    // The ID is read from the node, not written as a number, so intro has to exist by now; it is
    // the one script whose pointer is kept.
    root.m_StartupID = intro->GetID();

    // Binary data into the second archive: levels copied, tables made by the
    // folder's compiler.
    CDOb* binaries = Group(root, "Binary");
    binaries->GetInfo()->SetArchiveIndex(2);
    CDObFolder* levels = Folder(binaries, "levels", 1);
    levels->GetInfo()->SetCompression(1);
    File<CDObFileBinary>(levels, "level1", "ID_BIN_LEVEL1", "data/levels/level1.dat");
    File<CDObFileBinary>(levels, "level2", "ID_BIN_LEVEL2", "data/levels/level2.dat");
    File<CDObFileBinary>(levels, "level3", "ID_BIN_LEVEL3", "data/levels/level3.dat");
    CDObFolder* tables = Folder(binaries, "tables", 2);
    auto& tableInfo = Info<CDObInfoBinary>(tables);
    tableInfo.m_CompilerExe = "$SOURCEDIR1/tools/mktable.sh";
    tableInfo.m_CompilerArg[0] = "-tag";
    tableInfo.m_CompilerArg[2] = "TABL";
    File<CDObFileBinary>(tables, "speed", "ID_BIN_SPEED", "data/tables/speed.txt");
    File<CDObFileBinary>(tables, "loot", "ID_BIN_LOOT", "data/tables/loot.txt");
    // A frame table for the runtime's PLAY, made by the folder's compiler.
    CDObFolder* anim = Folder(binaries, "anim", 3);
    Info<CDObInfoBinary>(anim).m_CompilerExe = "$SOURCEDIR1/tools/mkframes.sh";
    File<CDObFileBinary>(anim, "sparkle", "ID_BIN_SPARKLE", "data/anim/sparkle.txt");
    // The runtime plays both archives.
    root.m_ServerArgs = "target/demo2.wad";

    CTavSafeFile out(argv[1]);
    std::string error;
    if (!out.Open(&error)) {
        std::fprintf(stderr, "rz-demo-project: %s\n", error.c_str());
        return 1;
    }
    {
        // The inner block destroys ar and then archive before Commit runs, so neither can still be
        // holding or writing data for the file when it is committed.
        CTavArchive archive(out.File(), CTavArchive::store);
        CArchiveBuffer ar(&archive);
        ar.SetVerbose(1);
        CDObRoot::StoreProjectFile(ar, root);
    }
    if (!out.Commit(&error)) {
        std::fprintf(stderr, "rz-demo-project: %s\n", error.c_str());
        return 1;
    }
    // The registered pointer refers to a local variable, so it is cleared before root goes out of
    // scope.
    TavSetProjectRoot(nullptr);
    return 0;
}
