// The root of a project: the project-wide settings, ID allocation, the
// resource registry it owns (ProjView/ResourceRegistry.h), the C header files
// and the check for doubly used names and IDs.
#pragma once

#include "ProjView/DOb.h"
#include "ProjView/FileForm.h"
#include "ProjView/ResourceRegistry.h"
#include "TavProjectSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDObDocument;

// The link registrations as the root's rescan sees them (the linker installs it).
class CDObLinkRegistrations {
public:
    virtual ~CDObLinkRegistrations() = default;
    virtual int GetCount() const = 0;
    virtual void RemoveAll() = 0;
    // The object is being destroyed: its registrations go.
    virtual void ForgetObject(CDOb* /*object*/) {}
};

class CArchiveResource;
class CArchiveResourceList;

// Appends one line of a resource header: "#define %s %d\n" (ID name, ID). An
// ID name that is not a C identifier would break the header: it is left out
// with an error in the message view, and the result is false.
bool AppendDefine(std::string& text, const std::string& idName, unsigned id);
// Writes a header through a temporary file, and only when its text differs
// from the file's; false (reported) when it could not be written.
bool WriteHeaderFile(const std::string& fileName, const std::string& text);

// The project-wide settings (archives, directories, programs) are the
// record's fields of TavProjectSettings, read by its reader.
class CDObRoot : public CDOb, public TavProjectSettings {
    TAV_DECLARE_DYNCREATE(CDObRoot)

public:
    explicit CDObRoot(CDObDocument* document = nullptr);
    ~CDObRoot() override;

    void NewTree();
    // Adds the group of every registered type with a file class that the
    // tree lacks (after loading).
    void CompleteGroups();
    CDObDocument* GetDocument() const { return m_pDocument; }
    void SetLinkRegistrations(CDObLinkRegistrations* links) { m_pLinks = links; }
    void SetDocument(CDObDocument* document) { m_pDocument = document; }

    // Registry.
    unsigned AllocateNewID() { return m_HighestID++; }
    CObjectID* AddResource(CDOb* object);
    void DeleteResource(unsigned id);
    unsigned RetrieveResourceID(const std::string& idName) const { return m_Registry.FindID(idName); }
    const char* RetrieveResourceName(unsigned id) const;
    CObjectID* RetrieveResource(unsigned id) const { return m_Registry.Find(id); }
    // Every record, newest first.
    std::vector<CObjectID*> GetResourceList() const { return m_Registry.GetList(); }
    int GetResourceCount() const { return m_Registry.GetCount(); }
    const CResourceRegistry& GetRegistry() const { return m_Registry; }
    // Keeps the ID-name index right when a registered object's ID name changes.
    void OnIDNameChanged(CDOb* object, const std::string& oldName);
    // Drops every record of the object (it is being destroyed).
    void ForgetObject(CDOb* object);

    // Linking (DObRootLink.cpp). Archive table: index 0 to 7.
    const std::string& GetArchiveName(int index) const;
    unsigned GetArchiveID(int index) const;
    void SetArchiveID(int index, unsigned id);
    // Registers a resource for linking (idempotent per ID); null when out of memory.
    CArchiveResource* RegisterLinkResource(CDOb* object);
    void RemoveLinkResource(unsigned id);
    CArchiveResourceList& GetLinkResources();
    // Whole-project link: incremental unless rebuild or relink asks otherwise.
    enumOK Link(CCompileInfo& info, int relink);
    // Whole-project incremental link.
    enumOK LinkIncremental(CCompileInfo& info);
    using CDOb::LinkIncremental;
    // Abandons one resource of the whole-project linkers.
    struct LinkerException {
        std::string m_Message;
    };

    void SetStartupID(unsigned id);
    unsigned GetStartupID() const { return m_StartupID; }
    unsigned GetHighestID() const { return m_HighestID; }
    int GetBuildType() const { return m_BuildType; }
    // The verbose switch: the build shows its command lines.
    int GetVerbose() const { return m_Verbose; }
    void SetVerbose(int verbose) { m_Verbose = verbose; }
    // The form of the project file: the one it was read in (a new project's
    // is compact unless chosen), used by every save.
    TavFileForm GetFileForm() const { return m_FileForm; }
    void SetFileForm(TavFileForm form) { m_FileForm = form; }

    // "resource.h" and the header of every group; TAV_FAILURE when any of
    // them could not be written (each error is shown).
    enumOK WriteResourceHeaders();
    void CheckForDoubles();
    // 1 done, 0 cancelled.
    int CheckListForDoubles(const std::vector<CObjectID*>& list, const char* title);

    // The ID names of the registered files of one type (optionally only those
    // beginning with `prefix`, compared in upper case), in registry order, with
    // their IDs; `selected` is the index of `selectID` or -1.
    struct ComboEntry {
        std::string m_Text;
        unsigned m_ID;
    };
    std::vector<ComboEntry> FillComboBox(const char* fileTypeName, unsigned selectID, const char* prefix,
                                         int& selected) const;

    // The whole project file: comment block, version, the root's record with
    // everything below it, closing comment. Storing names the object and the
    // field of a value that cannot be written; nothing else is checked.
    void StoreProject(CArchiveBuffer& ar);
    // Reads into this (new, empty) root; completes the groups afterwards.
    void LoadProject(CArchiveBuffer& ar);
    // After LoadProject of a project file: the file's form and comment lines
    // become the root's, for its saves (the rest of the file is read).
    void TakeFileLayout(CArchiveBuffer& ar);
    // The document's framing of a load: the one-project rule, the open project,
    // one progress level. Returns the new root, owned by the caller.
    static CDObRoot* LoadProjectFile(CArchiveBuffer& ar, CDObDocument* document);
    static void StoreProjectFile(CArchiveBuffer& ar, CDObRoot& root);

    void Serialize(CArchiveBuffer& ar) override;
    void SerializeData(CArchiveBuffer& ar) override;
    enumOK Compile(CCompileInfo& info) override;
    void RescanAllResources() override;
    int AcceptDroppedFileList(const char* list, int wide) override;
    int WouldAcceptDroppedFileList(const char* list, int wide) override;
    enumOK EditProperties() override;
    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    CDOb* CreateFolderBelow() override { return nullptr; }
    CDOb* CreateFileBelow() override { return nullptr; }
    using CDOb::CreateFileBelow;
    int IsRoot() const override { return 1; }
    int GetRclickMenuID() const override { return 134; }
    std::string GetFileTypeName() const override { return "Root"; }
    std::string GetFileExtension() const override { return ".pro"; }
    std::string GetFileFilter() const override { return "*.*"; }
    std::string GetIDNameStub() const override { return "ID_PRO_"; }
    int GetBaseType() const override { return typeRoot; }
    const char* GetBaseTypeName() const override { return "Root"; }
    unsigned GetID() const override { return typeRoot; }

    // Not stored: the build's verbose switch.
    int m_Verbose = 0;
    // Not stored: the absolute folder of the project file, in which the
    // relative directories lie (TavRootDirectory); empty while the project
    // has no file, when they lie in the current folder.
    std::string m_ProjectFolder;

private:
    CDOb* CreateGroupFor(struct TavAppResType* type);
    void SerializeSettings(CArchiveBuffer& ar);

    CDObDocument* m_pDocument;
    TavFileForm m_FileForm = TavFileForm::compact;
    // At least the highest record number an object of the tree has (read or
    // given by a save): a save gives new records the numbers above it.
    unsigned m_HighestRecordNumber = 0;
    // The comment lines before the version and after the root's record, as
    // the file read had them; a new project writes the standard blocks.
    std::optional<std::string> m_FileHeader;
    std::optional<std::string> m_FileTrailer;
    CDObLinkRegistrations* m_pLinks = nullptr;
    std::unique_ptr<CArchiveResourceList> m_pLinkList;  // the root's own registrations
    CResourceRegistry m_Registry;
};
