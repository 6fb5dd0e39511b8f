// The edits that make objects: new folders, files and groups, one or many,
// and the files and directory trees added to a group or folder. Undo takes
// the new objects out (with their registry records, and the project's ID
// counter back to what it was); redo puts the same objects back, IDs and all.
#pragma once

#include "Edits/TavEdit.h"

#include <functional>
#include <memory>
#include <optional>

// What the edits below share: the objects they made, at the top of what
// they added, in the order made.
class CTavCreateEdit : public CTavEdit {
public:
    using CTavEdit::CTavEdit;
    ~CTavCreateEdit() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    size_t HeldBytes() const override;
    // The objects made (the first is the one a view selects).
    std::vector<CDOb*> Made() const;

protected:
    // Makes the objects; false with the reason when none was made. Whatever
    // it made is taken back then.
    virtual bool Make(std::string* error) = 0;
    // Makes a folder, file or group below `parent` as the document makes it.
    CDOb* NewFolderBelow(CDOb* parent);
    CDOb* NewFileBelow(CDOb* parent);
    void Made(CDOb* object) { m_Made.emplace_back(object); }
    virtual size_t OwnBytes() const { return 0; }

private:
    std::vector<CTavDetachedSubtree> m_Made;
    unsigned m_HighestBefore = 0, m_HighestAfter = 0;
};

// The ID name a new file `name` (its extension left out) below `parent`
// gets by default: the type's prefix, the folder's index (or name) and '_',
// then the name, in capitals, as a header can hold it ("ID_BMP_1_TREE7").
std::string TavDefaultFileIDName(CDOb* parent, const std::string& name);

// The path of a new file `name` in `directory` (ending in '/') below
// `parent`: with the type's extension when the name has none, and in the
// form the project keeps paths (relative to its directories where it can).
std::string TavNewFilePath(CDOb* parent, const std::string& directory, const std::string& name);

// One folder at the end of a group or folder. `uniqueName` numbers a name a
// sibling has ("Folder 1") instead of refusing it.
class CTavNewFolderEdit : public CTavCreateEdit {
public:
    CTavNewFolderEdit(CDObRoot& root, CDOb* parent, std::string name = {}, bool uniqueName = true,
                      std::optional<std::string> folderIndex = {});
    std::string Name() const override { return "New folder"; }
    std::string Check() override;

protected:
    bool Make(std::string* error) override;
    size_t OwnBytes() const override { return Bytes(m_Name); }

private:
    CDOb* m_pParent;
    std::string m_Name;
    bool m_UniqueName;
    std::optional<std::string> m_FolderIndex;
};

// `count` folders "PREFIX 001", "PREFIX 002", ... numbered from `start`, each
// name made unique among its siblings: one edit.
class CTavNewFoldersEdit : public CTavCreateEdit {
public:
    CTavNewFoldersEdit(CDObRoot& root, CDOb* parent, std::string prefix, int count, int start);
    std::string Name() const override;
    std::string Check() override;

protected:
    bool Make(std::string* error) override;

private:
    CDOb* m_pParent;
    std::string m_Prefix;
    int m_Count, m_Start;
};

// One file at the end of a group or folder, for a path of any extension.
// An empty ID name takes TavDefaultFileIDName; one another file has is
// refused, as are a name a sibling has (unless `uniqueName`) and a path the
// project file cannot hold.
class CTavNewFileEdit : public CTavCreateEdit {
public:
    CTavNewFileEdit(CDObRoot& root, CDOb* parent, std::string name, std::string path, std::string idName = {},
                    bool uniqueName = false);
    std::string Name() const override { return "New file '" + m_Name + "'"; }
    std::string Check() override;
    const std::string& IDName() const { return m_IDName; }

protected:
    bool Make(std::string* error) override;
    size_t OwnBytes() const override { return Bytes(m_Name) + Bytes(m_Path) + Bytes(m_IDName); }

private:
    CDOb* m_pParent;
    std::string m_Name, m_Path, m_IDName;
    bool m_UniqueName;
};

// Many files at once, as the New Files dialog chose them: each with its
// path, name and the base of its ID name (the type's default form).
class CTavNewFilesEdit : public CTavCreateEdit {
public:
    struct Chosen {
        std::string path, name, idBase;
    };
    CTavNewFilesEdit(CDObRoot& root, CDOb* parent, std::vector<Chosen> files);
    std::string Name() const override;
    std::string Check() override;

protected:
    bool Make(std::string* error) override;

private:
    CDOb* m_pParent;
    std::vector<Chosen> m_Files;
};

// A group below `parent`, named uniquely.
class CTavNewGroupEdit : public CTavCreateEdit {
public:
    CTavNewGroupEdit(CDObRoot& root, CDOb* parent) : CTavCreateEdit(root), m_pParent(parent) {}
    std::string Name() const override { return "New group"; }
    std::string Check() override;

protected:
    bool Make(std::string* error) override;

private:
    CDOb* m_pParent;
};

// A file an add left out of the project, and why.
struct CTavLeftOut {
    std::string path;   // absolute
    std::string reason; // "Bitmap takes no .txt files"
    // Where the project has the file already, when that is why ("Project/Bitmap/hero.bmp").
    std::string presentAs;
};

// Files and directory trees added to a group or folder, as a drop from a
// file manager adds them: each file whose extension the target's type takes
// becomes a resource, each directory a folder with what it holds. A file the
// project has already is left out unless `again`, and a folder that is left
// empty goes with it; LeftOut() names every file below the paths that is not
// in the project afterwards, with the reason. A path that does not exist or
// whose values the project file cannot hold refuses the whole add, and so
// does an add that would add nothing.
class CTavAddEdit : public CTavCreateEdit {
public:
    struct Options {
        bool again = false;
        // The new top-level folders and files get these settings ("1".."8";
        // "0" or "1"); empty: they keep the target's.
        std::string archive, compression;
        // How the caller names each path in a refusal (same order as the
        // paths); empty: by the path itself.
        std::vector<std::string> shown;
        // Told what was left out at the end of every apply, made or not.
        std::function<void(const std::vector<CTavLeftOut>&)> report;
    };
    CTavAddEdit(CDObRoot& root, CDOb* target, std::vector<std::string> paths);
    CTavAddEdit(CDObRoot& root, CDOb* target, std::vector<std::string> paths, Options options);
    std::string Name() const override;
    std::string Check() override;
    const std::vector<CTavLeftOut>& LeftOut() const { return m_LeftOut; }
    // The files the last apply added.
    int AddedFiles() const { return m_AddedFiles; }

protected:
    bool Make(std::string* error) override;

private:
    bool MakeAll(std::string* error);
    std::string Shown(size_t index) const;

    CDOb* m_pTarget;
    std::vector<std::string> m_Paths;
    Options m_Options;
    std::vector<CTavLeftOut> m_LeftOut;
    int m_AddedFiles = 0;
};
