#include "ProjView/DOb.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObInternal.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavResType.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <system_error>

namespace {

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits a path into directory, base name and extension (with its dot);
// '\' counts as a separator too.
void SplitPath(const std::string& path, std::string& dir, std::string& base, std::string& ext)
{
    size_t slash = path.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = name;
        ext.clear();
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

enum class EntryKind { missing, file, directory, linkedDirectory };

EntryKind KindOf(const std::string& path)
{
    std::error_code ec;
    auto link = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(link))
        return EntryKind::missing;
    auto target = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(target))
        return EntryKind::missing;
    if (std::filesystem::is_directory(target))
        return std::filesystem::is_symlink(link) ? EntryKind::linkedDirectory : EntryKind::directory;
    return EntryKind::file;
}

// The entries of a directory with their kinds, sorted by name; false when it
// cannot be listed. The kind comes from the listing where it can, so a tree
// is read with one listing per directory and hardly a status call per entry.
bool ListDirectoryKinds(const std::string& path, std::vector<std::pair<std::string, EntryKind>>& entries)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        EntryKind kind = e->d_type == DT_DIR ? EntryKind::directory : EntryKind::file;
        if (e->d_type != DT_DIR && e->d_type != DT_REG)
            kind = KindOf(path + "/" + e->d_name);  // links, devices, or a file system that does not say
        entries.emplace_back(e->d_name, kind);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    return true;
}

// The paths of a dropped file list: zero-terminated strings ended by an empty
// one, in 8-bit or (wide) 16-bit characters, the latter turned into UTF-8.
std::vector<std::string> ParseFileList(const char* list, int wide)
{
    std::vector<std::string> paths;
    if (list == nullptr)
        return paths;
    if (!wide) {
        for (const char* p = list; *p != 0; p += std::strlen(p) + 1)
            paths.emplace_back(p);
        return paths;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list);
    auto unit = [&p]() {
        char16_t c;
        std::memcpy(&c, p, sizeof c);
        p += sizeof c;
        return c;
    };
    for (;;) {
        std::string path;
        for (char16_t c = unit(); c != 0; c = unit()) {
            char32_t cp = c;
            if (c >= 0xD800 && c < 0xDC00) {
                char16_t low = unit();
                if (low == 0)
                    break;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (cp < 0x80) {
                path += static_cast<char>(cp);
            } else if (cp < 0x800) {
                path += static_cast<char>(0xC0 | (cp >> 6));
                path += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                path += static_cast<char>(0xE0 | (cp >> 12));
                path += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                path += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                path += static_cast<char>(0xF0 | (cp >> 18));
                path += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                path += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                path += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        if (path.empty())
            break;
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

// ------------------------------------------------------------ copy and drop

enumOK CDOb::CopyFrom(CDOb* source)
{
    assert(source != nullptr);
    m_StoredChildCount = source->m_StoredChildCount;
    m_Name = source->m_Name;
    CDObRoot* root = GetRoot();
    if (root != nullptr)
        m_ID = root->AllocateNewID();
    m_IDName = source->m_IDName;
    CreateInfo();
    if (m_pInfo != nullptr && source->m_pInfo != nullptr)
        m_pInfo->CopyFrom(source->m_pInfo);
    enumOK result = TAV_SUCCESS;
    for (CDOb* child : source->m_Children) {
        CDOb* copy = DynCreate(child->GetBaseTypeName(), child->GetFileTypeName().c_str());
        if (copy == nullptr) {
            result = TAV_FAILURE;
            continue;
        }
        copy->m_pParent = this;
        if (copy->CopyFrom(child) != TAV_SUCCESS) {
            copy->m_pParent = nullptr;
            delete copy;
            result = TAV_FAILURE;
            continue;
        }
        AddChild(copy);
    }
    return result;
}

int CDOb::WouldAcceptDroppedObject(CDOb* /*node*/)
{
    return 0;
}

int CDOb::AcceptDroppedObject(CDOb* node, int copy)
{
    assert(node != nullptr);
    if (IsChildOf(node) || node->IsRoot() || WouldAcceptDroppedObject(node) != 1)
        return 0;
    assert(IsFolder() || IsGroup());
    CDObDocument& doc = DObDocumentOf(this);
    CDOb* added = node;
    if (copy) {
        added = DynCreate(node->GetBaseTypeName(), node->GetFileTypeName().c_str());
        // Nothing was copied: say so.
        if (added == nullptr)
            return 0;
        added->m_pParent = this;
        added->CopyFrom(node);
    } else {
        if (node->m_pParent != nullptr)
            node->m_pParent->ReleaseChild(node);
        doc.RemoveObjectFromTrees(node);
    }
    AddChild(added);
    CProgress progress;
    progress.Descend(1);
    added->CreateTreeForView(progress, nullptr);
    progress.Ascend();
    return 1;
}

int CDOb::WouldAcceptDroppedFile(const char* path)
{
    if (path == nullptr || (!IsGroup() && !IsFolder()))
        return 0;
    std::string dir, base, ext;
    SplitPath(path, dir, base, ext);
    return Upper(GetFileFilter()).find(Upper(ext)) != std::string::npos ? 1 : 0;
}

int CDOb::AcceptDroppedFile(const char* path)
{
    if (path == nullptr || (!IsGroup() && !IsFolder()))
        return 0;
    std::string dir, base, ext;
    SplitPath(path, dir, base, ext);
    if (ext.empty() || Upper(GetFileFilter()).find(Upper(ext)) == std::string::npos)
        return 0;
    CDObDocument& doc = DObDocumentOf(this);
    CDOb* created = doc.CreateFileBelow(this);
    CDObFile* file = dynamic_cast<CDObFile*>(created);
    if (file == nullptr)
        return 0;
    file->SetName((base + ext).c_str());
    file->SetPath(path);
    std::string idName;
    std::string idBase = Upper(base);
    MakeIdentifierCharacters(idBase);
    file->GetDefaultIDName(idName, idBase.c_str());
    file->SetIDName(idName.c_str());
    doc.UpdateTrees();
    return 1;
}

int CDOb::WouldAcceptDroppedDir(const char* path)
{
    if (path == nullptr)
        return 0;
    EntryKind kind = KindOf(path);
    if (kind == EntryKind::missing)
        return 0;
    if (kind == EntryKind::file)
        return WouldAcceptDroppedFile(path);
    std::vector<std::pair<std::string, EntryKind>> listed;
    if (!ListDirectoryKinds(path, listed))
        return 0;
    // The files first: a directory taken for one of its own files is not read further.
    for (const auto& [name, entryKind] : listed)
        if (entryKind == EntryKind::file && WouldAcceptDroppedFile((std::string(path) + "/" + name).c_str()))
            return 1;
    // Links to directories are not followed: they could loop or leave the tree.
    for (const auto& [name, entryKind] : listed)
        if (entryKind == EntryKind::directory && WouldAcceptDroppedDir((std::string(path) + "/" + name).c_str()))
            return 1;
    return 0;
}

/*
 * A dropped directory tree is read once, before anything is added: each
 * directory is listed and each entry's kind found once, keeping the files the
 * target takes and the directories that hold such a file somewhere below
 * them. Asking WouldAcceptDroppedDir at every level instead lists each
 * subtree again for every directory above it, which makes a deep tree cost
 * the cube of its depth. The scan also lets a path the project file cannot
 * hold be refused before the first object is added.
 */
namespace {

struct DroppedEntry {
    std::string path;
    bool directory = false;
    std::vector<DroppedEntry> entries;  // a directory's, in name order
};

// Fills entry (a directory) with what the target takes; false when it holds
// nothing the target takes or cannot be listed (then *unreadable is set).
bool ScanDroppedDir(CDOb& target, DroppedEntry& entry, bool* unreadable = nullptr)
{
    std::vector<std::pair<std::string, EntryKind>> listed;
    if (!ListDirectoryKinds(entry.path, listed)) {
        if (unreadable != nullptr)
            *unreadable = true;
        return false;
    }
    for (const auto& [name, kind] : listed) {
        DroppedEntry child;
        child.path = entry.path;
        child.path += '/';
        child.path += name;
        // Links to directories are not followed: they could loop or leave the tree.
        if (kind == EntryKind::file && target.WouldAcceptDroppedFile(child.path.c_str())) {
            entry.entries.push_back(std::move(child));
        } else if (kind == EntryKind::directory) {
            child.directory = true;
            if (ScanDroppedDir(target, child))
                entry.entries.push_back(std::move(child));
        }
    }
    return !entry.entries.empty();
}

// The name of the object an entry becomes: a file's name, a directory's
// without what follows its last dot, as the tree names folders.
std::string ObjectNameOf(const DroppedEntry& entry)
{
    std::string trimmed = entry.path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    std::string dir, base, ext;
    SplitPath(trimmed, dir, base, ext);
    return entry.directory ? base : base + ext;
}

// The first value of the objects the entry would add that the project file
// cannot hold, as "the path of 'FILE' is ... long"; empty when all fit.
std::string FindUnstorable(CDOb& target, const DroppedEntry& entry)
{
    auto problem = [&entry](const std::string& value, const char* field) -> std::string {
        try {
            CArchiveBuffer::CheckTokenValue(value, field);
        } catch (CArchiveWriteException& e) {
            return TavFormat("the %s of '%s' %s", field, entry.path.c_str(), e.m_Problem.c_str());
        }
        return std::string();
    };
    std::string found = problem(ObjectNameOf(entry), "name");
    if (!found.empty())
        return found;
    if (entry.directory) {
        // A directory's own files first: the file named is the shallowest.
        for (bool directories : {false, true})
            for (const DroppedEntry& child : entry.entries)
                if (child.directory == directories && !(found = FindUnstorable(target, child)).empty())
                    return found;
        return std::string();
    }
    std::string stored = entry.path;
    TavFilenameAbsToRel(stored);
    if (!(found = problem(stored, "path")).empty())
        return found;
    std::string dir, base, ext, idName;
    SplitPath(entry.path, dir, base, ext);
    base = Upper(base);
    MakeIdentifierCharacters(base);
    target.GetDefaultIDName(idName, base.c_str());
    return problem(idName, "ID name");
}

// Adds a scanned directory below target as a folder with what it holds.
int AddDroppedDir(CDOb* target, const DroppedEntry& entry)
{
    CDObDocument& doc = DObDocumentOf(target);
    CDOb* folder = doc.CreateFolderBelow(target);
    if (folder != nullptr) {
        folder->SetName(ObjectNameOf(entry).c_str());
        doc.UpdateTrees();
    } else {
        folder = target;
    }
    int result = 0;
    for (const DroppedEntry& child : entry.entries)
        result |= child.directory ? AddDroppedDir(folder, child) : folder->AcceptDroppedFile(child.path.c_str());
    return result;
}

}  // namespace

std::string CDOb::FindUnstorableDropped(const char* path)
{
    if (path == nullptr)
        return std::string();
    DroppedEntry entry;
    entry.path = path;
    EntryKind kind = KindOf(path);
    entry.directory = kind == EntryKind::directory || kind == EntryKind::linkedDirectory;
    bool adds = entry.directory ? ScanDroppedDir(*this, entry) : kind == EntryKind::file && WouldAcceptDroppedFile(path);
    return adds ? FindUnstorable(*this, entry) : std::string();
}

int CDOb::AcceptDroppedDir(const char* path)
{
    if (path == nullptr)
        return 0;
    EntryKind kind = KindOf(path);
    if (kind == EntryKind::missing) {
        TavAppendMessage(TavFormat("  Error: file or directory '%s' does not exist\n", path));
        return 0;
    }
    DroppedEntry entry;
    entry.path = path;
    if (kind != EntryKind::file) {
        entry.directory = true;
        bool unreadable = false;
        if (!ScanDroppedDir(*this, entry, &unreadable)) {
            if (unreadable)
                TavAppendMessage(TavFormat("  Error: unable to read directory '%s'\n", path));
            return 0;
        }
    } else if (!WouldAcceptDroppedFile(path)) {
        return 0;
    }
    std::string unstorable = FindUnstorable(*this, entry);
    if (!unstorable.empty()) {
        TavAppendMessage(TavFormat("  Error: %s: the project file cannot hold it; '%s' was not added\n",
                                   unstorable.c_str(), path));
        return 0;
    }
    return entry.directory ? AddDroppedDir(this, entry) : AcceptDroppedFile(path);
}

int CDOb::AcceptDroppedFileList(const char* list, int wide)
{
    int result = 0;
    for (const std::string& path : ParseFileList(list, wide))
        result |= AcceptDroppedDir(path.c_str());
    return result;
}

int CDOb::WouldAcceptDroppedFileList(const char* list, int wide)
{
    for (const std::string& path : ParseFileList(list, wide))
        if (WouldAcceptDroppedDir(path.c_str()))
            return 1;
    return 0;
}
