// What the project model needs of the parts around it that are built on their
// own: the project document and its tree views, the application's open project,
// the user's profile and the program launcher. Each is a small
// interface or hook with a plain default, so the model runs and is tested alone;
// the document and the build layer install the real ones.
#pragma once

#include "TavTypes.h"

#include <functional>
#include <string>
#include <vector>

class CDOb;
class CDObRoot;
class CProjectView;

// The project document as the design objects see it.
class CDObDocument {
public:
    virtual ~CDObDocument() = default;
    // Tree views.
    virtual void InsertObjectInTrees(CDOb* /*object*/) {}
    virtual void RemoveObjectFromTrees(CDOb* /*object*/) {}
    virtual void UpdateTrees() {}
    // Inserts one node into `view` (the first view when null); false when there is none.
    virtual bool InsertInTreeView(CDOb* /*object*/, CProjectView* /*view*/) { return false; }
    virtual void SelectInTree(CDOb* /*object*/) {}
    // Creation commands: the defaults ask the node itself.
    virtual CDOb* CreateFileBelow(CDOb* parent);
    virtual CDOb* CreateFolderBelow(CDOb* parent);
    // 1 while a compile runs and nobody asked to stop.
    virtual int IsCompiling() { return 1; }
    virtual void WriteUserLog(const std::string& /*text*/) {}
    // The archive set: close (before the linker rewrites archive files) and
    // close and open again (after linking and settings changes).
    virtual void CloseDiskArchives() {}
    virtual void ReopenDiskArchives() {}
    // After a link that wrote nothing: the open archives are what opening them
    // again would find; says so as an opening does. The default opens again.
    virtual void ReportUnchangedDiskArchives() { ReopenDiskArchives(); }
    // Writes the startup ID into the first disk archive and writes the archives back.
    virtual void WriteStartupIDToArchives(unsigned /*id*/) {}
    virtual int HasOpenDiskArchives() { return 0; }
    // Opens a source file in its editor; the file's ID goes to a plug-in document.
    virtual enumOK OpenDocumentFile(const std::string& /*absolutePath*/, unsigned /*id*/) { return TAV_FAILURE; }
};

// The application's open project (the application object takes this over).
// The name conversions without a root of their own (TavAbsoluteFilename and
// the others in Names.h) use its directories.
CDObRoot* TavGetProjectRoot();
void TavSetProjectRoot(CDObRoot* root);

// The user's profile: its sections and keys. The one set with DObSetProfile,
// else the application's (the application object installs it while it
// exists), else one in memory.
struct CDObProfile {
    virtual ~CDObProfile() = default;
    virtual std::string GetString(const char* section, const char* key, const char* fallback) = 0;
    virtual int GetInt(const char* section, const char* key, int fallback) = 0;
    virtual void WriteString(const char* section, const char* key, const std::string& value) = 0;
    virtual void WriteInt(const char* section, const char* key, int value) = 0;
};
CDObProfile& DObGetProfile();
void DObSetProfile(CDObProfile* profile);  // null removes it
void DObSetApplicationProfile(CDObProfile* profile);

// Starting an outside program: the program, its argument vector (never split
// again), the command line as the user sees it, show-error-box, wait. The
// build layer installs the real launcher; without one nothing is started.
using DObLaunchFunction = std::function<enumOK(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& commandLine, int showErrorBox, int wait)>;
void SetLaunchProgramSeam(DObLaunchFunction launch);
enumOK DObLaunchProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& commandLine, int showErrorBox, int wait);


// Registering a compiled (or up-to-date) file for linking: with the root's
// registration list (CDObRoot::RegisterLinkResource) unless another function
// is installed (tests record the calls).
using DObRegisterLinkFunction = std::function<void(CDOb* object)>;
void SetRegisterLinkSeam(DObRegisterLinkFunction registerLink);
void DObRegisterLinkResource(CDOb* object);

// The single bitmap preview window of the process (the desktop user interface
// installs it). Open shows the compiled bitmap of `file` with the palette file
// its compile writes; Close closes and deletes the window.
class CDObFile;
class CDObPreviewWindow {
public:
    virtual ~CDObPreviewWindow() = default;
    virtual bool IsOpen() const = 0;
    virtual void Open(CDObFile* file, const std::string& paletteFile) = 0;
    virtual void Close() = 0;
};
// Null when no user interface installed one.
CDObPreviewWindow* DObGetPreviewWindow();
void DObSetPreviewWindow(CDObPreviewWindow* window);
