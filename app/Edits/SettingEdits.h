// The edits that change settings: one key of the root or of an object, the
// startup resource, the settings a property sheet changes, and a file's
// source on disk (moved to UNUSED, or deleted).
#pragma once

#include "Edits/TavEdit.h"
#include "ProjView/ScriptReferences.h"
#include "TavProjectSettings.h"

#include <functional>
#include <map>
#include <memory>

// Sets one of the root's settings by its key in the project file
// ("TargetDir", "Archive1", "ServerExecutable", ...; "Name" is the root's
// name, "StartupID" its startup resource). Directories are made absolute
// and end in '/'; with `asWritten` a relative directory stays relative.
// False with the reason in `error`.
bool TavSetRootValue(CDObRoot& root, const std::string& key, const std::string& value, std::string* error,
                     bool asWritten = false);
// The keys TavSetRootValue knows, for the usage texts.
std::string TavRootKeyList();

// One setting: of the root by its key (TavSetRootValue; a key the root's
// table does not know is tried on the root's pages), of any other object
// as its property pages set it. Keeps the old value and the new one only.
class CTavSetKeyEdit : public CTavEdit {
public:
    CTavSetKeyEdit(CDObRoot& root, CDOb* object, std::string key, std::string value, bool asWritten = false);
    ~CTavSetKeyEdit() override;
    std::string Name() const override;
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    bool ChangesTree() const override { return false; }
    std::vector<CDOb*> ChangedObjects() const override { return {m_pObject}; }
    size_t HeldBytes() const override;
    const std::string& OldValue() const { return m_Old; }
    const std::string& NewValue() const { return m_New; }
    // Once applied, the script lines that use the ID name it took away (none
    // for any other key, or when another file has that name too).
    std::vector<CScriptReference> Orphaned() const;

    struct Slot;

private:
    void Put(const std::string& value);

    CDOb* m_pObject;
    std::string m_Key, m_Value;
    bool m_AsWritten;
    std::unique_ptr<Slot> m_pSlot; // a root setting of the table; null: a page's
    std::string m_Old, m_New;
};

// Makes a file the startup resource. `throughArchives` also writes its ID
// into the open archives, as the desktop does; the command line's link
// stamps it.
class CTavStartupEdit : public CTavEdit {
public:
    CTavStartupEdit(CDObRoot& root, CDOb* object, bool throughArchives);
    std::string Name() const override { return "Startup resource '" + m_IDName + "'"; }
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override { Set(m_Old); }
    void Redo() override { Set(m_New); }
    // Through the archives, the archive view shows it.
    bool ChangesTree() const override { return m_ThroughArchives; }
    size_t HeldBytes() const override { return sizeof(*this) + Bytes(m_IDName); }

private:
    void Set(unsigned id);

    CDOb* m_pObject;
    std::string m_IDName;
    bool m_ThroughArchives;
    unsigned m_Old = 0, m_New = 0;
};

// What a property sheet (`dialog`, true when it was confirmed) changed of
// an object: its fields' values before and after (only those that changed
// are kept), and for the root its project settings too. A new ID name that
// takes the old one away from script lines asks first (TavConfirmOrphaning);
// No keeps the old ID name and the sheet's other changes.
class CTavSheetEdit : public CTavEdit {
public:
    CTavSheetEdit(CDObRoot& root, CDOb* object, std::string name, std::function<bool()> dialog);
    ~CTavSheetEdit() override;
    std::string Name() const override { return m_Name; }
    std::string Check() override { return {}; }
    // False (with no reason) when the sheet was cancelled or changed nothing.
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    // The project's settings name the archives the archive view shows.
    bool ChangesTree() const override;
    std::vector<CDOb*> ChangedObjects() const override { return {m_pObject}; }
    size_t HeldBytes() const override;

private:
    struct RootState;
    void Put(const std::map<std::string, std::string>& values, const RootState* state);

    CDOb* m_pObject;
    std::string m_Name;
    std::function<bool()> m_Dialog;
    std::map<std::string, std::string> m_Before, m_After;
    std::unique_ptr<RootState> m_pRootBefore, m_pRootAfter;
};

// Moves a file's source to "UNUSED" beside it and forgets its path; undo
// moves it back (never over a file that took its place meanwhile) and gives
// the path back.
class CTavRemoveSourceEdit : public CTavEdit {
public:
    CTavRemoveSourceEdit(CDObRoot& root, CDOb* file);
    std::string Name() const override { return "Remove file of '" + m_Name + "'"; }
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    bool ChangesTree() const override { return false; }
    std::vector<CDOb*> ChangedObjects() const override { return {m_pFile}; }
    size_t HeldBytes() const override
    {
        return sizeof(*this) + Bytes(m_Name) + Bytes(m_Stored) + Bytes(m_Original) + Bytes(m_Unused);
    }

private:
    CDOb* m_pFile;
    std::string m_Name, m_Stored, m_Original, m_Unused;
};

// Deletes a file's source on disk and forgets its path; undo gives the path
// back, the file on disk stays deleted.
class CTavDeleteSourceEdit : public CTavEdit {
public:
    CTavDeleteSourceEdit(CDObRoot& root, CDOb* file);
    std::string Name() const override { return "Delete file of '" + m_Name + "' (the file on disk stays deleted)"; }
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    bool ChangesTree() const override { return false; }
    std::vector<CDOb*> ChangedObjects() const override { return {m_pFile}; }
    size_t HeldBytes() const override { return sizeof(*this) + Bytes(m_Name) + Bytes(m_Stored); }

private:
    CDOb* m_pFile;
    std::string m_Name, m_Stored;
};

// The fallback for a change that cannot undo itself: the whole tree's text
// before and after, put back whole. Every object is a new one after its
// Undo() or Redo(), so nothing else may hold objects of the tree across it:
// a stack of other edits must not keep one (the desktop's has none; every
// change it keeps undoes itself).
class CTavWholeTextSnapshotEdit : public CTavEdit {
public:
    CTavWholeTextSnapshotEdit(CDObRoot& root, std::string name, std::function<bool()> change);
    std::string Name() const override { return m_Name; }
    std::string Check() override { return {}; }
    // False (no reason) when the change failed or left the text as it was.
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    size_t HeldBytes() const override { return sizeof(*this) + Bytes(m_Before) + Bytes(m_After); }

private:
    std::string m_Name;
    std::function<bool()> m_Change;
    std::string m_Before, m_After;
};

// The project's text with its per-save record numbers ("<@+12>") taken out:
// two texts of the same tree compare equal.
std::string TavComparableTreeText(const std::string& text);
