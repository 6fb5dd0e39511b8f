// The project document: holds the one open project (the root of its design
// object tree), loads and saves it, connects it to the views of the project
// window, runs the project commands and owns the build state (the compiling
// flag and the counters of compile jobs on worker threads).
#pragma once

#include "Extprog/BuildHost.h"
#include "Extprog/LaunchGame.h"
#include "ProjView/DObSeams.h"
#include "Tavdoc/ProjectViews.h"
#include "Tavdoc/TavPluginDoc.h"
#include "TavTypes.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CCompileInfo;
class CDOb;
class CDObRoot;
class QelVariableList;
enum enumQelCacheTime : uint32_t;

class CProjectDoc : public CTavPluginDoc, public CDObDocument, public CBuildHost {
    TAV_DECLARE_DYNCREATE(CProjectDoc)

public:
    CProjectDoc();
    // Writes the close to the user log, waits for running compile jobs,
    // deletes the root; as the application's project it also closes the disk
    // archives and the resource manager.
    ~CProjectDoc() override;

    // Life cycle. A second project while one is open is refused (false).
    // `prepare` runs on the new root before the disk archives are opened.
    bool OnNewDocument(const std::function<void(CDObRoot&)>& prepare = {});
    // Loads the project file; false (with the reason in GetLastError) when
    // it cannot be read.
    bool OnOpenDocument(const std::string& path);
    // Saves through a temporary file: a failed or cancelled save leaves the
    // previous file untouched.
    bool OnSaveDocument(const std::string& path);
    void OnCloseDocument();
    // Reads the project file again in place of the tree, as another program
    // left it (the disk copy becomes its bytes, the project unmodified); the
    // archives open again when their names changed. False with the reason,
    // the tree as it was, when the file does not read or a command runs.
    bool ReloadFromDisk(std::string* error) override;
    // "Close all other documents first." while editor documents are registered.
    bool CanCloseFrame();
    const std::string& GetLastError() const { return m_LastError; }
    // Whether loading opens the disk archives (on by default; commands that
    // only read or edit the tree turn it off).
    void SetOpenArchivesOnLoad(bool open) { m_OpenArchivesOnLoad = open; }
    // For a process that ends after this document: the destructor leaves the
    // tree to the end of the process instead of freeing every object (held
    // from a process-wide list, so it is never reported as lost). A build
    // with a sanitizer frees it as always.
    void SetLeaveTreeAtClose(bool leave) { m_LeaveTreeAtClose = leave; }

    // Editor documents opened from this project, most recent first.
    void DocumentRegister(CTavPluginDoc* document);
    void DocumentUnRegister(CTavPluginDoc* document);
    const std::list<CTavPluginDoc*>& GetRegisteredDocuments() const { return m_Documents; }

    CDObRoot* GetRoot() const { return m_pRoot; }
    QelVariableList* GetVariableList() const { return m_pVariableList.get(); }

    // Tree editing.
    CDOb* CreateFolderBelow(CDOb* parent) override;
    CDOb* CreateFileBelow(CDOb* parent) override;
    CDOb* CreateGroupBelow(CDOb* parent);
    void DeleteObject(CDOb* object);
    void Edit(CDOb* object);
    // The "Resource Catalogs" dialog: its lists stay empty and nothing changes.
    void ShowResourceCatalogs();

    // Views.
    void AddView(CProjectView* view);
    void RemoveView(CProjectView* view);
    // The first tree view, or null.
    CProjectView* GetTreeView() const { return m_Views.empty() ? nullptr : m_Views.front(); }
    // Null: no message view (the message functions then do nothing).
    void SetMessageView(CProjectMessageView* view) { m_pMessageView = view; }
    CProjectMessageView* GetMessageView() const { return m_pMessageView; }
    void SetArchiveView(CProjectArchiveView* view) { m_pArchiveView = view; }
    CProjectArchiveView* GetArchiveView() const { return m_pArchiveView; }
    void CreateTreeForView(CProjectView* view);
    void UpdateObjectInTrees(CDOb* object, CProjectView* except);

    // CDObDocument.
    void InsertObjectInTrees(CDOb* object) override;
    void RemoveObjectFromTrees(CDOb* object) override;
    void UpdateTrees() override;
    bool InsertInTreeView(CDOb* object, CProjectView* view) override;
    void SelectInTree(CDOb* object) override;
    int IsCompiling() override { return m_Compiling.load(); }
    void WriteUserLog(const std::string& text) override;
    void CloseDiskArchives() override;
    void ReopenDiskArchives() override;
    void ReportUnchangedDiskArchives() override;
    void WriteStartupIDToArchives(unsigned id) override;
    int HasOpenDiskArchives() override;
    // Through the editor function (SetProjectEditorSeam); failure without one.
    enumOK OpenDocumentFile(const std::string& absolutePath, unsigned id) override;

    // The message view.
    void TavSetMessage(const std::string& text);
    void TavAppendMessage(const std::string& text);
    void TavAsyncMessage(const std::string& text);

    // Resources for previews: null without a resource manager.
    void* GetResource(unsigned id);
    void* GetResource(unsigned id, enumQelCacheTime cacheTime);

    // Project commands.
    void OnProjectSettings();
    // The find command with the text given (the command line has no dialog):
    // 1 found, 0 not found or interrupted, -1 refused.
    int FindResource(const std::string& text);
    void OnEditFind();
    void OnProjectDoubles();
    void OnVerbosity();
    // 1 without doing anything while compiling, when a header could not be
    // written (the error is shown) or when interrupted; else 0.
    int GenerateHeaders();

    // Build state.
    void SetCompiling(int compiling) { m_Compiling.store(compiling != 0 ? 1 : 0); }
    void CompilationStarted() { m_Counters.CompilationStarted(); }
    void CompilationEnded() { m_Counters.CompilationEnded(); }
    int CompilationsPending() const { return m_Counters.CompilationsPending(); }
    int CompilationsDone() const { return m_Counters.CompilationsDone(); }

    // Compile and link commands. Each returns TAV_FAILURE when it was refused
    // or interrupted, or when any compile or link step failed (the message
    // view still ends with "...done." then).
    enumOK Compile(CDOb* object);
    enumOK CompileAndLink(CDOb* object, int rebuildCompile, int rebuildLink);
    enumOK OnProjectBuild();
    enumOK OnProjectRebuild();
    enumOK OnProjectLink();
    // Links what is newer than the archives (or missing from them), as a
    // build links after its compiles.
    enumOK OnProjectLinkIncremental();
    enumOK OnProjectRelink();
    void OnProjectStop();
    enumOK OnToolsLaunchServer();
    enumOK OnLaunchMonitor();
    enumOK DiskArchiveOpen();
    // The report of an opening, from the archives as they are open; false
    // (nothing said) when a named archive is not open.
    bool ReportOpenArchives();
    enumOK DiskArchiveClose();
    // The named archives that the latest DiskArchiveOpen could not open.
    int GetArchiveOpenFailures() const { return m_ArchiveOpenFailures; }
    // The command line of the server as OnToolsLaunchServer builds it: the
    // server program, "-ini" and the settings file or archive #1 (its
    // absolute path), then the server options (which may name further
    // archives, relative to the project's folder).
    std::string GetServerCommandLine() const;
    // The folder of the project file (absolute): the game runs there.
    std::string GetProjectFolder() const;
    // Starts the server in the project's folder with its output relayed as
    // `relay` says (OnToolsLaunchServer: to the message view). A server that
    // ends at once with a status other than 0 is reported in *start.
    enumOK LaunchServer(CGameRelay relay, CGameStart* start);

    // CBuildHost: this document while it is the application's project.
    bool IsProjectOpen() const override { return true; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override;
    bool IsMultithreaded() const override;
    bool IsUserAdmin() const override;

private:
    class CUiMessageView;

    // The start of a compile or link command: false when one runs already.
    bool BeginCommand();
    // "...done." or "...interrupted.", the flag cleared, the sound.
    enumOK EndCommand(int failures);
    void WaitForCompilations();
    // Waits for the compile jobs and counts those that failed on workers
    // into `info` as failed resources, as if they had failed inline.
    void JoinCompilations(CCompileInfo& info);
    // "2 of 37 resources failed: shop.bas, title.gif" when any failed.
    void ReportFailedResources(const CCompileInfo& info);
    enumOK CompileAndLinkProject(int rebuild);
    void BecomeProject();
    void RefreshArchiveView();

    std::unique_ptr<QelVariableList> m_pVariableList;
    CDObRoot* m_pRoot = nullptr;
    std::list<CTavPluginDoc*> m_Documents;
    std::atomic<int> m_Compiling{0};
    CCompileCounters m_Counters;
    int m_ArchiveOpenFailures = 0;

    std::vector<CProjectView*> m_Views;
    std::unique_ptr<CUiMessageView> m_pUiMessageView;
    CProjectMessageView* m_pMessageView = nullptr;
    CProjectArchiveView* m_pArchiveView = nullptr;
    std::string m_LastError;
    bool m_IsProject = false;
    bool m_OpenArchivesOnLoad = true;
    bool m_LeaveTreeAtClose = false;
};

// The link of the whole project that Build, Rebuild, Link and Relink run:
// the root's own (CDObRoot::Link) unless another is installed (tests).
using CProjectLinkFunction = std::function<enumOK(CDObRoot& root, CCompileInfo& info, int relink)>;
void SetProjectLinkSeam(CProjectLinkFunction link);

// Opens a source file of the project in its editor (the desktop user
// interface installs one); the ID is the file object's.
using CProjectEditorFunction = std::function<enumOK(const std::string& absolutePath, unsigned id)>;
void SetProjectEditorSeam(CProjectEditorFunction open);
