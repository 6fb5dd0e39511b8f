// What the project commands share: the application started for the command
// line, the one open project, saving it, finding objects by name or ID name,
// and Ctrl+C as the Stop command.
#pragma once

#include "RzCommand.h"
#include "TavTerminalUi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDOb;
class CDObRoot;
class CProjectDoc;
class CTavApp;

// The terminal user interface of the host program: Ctrl+C (once
// RzCatchInterrupt was called) reaches the open project as the Stop command
// at its next event processing; messages and questions are shown in their
// terminal forms (RzTerminalText).
class CRzTerminalUi : public CTavTerminalUi {
public:
    void ProcessEvents() override;
    TavAnswer MessageBox(const TavQuestion& question) override;
    void SetMessage(const std::string& text) override;
    void AppendMessage(const std::string& text) override;
};

// Installs the Ctrl+C handler; true once an interrupt arrived.
void RzCatchInterrupt();
bool RzWasInterrupted();

// The application for one command: profile, plug-ins, timer, user settings,
// and the global options. The multithreaded option holds for this run only.
//
// A project opens in one of two ways: as the application's project document
// (Open), or archives-only (OpenArchiveSet): the project file read for its
// settings and tree, without a document, and its archives opened quietly by
// OpenArchives. OpenArchiveFile makes one archive file a set of its own.
// Either way the project's directories, when relative, are taken relative to
// the project file's folder; saving writes them as they were stored.
class RzSession {
public:
    explicit RzSession(RzContext& context);
    ~RzSession();  // closes the project (waiting for running jobs)
    RzSession(const RzSession&) = delete;
    RzSession& operator=(const RzSession&) = delete;

    // 0 on success; otherwise RzFail's status with the reason.
    // Commands that only read or edit the tree leave the archives closed.
    int Open(const std::string& path, bool openArchives = false);
    // The preamble of a command on one project: `args` must be the words of
    // `expected` ("PROJECT.pro", "PROJECT.pro TEXT"), else a usage error; the
    // first is opened.
    int Open(const RzCommand& command, const std::vector<std::string>& args, const char* expected = "PROJECT.pro");
    int Save();
    int Save(const std::string& path);
    void Close();

    // Archives-only: the archives stay closed until OpenArchives, so that a
    // command can lock them first. The archives that exist open for writing;
    // none is created and nothing is asked or printed.
    int OpenArchiveSet(const std::string& projectPath);
    // Archive 1 of a root of its own is `file`, in the file's folder.
    int OpenArchiveFile(const std::string& file);
    void OpenArchives();

    CProjectDoc* Doc() const { return m_pDoc; }
    CDObRoot* Root() const;
    CTavApp& App() { return *m_pApp; }
    RzContext& Context() { return m_Context; }

    // Adopts a new project document made by the caller (the "new" command).
    void Adopt(CProjectDoc* doc) { m_pDoc = doc; }

private:
    class CArchiveSet;
    // The project's directories as stored, for the ones made absolute.
    struct StoredDir {
        std::string* field;
        std::string stored, resolved;
    };
    void ResolveDirectories(CDObRoot& root, const std::string& projectPath);

    RzContext& m_Context;
    std::unique_ptr<CTavApp> m_pApp;
    CProjectDoc* m_pDoc = nullptr;
    std::unique_ptr<CArchiveSet> m_pArchiveSet;
    std::vector<StoredDir> m_StoredDirs;
    int m_StoredMultithreaded = 0;
};

// A usage error unless `args` are as many as the words of `expected`, or
// when the first (the project) looks like an option; else RZ_EXIT_OK.
int RzExpectArgs(const RzCommand& command, const std::vector<std::string>& args, const char* expected);

// Every object whose name or ID name (any case) is `key`, in tree order.
std::vector<CDOb*> RzFindObjects(CDOb* root, const std::string& key);
// One object by its place below the root ("Bitmap/sprites/hero.bmp", also
// starting with the root's name or "Project"), by its ID, or by its ID name or
// name: null with the reason printed when there is none or more than one.
CDOb* RzFindObject(CDOb* root, const std::string& key, const char* what);
// The object's place in the tree: "Project/Bitmap/folder/name".
std::string RzObjectPath(CDOb* object);
// An absolute path for a name given on the command line.
std::string RzAbsolutePath(const std::string& path);

// Sets one of the root's settings by its key in the project file
// ("TargetDir", "Archive0", "ServerExecutable", ...; "Name" is the root's
// name, "StartupID" its startup resource). Directories are made absolute and
// end in '/'; with `asWritten` a relative directory stays relative (to where
// the project's commands run). False with the reason in `error`.
bool RzSetRootValue(CDObRoot& root, const std::string& key, const std::string& value, std::string* error,
                    bool asWritten = false);
// The keys RzSetRootValue knows, for the usage texts.
std::string RzRootKeyList();

// The incremental build of "rizuzida build PROJECT.pro" with the default
// compile cache; `after` (when set) sees the open project once the compiles
// are done, before it closes. The status is the build command's.
int RzBuildProject(RzContext& context, const std::string& path, const std::function<void(RzSession&)>& after);
