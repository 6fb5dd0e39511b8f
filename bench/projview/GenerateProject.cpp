// bench_genproject [-v] FILES OUT.pro [RESAVED.pro]: writes the generator's
// project of FILES files (fixed seed) to OUT.pro, in the verbose form with -v;
// with RESAVED.pro it also loads OUT.pro and saves it again there, so the two
// files can be compared.
// bench_genproject -d FILES: prints the doubles check's report of that project.
#include "ProjectGenerator.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObSeams.h"
#include "TavArchive.h"
#include "TavScriptedUi.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class CQuietUi : public CTavScriptedUi {
public:
    void AppendMessage(const std::string&) override {}
    void SetMessage(const std::string&) override {}
};

// Applies to the first save and to the resave alike, so both files have the same form when they
// are compared.
int g_Verbose = 0;

// Returns false when the file can't be opened, when storing throws, or when closing fails. A file
// that was opened gets closed in each case.
bool Store(CDObRoot& root, const char* path)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool ok = true;
    try {
        // Both archive objects are locals of the try block, so they are destroyed before fclose,
        // also when storing throws.
        CTavArchive archive(file, CTavArchive::store);
        CArchiveBuffer ar(&archive);
        ar.SetVerbose(g_Verbose);
        CDObRoot::StoreProjectFile(ar, root);
    } catch (...) {
        ok = false;
    }
    // fclose stands first so that it runs even when ok is already false. Its result counts because
    // buffered bytes may only reach the disk here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_genproject [-v] FILES OUT.pro [RESAVED.pro]\n"
    "       bench_genproject -d FILES\n"
    "Writes the generator's project of FILES files to OUT.pro (-v: the verbose form),\n"
    "with RESAVED.pro loads it and saves it again there; -d prints the doubles check.\n";

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "-v") {
        // Dropping one argument puts FILES or -d at argv[1], so the code below needs no second set
        // of indexes.
        g_Verbose = 1;
        --argc;
        ++argv;
    }
    if ((argc != 3 && argc != 4) || (argv[1][0] == '-' && std::string(argv[1]) != "-d")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc == 3 && std::string(argv[1]) == "-d") {
        // This mode needs the base class, because CQuietUi discards the messages that are printed
        // here.
        CTavScriptedUi ui;
        RegisterGeneratorTypes();
        GeneratedProjectShape shape;
        shape.m_Files = std::atoi(argv[2]);
        GenerateProject(shape)->CheckForDoubles();
        std::fwrite(ui.Messages().data(), 1, ui.Messages().size(), stdout);
        return 0;
    }
    CQuietUi ui;
    RegisterGeneratorTypes();
    GeneratedProjectShape shape;
    shape.m_Files = std::atoi(argv[1]);
    {
        std::unique_ptr<CDObRoot> root = GenerateProject(shape);
        TavSetProjectRoot(root.get());
        if (!Store(*root, argv[2])) {
            std::fprintf(stderr, "bench_genproject: cannot write %s\n", argv[2]);
            return 1;
        }
        // Cleared while the tree still exists. The end of the block deletes it, and the load below
        // must not start with a pointer to a destroyed root.
        TavSetProjectRoot(nullptr);
    }
    if (argc == 4) {
        std::FILE* file = std::fopen(argv[2], "rb");
        if (file == nullptr)
            return 1;
        std::unique_ptr<CDObRoot> root;
        try {
            CTavArchive archive(file, CTavArchive::load);
            CArchiveBuffer ar(&archive);
            // An exception leaves root null. The test after fclose then reports it together with a
            // null result, so the file is closed on both paths.
            root.reset(CDObRoot::LoadProjectFile(ar, nullptr));
        } catch (...) {
        }
        std::fclose(file);
        if (!root || !Store(*root, argv[3])) {
            std::fprintf(stderr, "bench_genproject: cannot load %s and save it again\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
