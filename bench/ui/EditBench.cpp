// One rename in the desktop's tree and its undo at 10,000 files (the
// generator's project, fixed seed), two ways: each step as the core's edit
// on the undo stack (what the desktop does), and each step as two copies of
// the whole project text compared with a regular expression and put back by
// reading the text again (the way the desktop kept its steps before). Each
// benchmark reports the milliseconds of the rename and of the undo and the
// bytes one step holds. Target: each at most 5 ms, a step at most 1 KB plus
// what it changed.
#include "ProjectGenerator.h"

#include "Edits/TreeEdits.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObRoot.h"
#include "RzProjectFrame.h"
#include "RzTreeView.h"
#include "RzUndo.h"
#include "TavArchive.h"
#include "TavScriptedUi.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class CQuietUi : public CTavScriptedUi {
public:
    void AppendMessage(const std::string&) override {}
    void SetMessage(const std::string&) override {}
};

// The generator's project written to a file and opened as the desktop opens
// it, with its tree view.
struct DesktopProject {
    explicit DesktopProject(int files)
    {
        RegisterGeneratorTypes();
        GeneratedProjectShape shape;
        shape.m_Files = files;
        path =
            (std::filesystem::temp_directory_path() / ("rz_bench_edit_" + std::to_string(getpid()) + ".pro")).string();
        {
            std::unique_ptr<CDObRoot> generated = GenerateProject(shape);
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out != nullptr) {
                {
                    CTavArchive archive(out, CTavArchive::store);
                    CArchiveBuffer ar(&archive);
                    CDObRoot::StoreProjectFile(ar, *generated);
                }
                std::fclose(out);
            }
        }
        doc = new CProjectDoc;
        doc->SetOpenArchivesOnLoad(false);
        opened = doc->OnOpenDocument(path);
        document = std::make_unique<RzProjectDocument>(doc); // owns the document
        tree = std::make_unique<RzProjectTreeView>(document.get());
    }
    ~DesktopProject()
    {
        tree.reset();
        document.reset();
        std::filesystem::remove(path);
    }
    // A file in the middle of the tree, by its ID (the whole-text way makes
    // new objects on every undo).
    CDOb* File() const
    {
        CObjectID* record = doc->GetRoot()->RetrieveResource(1000 + 5000);
        return record != nullptr ? record->m_pObject : nullptr;
    }

    CQuietUi ui;
    std::string path;
    CProjectDoc* doc = nullptr;
    std::unique_ptr<RzProjectDocument> document;
    std::unique_ptr<RzProjectTreeView> tree;
    bool opened = false;
};

double Ms(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void Report(benchmark::State& state, double renameMs, double undoMs, double bytes)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["rename_ms"] = renameMs / n;
    state.counters["undo_ms"] = undoMs / n;
    state.counters["step_bytes"] = bytes;
}

void BM_RenameAndUndoAsEdit(benchmark::State& state)
{
    App();
    DesktopProject project(static_cast<int>(state.range(0)));
    if (!project.opened || project.File() == nullptr) {
        state.SkipWithError("the project did not open");
        return;
    }
    CDOb* file = project.File();
    RzEditStack& edits = project.document->GetEdits();
    double renameMs = 0, undoMs = 0;
    int round = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        project.tree->RenameObject(file, QString("renamed %1").arg(++round));
        const auto renamed = std::chrono::steady_clock::now();
        edits.Undo();
        const auto undone = std::chrono::steady_clock::now();
        renameMs += Ms(renamed - start);
        undoMs += Ms(undone - renamed);
    }
    // The bytes of one step: the rename's edit as the stack keeps it.
    CTavRenameEdit step(*project.doc->GetRoot(), file, "renamed 1");
    Report(state, renameMs, undoMs, static_cast<double>(step.HeldBytes()));
}

// The steps as the desktop kept them before: the project's text before and
// after, compared without the record numbers, and read again on undo.
std::string Comparable(const std::string& text)
{
    static const std::regex marks("<@([+-])[0-9]+>");
    return std::regex_replace(text, marks, "<@$1>");
}

void BM_RenameAndUndoAsWholeText(benchmark::State& state)
{
    App();
    DesktopProject project(static_cast<int>(state.range(0)));
    if (!project.opened || project.File() == nullptr) {
        state.SkipWithError("the project did not open");
        return;
    }
    CDObRoot& root = *project.doc->GetRoot();
    double renameMs = 0, undoMs = 0, bytes = 0;
    int round = 0;
    for (auto _ : state) {
        CDOb* file = project.File();
        const auto start = std::chrono::steady_clock::now();
        std::string before, after;
        TavStoreTreeText(root, before, nullptr);
        file->SetName(("renamed " + std::to_string(++round)).c_str());
        project.doc->UpdateObjectInTrees(file, nullptr);
        TavStoreTreeText(root, after, nullptr);
        benchmark::DoNotOptimize(Comparable(before) != Comparable(after));
        const auto renamed = std::chrono::steady_clock::now();
        project.tree->Forget();
        TavRestoreTreeText(root, before, nullptr);
        project.tree->Rebuild();
        const auto undone = std::chrono::steady_clock::now();
        renameMs += Ms(renamed - start);
        undoMs += Ms(undone - renamed);
        bytes = static_cast<double>(before.capacity() + after.capacity());
    }
    Report(state, renameMs, undoMs, bytes);
}

} // namespace

BENCHMARK(BM_RenameAndUndoAsEdit)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameAndUndoAsWholeText)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);
