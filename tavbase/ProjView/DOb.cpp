/*
 * Holds the behaviour shared by the nodes of a project tree: owning children, copying, deleting,
 * taking dropped files, compile and filter walks, and the object records of the project file. A
 * node owns its children and its info object. The root is found by climbing the parent links, so a
 * node needs its parent set before it can draw an ID or reach the views through the root's
 * document. Loading alternates between ReadChildren, which creates a child from its header, and
 * the child's Serialize, which reads the rest; trouble in a file travels upward as exceptions.
 */
#include "ProjView/DOb.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavResType.h"
#include "TavTrace.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <system_error>

TAV_IMPLEMENT_DYNAMIC(CDOb, CTavObject)

namespace {

// The built-in texts and tree image numbers of one base type, read through RowOf.
struct BaseTypeRow {
    const char* description;
    const char* defaultName;
    const char* idName;
    const char* extension;
    int normalImage;
    int selectedImage;
};

// The position in the table is the base type number: 0 unknown, 1 root, 2 group, 3 folder, 4 file.
// The default names "Group", "Folder" and "File" are also written into project files as base type
// names and compared in DynCreate, so changing one would make existing files unreadable.
constexpr BaseTypeRow baseTypeTable[] = {
    {"unknown", "???", "ID_UNKNOWN", nullptr, 0, 0}, {"root", "Project", "ID_ROOT", "pro", 0, 0},
    {"group", "Group", "ID_GROUP", nullptr, 1, 1},   {"folder", "Folder", "ID_FOLDER", nullptr, 1, 1},
    {"file", "File", "ID_FILE", "txt", 2, 2},
};

const BaseTypeRow& RowOf(int baseType)
{
    // A number outside the table falls back to row 0: both -1 and 7 give the "unknown" row.
    return baseTypeTable[baseType >= 0 && baseType <= 4 ? baseType : 0];
}

std::string Upper(std::string text)
{
    // toupper is defined only for unsigned char values and EOF. Without the inner cast a byte of
    // 0x80 or above would arrive as a negative number where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Serves nodes that have no root, or whose root has no document. DocumentOf can so return a
// reference, and its callers need no null test.
CDObDocument g_NoDocument;

CDObDocument& DocumentOf(CDOb* node)
{
    CDObRoot* root = node != nullptr ? node->GetRoot() : nullptr;
    CDObDocument* doc = root != nullptr ? root->GetDocument() : nullptr;
    return doc != nullptr ? *doc : g_NoDocument;
}

// Starts at 1 because ReadChildren takes the number 0 in a begin mark as damage. The count runs on
// for the whole process and does not restart with a new file; loading only compares the end mark
// of a record with its own begin mark.
std::atomic<unsigned> g_SerializationCounter{1};

// Splits a path into directory, base name and extension (with its dot);
// '\' counts as a separator too.
void SplitPath(const std::string& path, std::string& dir, std::string& base, std::string& ext)
{
    // The three parts put together again give the path. "art/tiles.v2.bmp" splits into "art/",
    // "tiles.v2" and ".bmp"; "README" has an empty extension, and ".cfg" has an empty base name
    // and the extension ".cfg".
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

// A link to a directory has a kind of its own, so that the walks can pass it over while a path the
// user dropped directly may still be one. A link to a file counts as a file, a link whose target
// is gone as missing.
enum class EntryKind { missing, file, directory, linkedDirectory };

EntryKind KindOf(const std::string& path)
{
    // symlink_status looks at the entry itself and status at what it leads to; only the two
    // together tell a directory from a link to one. With an error_code neither throws, and a path
    // that cannot be examined counts as missing.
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
    // readdir returns names in no set order; sorting makes the same directory add its objects in
    // the same order each time. Links without a target stay in the list as missing, and the
    // callers pass over them because they test for file or directory.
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
        // Each step skips a string and its zero byte. The bytes "a", 0, "bc", 0, 0 give "a" and
        // "bc", and the loop stops at the second of the two closing zeros, which a list with
        // content must therefore have.
        for (const char* p = list; *p != 0; p += std::strlen(p) + 1)
            paths.emplace_back(p);
        return paths;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list);
    // Reads the next 16-bit unit and moves on. The list arrives as plain bytes and need not be
    // aligned for char16_t, hence memcpy; the two bytes are taken in the machine's own order.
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
            // Characters above 0xFFFF come as two units, each carrying ten bits. 0xD83D followed
            // by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A zero in place of the
            // second unit ends the string at once, so the reader does not run past its end.
            if (c >= 0xD800 && c < 0xDC00) {
                char16_t low = unit();
                if (low == 0)
                    break;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            // UTF-8 in one to four bytes: the first byte holds the length mark and the top bits,
            // the others six bits each. 0xE9 is below 0x800 and becomes 0xC3 0xA9.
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

void DObReportPluginException(const std::string& typeName, bool quoted)
{
    TavMessageBox(quoted ? TavFormat("Error in \"%s\" plug-in: unhandled exception", typeName.c_str())
                         : TavFormat("Error in %s plug-in: unhandled exception", typeName.c_str()),
                  TavButtons::Ok, TavIcon::Error);
}

CDOb::CDOb() = default;

// Frees the whole subtree, since each child's destructor does the same. The root is not told here,
// so code that removes a node from a living tree has to call ForgetSubtree before the delete, as
// DeleteChild does.
CDOb::~CDOb()
{
    for (CDOb* child : m_Children)
        delete child;
    m_Children.clear();
    delete m_pInfo;
    m_pInfo = nullptr;
}

unsigned CDOb::NextSerializationNumber()
{
    return g_SerializationCounter.fetch_add(1);
}

void CDOb::Dump() const
{
    TavTrace("%s (%s) [%u]\n", m_Name.c_str(), m_IDName.c_str(), GetID());
}

// ------------------------------------------------------------ tree

CDObRoot* CDOb::GetRoot()
{
    // The climb begins at the node itself, so a root finds itself. A node that is not linked into
    // a tree yet gets null, which is why the callers test the result.
    for (CDOb* node = this; node != nullptr; node = node->m_pParent)
        if (node->IsRoot())
            return static_cast<CDObRoot*>(node);
    return nullptr;
}

CDObGroup* CDOb::GetGroup()
{
    // Gives the nearest group, which can be the node itself, and null for a node with no group
    // above it.
    for (CDOb* node = this; node != nullptr; node = node->m_pParent)
        if (node->IsGroup())
            return static_cast<CDObGroup*>(node);
    return nullptr;
}

int CDOb::GetLevel() const
{
    // The root is at level 0 and its direct children are at 1. Serialize derives the indentation
    // from this, and ReadChildren compares it with maxLoadDepth.
    int level = 0;
    for (const CDOb* node = m_pParent; node != nullptr; node = node->m_pParent)
        ++level;
    return level;
}

int CDOb::IsChildOf(const CDOb* node) const
{
    // A node counts as its own child. AcceptDroppedObject relies on that to refuse, with one test,
    // a node dropped on itself or on something below it.
    for (const CDOb* p = this; p != nullptr; p = p->m_pParent) {
        if (p == node)
            return 1;
        if (p->IsRoot())
            return 0;
    }
    return 0;
}

void CDOb::SetIDName(const char* idName)
{
    // The root is called after the change and gets the old name as well, so the copy has to be
    // made first. Setting the name the node already has sends no notice, and null sets an empty
    // name.
    std::string old = m_IDName;
    m_IDName = idName != nullptr ? idName : "";
    if (old != m_IDName)
        if (CDObRoot* root = GetRoot())
            root->OnIDNameChanged(this, old);
}

void CDOb::AddChild(CDOb* child)
{
    assert(child != nullptr);
    // Takes ownership of the child, which must have left any earlier parent's list, or both would
    // delete it. The parent link is set before the root hears of the child, so the root sees it in
    // its place in the tree.
    child->m_pParent = this;
    m_Children.push_back(child);
    if (CDObRoot* root = GetRoot())
        root->AddResource(child);
}

void CDOb::ForgetSubtree(CDObRoot* root, CDOb* node)
{
    // Has to run while the nodes are still alive, because it reads their child lists. The root is
    // passed in rather than looked up: after Delete the node's own parent link is null and GetRoot
    // would find nothing.
    root->ForgetObject(node);
    for (CDOb* child : node->m_Children)
        ForgetSubtree(root, child);
}

void CDOb::DeleteAllChildren()
{
    // Frees the children without calling their Delete, so unlike DeleteChild this sends neither
    // DeleteResource nor a removal from the tree views; only the root's ForgetObject is called.
    CDObRoot* root = GetRoot();
    for (CDOb* child : m_Children) {
        if (root != nullptr)
            ForgetSubtree(root, child);
        delete child;
    }
    m_Children.clear();
}

void CDOb::DeleteChild(CDOb* child)
{
    assert(child != nullptr);
    // Groups are refused with a message before anything is touched, so the node stays in the tree.
    if (child->IsGroup()) {
        TavMessageBox("You cannot delete a node of this type", TavButtons::Ok, TavIcon::Warning);
        return;
    }
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (it == m_Children.end()) {
        TavTrace("CDOb::DeleteChild: Error - child node $%p not found!\n", static_cast<void*>(child));
        return;
    }
    // The child leaves the list before its Delete runs, so code called from there no longer meets
    // it among this node's children. The memory goes last, since ForgetSubtree still reads the
    // child.
    m_Children.erase(it);
    CDObRoot* root = GetRoot();
    child->Delete();
    if (root != nullptr)
        ForgetSubtree(root, child);
    delete child;
}

void CDOb::ReleaseChild(CDOb* child)
{
    // Gives the child up without deleting it. Its parent link stays as it was and the root is not
    // told, so the caller must attach the node elsewhere, as a move in AcceptDroppedObject does,
    // or it belongs to nobody.
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (it == m_Children.end()) {
        TavTrace("CDOb::DeleteChild: Error - child node $%p not found!\n", static_cast<void*>(child));
        return;
    }
    m_Children.erase(it);
}

void CDOb::Delete()
{
    // Root and document are both found through the parent link, which is cut further down, so they
    // have to be fetched first.
    CDObRoot* root = GetRoot();
    CDObDocument& doc = DocumentOf(this);
    if (root != nullptr)
        root->DeleteResource(GetID());
    // Each round takes the first child off the list before calling into it. No iterator is held
    // while that code runs, and the list is shorter after every round.
    while (!m_Children.empty()) {
        CDOb* child = m_Children.front();
        m_Children.pop_front();
        child->Delete();
        if (root != nullptr)
            ForgetSubtree(root, child);
        delete child;
    }
    doc.RemoveObjectFromTrees(this);
    m_pParent = nullptr;
    m_ID = GetID();
}

void CDOb::Clear()
{
    // The root has to be found before the parent link is cut. A root that clears itself does not
    // report its children one by one; the test against this leaves that out.
    CDObRoot* root = GetRoot();
    m_pParent = nullptr;
    for (CDOb* child : m_Children) {
        if (root != nullptr && root != this)
            ForgetSubtree(root, child);
        delete child;
    }
    m_Children.clear();
    m_ID = GetID();
}

// ------------------------------------------------------------ initialisation

void CDOb::CreateInfo()
{
    delete m_pInfo;
    m_pInfo = nullptr;
    // What the creation of the info object throws stops here: the user gets a message and the node
    // lives on with a null m_pInfo. Code that uses m_pInfo therefore has to test it first.
    try {
        m_pInfo = CDObInfo::DynCreate(GetFileTypeName().c_str());
    } catch (...) {
        m_pInfo = nullptr;
        TavMessageBox("Unhandled exception in plug-in", TavButtons::Ok, TavIcon::Error);
    }
}

void CDOb::Initialize(CDOb* parent)
{
    // The order matters: the root that hands out the ID is found through the parent link, and the
    // default ID name may contain the ID. Without a root the ID is 0. The node is not yet in the
    // parent's list; AddChild puts it there.
    m_pParent = parent;
    m_Name = GetDefaultName();
    CDObRoot* root = GetRoot();
    m_ID = root != nullptr ? root->AllocateNewID() : 0;
    std::string idName;
    GetDefaultIDName(idName, nullptr);
    m_IDName = idName;
    if (m_pInfo == nullptr)
        CreateInfo();
}

void CDOb::Initialize(CDOb* parent, const char* name, int childCount, unsigned id, const char* idName)
{
    m_pParent = parent;
    m_Name = name != nullptr ? name : GetDefaultName();
    // This variant serves loading, so the ID comes from the file and is not newly drawn. The child
    // count is only kept for SerializeData, which needs it before any child exists.
    m_ID = id;
    m_StoredChildCount = childCount;
    // An ID name needs at least four characters. A bare "ID_" has three and is replaced by the
    // default name, as is null.
    if (idName != nullptr && std::strlen(idName) > 3) {
        m_IDName = idName;
    } else {
        std::string def;
        GetDefaultIDName(def, nullptr);
        m_IDName = def;
    }
    if (m_pInfo == nullptr)
        CreateInfo();
}

const char* CDOb::GetBaseTypeName() const
{
    return RowOf(GetBaseType()).defaultName;
}

const char* CDOb::GetDefaultDescription() const
{
    return RowOf(GetBaseType()).description;
}

std::string CDOb::GetDefaultName() const
{
    if (IsFile())
        return GetFileTypeName();
    return RowOf(GetBaseType()).defaultName;
}

int CDOb::GetDefaultNormalImage() const
{
    return RowOf(GetBaseType()).normalImage;
}

int CDOb::GetDefaultSelectedImage() const
{
    return RowOf(GetBaseType()).selectedImage;
}

int CDOb::GetLevelIndex()
{
    return m_pParent != nullptr ? m_pParent->GetLevelIndex() : 0;
}

void CDOb::GetDefaultIDName(std::string& out, const char* base)
{
    // The name is the stub, then the level index in five digits unless it is 0, then the given
    // base or, for a file without one, its ID. With the stub "ID_" and level index 3, the base
    // "HERO" gives "ID_00003_HERO", and a file with ID 17 and no base gets "ID_00003_17".
    out = GetIDNameStub();
    int levelIndex = GetLevelIndex();
    if (levelIndex != 0)
        out += TavFormat("%05d_", levelIndex);
    if (base != nullptr)
        out += base;
    else if (IsFile())
        out += TavFormat("%d", static_cast<int>(GetID()));
}

TavAppResType* CDOb::GetResourceType() const
{
    std::string name = GetFileTypeName();
    return TavGetResTypeRegistry().GetResourceType(name.c_str());
}

// ------------------------------------------------------------ creation

CDOb* CDOb::CreateFolderBelow()
{
    CDOb* folder = new CDObFolder;
    // Initialize comes before AddChild so that the root receives a node that already has its ID
    // and names. The views are told last, when the node is complete and in its place.
    folder->Initialize(this);
    AddChild(folder);
    DocumentOf(this).InsertObjectInTrees(folder);
    return folder;
}

CDOb* CDOb::CreateGroupBelow()
{
    CDOb* group = new CDObGroup;
    group->Initialize(this);
    AddChild(group);
    DocumentOf(this).InsertObjectInTrees(group);
    return group;
}

CDOb* CDOb::CreateFileBelow(CDOb* parent)
{
    assert(parent != nullptr);
    // The new file belongs to the given parent, which may be a folder deeper in the tree, while
    // this node only supplies the document.
    CDOb* file = new CDObFile;
    file->Initialize(parent);
    parent->AddChild(file);
    DocumentOf(this).InsertObjectInTrees(file);
    return file;
}

CDOb* CDOb::CreateFileBelow()
{
    assert(!IsRoot());
    // The enclosing group makes the file, though it is placed below this node, so the group
    // decides what kind of object it is. Without a group above there is no file, and the result is
    // null.
    CDObGroup* group = GetGroup();
    if (group == nullptr)
        return nullptr;
    return group->CreateFileBelow(this);
}

CDOb* CDOb::DynCreate(const char* baseTypeName, const char* fileTypeName)
{
    std::string base = baseTypeName != nullptr ? baseTypeName : "";
    std::string type = fileTypeName != nullptr ? fileTypeName : "";
    if (base == "Root") {
        // Never created this way; a file that asks for one is damaged.
        TavTrace("CDOb::DynCreate(): a root is never created by name\n");
        return nullptr;
    }
    // Tested before the type lookup, so a folder loads whether or not its file type name is
    // registered.
    if (base == "Folder")
        return new CDObFolder;
    // A type name that differs from the registered one in letter case only
    // names that type; the object then carries the registered spelling.
    TavAppResType* resType = TavGetResTypeRegistry().FindResourceType(type.c_str());
    if (resType == nullptr) {
        TavTrace("CDOb::DynCreate(): unknown type '%s'\n", type.c_str());
        return nullptr;
    }
    type = resType->m_pResTypeName;
    // The objects come from classes registered with the type, and anything their creation throws
    // is reported and turned into a null result. The caller owns a node it gets and still has to
    // initialise it.
    try {
        if (base == "File") {
            if (type == "File" || resType->m_pFileClass == nullptr) {
                TavTrace("CDOb::DynCreate(): using default file class for file type '%s'\n", type.c_str());
                return new CDObFile;
            }
            CTavObject* object = resType->m_pFileClass->CreateObject();
            CDOb* node = dynamic_cast<CDOb*>(object);
            // CreateObject returns a general object. It is accepted only as a tree node of the
            // registered class; otherwise it is deleted here and the caller sees null, the same as
            // for an unknown type.
            if (node == nullptr || !object->IsKindOf(resType->m_pFileClass)) {
                delete object;
                return nullptr;
            }
            return node;
        }
        if (base == "Group") {
            CDObGroup* group = nullptr;
            if (type == "Group" || resType->m_pGroupClass == nullptr) {
                TavTrace("CDOb::DynCreate(): warning: using default group for file type '%s'\n", type.c_str());
                group = new CDObGroup;
            } else {
                CTavObject* object = resType->m_pGroupClass->CreateObject();
                group = dynamic_cast<CDObGroup*>(object);
                if (group == nullptr) {
                    delete object;
                    return nullptr;
                }
            }
            // The type is known before the group is initialised, so its default
            // ID name gets the type's stub.
            group->PresetResTypeName(type.c_str());
            return group;
        }
    } catch (...) {
        DObReportPluginException(type, false);
    }
    return nullptr;
}

// ------------------------------------------------------------ copy and drop

enumOK CDOb::CopyFrom(CDOb* source)
{
    assert(source != nullptr);
    m_StoredChildCount = source->m_StoredChildCount;
    m_Name = source->m_Name;
    // The copy needs an ID of its own, since the source keeps the old one. The root that supplies
    // it is found through m_pParent, so the caller has to set that link before calling CopyFrom.
    CDObRoot* root = GetRoot();
    if (root != nullptr)
        m_ID = root->AllocateNewID();
    m_IDName = source->m_IDName;
    CreateInfo();
    if (m_pInfo != nullptr && source->m_pInfo != nullptr)
        m_pInfo->CopyFrom(source->m_pInfo);
    // A child that cannot be copied is left out and the others are still tried. If the second of
    // three fails, the copy holds the first and the third and the result is TAV_FAILURE.
    enumOK result = TAV_SUCCESS;
    for (CDOb* child : source->m_Children) {
        CDOb* copy = DynCreate(child->GetBaseTypeName(), child->GetFileTypeName().c_str());
        if (copy == nullptr) {
            result = TAV_FAILURE;
            continue;
        }
        // Set by hand ahead of AddChild, because the recursive CopyFrom has to climb to the root
        // to draw new IDs.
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
    // A plain node takes no objects. AcceptDroppedObject goes on only for the answer 1, so a node
    // kind that takes some has to give that answer itself.
    return 0;
}

int CDOb::AcceptDroppedObject(CDOb* node, int copy)
{
    assert(node != nullptr);
    // Moving a node below itself would make a ring that no longer hangs on the root, so the first
    // test has to come before the node is released from its parent.
    if (IsChildOf(node) || node->IsRoot() || WouldAcceptDroppedObject(node) != 1)
        return 0;
    assert(IsFolder() || IsGroup());
    CDObDocument& doc = DocumentOf(this);
    CDOb* added = node;
    if (copy) {
        added = DynCreate(node->GetBaseTypeName(), node->GetFileTypeName().c_str());
        // Nothing was copied: say so.
        if (added == nullptr)
            return 0;
        added->m_pParent = this;
        added->CopyFrom(node);
    } else {
        // The old parent has to let go first, or the node would sit in two child lists and be
        // deleted twice. A move keeps the object and its ID; only its place changes.
        if (node->m_pParent != nullptr)
            node->m_pParent->ReleaseChild(node);
        doc.RemoveObjectFromTrees(node);
    }
    AddChild(added);
    // The node may bring a subtree with it, so the walk enters all of it into the views and not
    // just the top node. No caller's progress is at hand here, hence the local one.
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
    // A search for the extension inside the filter text, with both in capitals: ".bmp" becomes
    // ".BMP" and is found in a filter that contains "*.BMP".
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
    CDObDocument& doc = DocumentOf(this);
    CDOb* created = doc.CreateFileBelow(this);
    // The document decides what it creates. The cast gives null both for no object and for one
    // that is not a CDObFile, and the drop then counts as not accepted.
    CDObFile* file = dynamic_cast<CDObFile*>(created);
    if (file == nullptr)
        return 0;
    file->SetName((base + ext).c_str());
    file->SetPath(path);
    // The ID name is made from the file's base name in capitals, after MakeIdentifierCharacters,
    // with the stub in front. FindUnstorable builds the same name to check it before the drop, so
    // the two places have to change together.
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
    // A link to a directory is read when it is the dropped path itself; further down, only true
    // directories are entered. The search ends at the first file that would be taken.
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

// One thing a drop will add: a file the target takes, or a directory with at least one such file
// somewhere below it. The path is the dropped path with the names below it appended.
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
            // No flag is passed down, so only the dropped directory itself can be reported as
            // unreadable. A subdirectory that cannot be listed is left out like one that holds
            // nothing suitable.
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
    // Closing slashes go first, or "art/tiles/" would split into an empty name. The directory
    // "maps.old" gives "maps", while a file of that name keeps "maps.old". The size test leaves a
    // lone "/" as it is.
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
    // Turns the exception of CheckTokenValue into a text. WriteObjectHeader applies the same check
    // to names and ID names when the project is saved, so a value that would stop a later save is
    // found before the drop.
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
    // The check is made on the path after TavFilenameAbsToRel, whose result can be shorter or
    // longer than the path that was dropped.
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
    CDObDocument& doc = DocumentOf(target);
    // If the document makes no folder, the content goes straight into the target, so the files are
    // still added, only one level higher.
    CDOb* folder = doc.CreateFolderBelow(target);
    if (folder != nullptr) {
        folder->SetName(ObjectNameOf(entry).c_str());
        doc.UpdateTrees();
    } else {
        folder = target;
    }
    // The results are joined with a bitwise or: 1 means at least one file was added, not that all
    // were.
    int result = 0;
    for (const DroppedEntry& child : entry.entries)
        result |= child.directory ? AddDroppedDir(folder, child) : folder->AcceptDroppedFile(child.path.c_str());
    return result;
}

}  // namespace

std::string CDOb::FindUnstorableDropped(const char* path)
{
    // Runs the scan and the check of AcceptDroppedDir without adding anything or writing a
    // message. An empty answer means that everything fits, or that the drop would add nothing at
    // all.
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
    // Everything that can refuse the drop as a whole lies before this point or in this check; only
    // after it are objects created. One value that does not fit refuses the entire drop, not just
    // its own file.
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
    // Each path is handled by itself: a refused one does not stop those after it, and the result
    // is 1 as soon as one of them added something.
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

// ------------------------------------------------------------ properties

enumOK CDOb::EditProperties()
{
    CTavPropertySheet sheet;
    sheet.caption = "Properties";
    // Adding and removing pages form a pair. The removing call is made after a cancel as well,
    // because it also deletes the page; its second argument says whether the values are taken
    // over.
    EditPropertiesAddPage(sheet);
    bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    EditPropertiesRemovePage(sheet, ok ? 1 : 0);
    // Whoever added a page has to take it back by now. Where assertions are compiled out, the loop
    // below frees the pages that are left.
    assert(sheet.pages.empty());
    for (CTavPropertyPage* page : sheet.pages)
        delete page;
    return ok ? TAV_SUCCESS : TAV_FAILURE;
}

void CDOb::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    auto* page = new CDlgPageDesignerObject;
    // The page works on copies, so a cancelled dialog leaves the node unchanged. The page stays in
    // the sheet until EditPropertiesRemovePage takes it out and deletes it.
    page->m_Name = m_Name;
    page->m_IDName = m_IDName;
    page->m_ID = GetID();
    sheet.pages.push_back(page);
}

void CDOb::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDlgPageDesignerObject* page = DObTakePage<CDlgPageDesignerObject>(sheet);
    assert(page != nullptr);
    if (page == nullptr)
        return;
    if (ok) {
        // The values go back through the setters and not into the fields, so that SetIDName can
        // tell the root about a changed ID name.
        SetName(page->m_Name.c_str());
        SetIDName(page->m_IDName.c_str());
    }
    delete page;
}

// ------------------------------------------------------------ walks

void DObCompileFailed(CCompileInfo& info, CDOb* object)
{
    // A failed group or folder, or null, only raises the count. A file is recorded with its ID and
    // name, and its entry is also taken out of the root's link resources.
    if (object == nullptr || !object->IsFile()) {
        info.CountFailure();
        return;
    }
    info.ResourceFailed(object->GetID(), object->GetName());
    if (CDObRoot* root = object->GetRoot())
        root->RemoveLinkResource(object->GetID());
}

enumOK CDOb::Compile(CCompileInfo& info)
{
    CDObDocument& doc = DocumentOf(this);
    info.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children) {
        // Asked again before each child, because TavProcessMessages below lets other code run in
        // between and the build may have been stopped there. Leaving by break still reaches
        // Ascend, so the progress levels stay paired.
        if (doc.IsCompiling() != 1)
            break;
        if (child->Compile(info) != TAV_SUCCESS)
            DObCompileFailed(info, child);
        TavProcessMessages();
    }
    info.Ascend();
    // Success is returned even when children failed: their failures are already recorded in info,
    // and a failure passed up would make the parent count this node as well.
    return TAV_SUCCESS;
}

void CDOb::RescanAllResources()
{
    for (CDOb* child : m_Children) {
        // The subtree comes first, so a group's name appears in the message view when its rescan
        // is done.
        child->RescanAllResources();
        if (child->IsGroup()) {
            TavAppendMessage(TavFormat("%s ", child->GetFileTypeName().c_str()));
            TavProcessMessages();
        }
    }
}

void CDOb::Edit() {}

void CDOb::RecursiveFilter(CProgress& progress, int ask, std::string executable, std::string idNameFilter,
                           std::string fileNameFilter, std::string arguments, int filterType)
{
    // Only the call that starts the walk asks; the recursion passes 0, so the dialog appears once.
    // What the user enters replaces the arguments and is stored as the default for next time. A
    // cancel ends everything here, with the profile unchanged.
    if (ask) {
        CDObProfile& profile = DObGetProfile();
        auto* page = new CDlgRecursiveFilter;
        page->m_Executable = profile.GetString("RecursiveFilter", "Executable", "");
        page->m_IDNameFilter = profile.GetString("RecursiveFilter", "IDName", "ID_*");
        page->m_FileNameFilter = profile.GetString("RecursiveFilter", "Filename", "*.*");
        page->m_Arguments = profile.GetString("RecursiveFilter", "FilterArgs", "");
        page->m_FilterType = profile.GetInt("RecursiveFilter", "FilterType", 0);
        CTavPropertySheet sheet;
        sheet.caption = "Recursive Filter";
        sheet.pages.push_back(page);
        bool ok = TavGetUserInterface().RunPropertySheet(sheet);
        // The page is taken out of the sheet before the remaining pages are deleted, because its
        // fields are still to be read.
        CDlgRecursiveFilter* back = DObTakePage<CDlgRecursiveFilter>(sheet);
        for (CTavPropertyPage* other : sheet.pages)
            delete other;
        if (back == nullptr)
            return;
        if (!ok) {
            delete back;
            return;
        }
        executable = back->m_Executable;
        idNameFilter = back->m_IDNameFilter;
        fileNameFilter = back->m_FileNameFilter;
        arguments = back->m_Arguments;
        filterType = back->m_FilterType;
        delete back;
        profile.WriteString("RecursiveFilter", "Executable", executable);
        profile.WriteString("RecursiveFilter", "IDName", idNameFilter);
        profile.WriteString("RecursiveFilter", "Filename", fileNameFilter);
        profile.WriteString("RecursiveFilter", "FilterArgs", arguments);
        profile.WriteInt("RecursiveFilter", "FilterType", filterType);
    }
    // A plain node runs nothing itself; it hands the settings on to its children.
    progress.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children)
        child->RecursiveFilter(progress, 0, executable, idNameFilter, fileNameFilter, arguments, filterType);
    progress.Ascend();
}

int CDOb::Find(CProgress& progress, std::string& text)
{
    progress.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children)
        if (child->Find(progress, text) == 1)
            return 1;
    progress.Ascend();
    return 0;
}

void CDOb::CreateTreeForView(CProgress& progress, CProjectView* view)
{
    // When the document does not insert a node, the walk skips its whole subtree as well.
    if (!DocumentOf(this).InsertInTreeView(this, view))
        return;
    progress.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children)
        child->CreateTreeForView(progress, view);
    progress.Ascend();
}

// ------------------------------------------------------------ object record

void CDOb::Serialize(CArchiveBuffer& ar)
{
    // Loading has less to do: ReadChildren has already read the begin mark and the header, which
    // it needs to create this object, and it reads the end mark afterwards. Storing writes the
    // whole record here.
    if (!ar.IsStoring()) {
        SerializeData(ar);
        return;
    }
    try {
        // Each record begins on a new line, indented by two spaces per level: a node at level 3
        // gets six.
        ar.WriteString(("\n" + std::string(static_cast<size_t>(2 * GetLevel()), ' ')).c_str());
        unsigned n = NextSerializationNumber();
        ar.WriteSerializationID(1, n);
        WriteObjectHeader(ar);
        SerializeData(ar);
        ar.WriteSerializationID(0, n);
    } catch (CArchiveWriteException& e) {
        // The exception passes through the Serialize of each enclosing node. Only the innermost
        // one finds the name empty and fills it in, so the message names the object that holds the
        // bad value.
        if (e.m_Object.empty())
            e.m_Object = m_Name;
        throw;
    }
}

void CDOb::WriteObjectHeader(CArchiveBuffer& ar)
{
    std::string base = GetBaseTypeName();
    std::string type = GetFileTypeName();
    std::string idName = m_IDName;
    for (char& c : idName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The checks throw before any part of the header is written. Serialize catches the exception
    // to add the object's name and passes it on.
    CArchiveBuffer::CheckTokenValue(base, "base type name");
    CArchiveBuffer::CheckTokenValue(type, "file type name");
    CArchiveBuffer::CheckTokenValue(m_Name, "name");
    CArchiveBuffer::CheckTokenValue(idName, "ID name");
    // "<%s><%s><%s> <%d> <%s> <%d>", built without the formatter: the checks
    // above leave no zero byte that would end a "%s" early. A value holding
    // '>' goes in another bracket kind.
    std::string header;
    header.reserve(base.size() + type.size() + m_Name.size() + idName.size() + 32);
    header.append(CArchiveBuffer::Bracketed(base)).append(CArchiveBuffer::Bracketed(type));
    header.append(CArchiveBuffer::Bracketed(m_Name)).append(" <");
    // The ID is written as a signed number: 4294967295 appears as -1, and the cast to unsigned in
    // ScanObjectHeader restores it.
    header.append(std::to_string(static_cast<int>(m_ID))).append("> ").append(CArchiveBuffer::Bracketed(idName));
    header.append(" <").append(std::to_string(static_cast<int>(m_Children.size()))).append(">");
    ar.WriteString(header.c_str());
}

int CDOb::ScanObjectHeader(CArchiveBuffer& ar, std::string& baseType, std::string& fileType, std::string& name,
                           unsigned& id, std::string& idName)
{
    // The order of the reads has to match the order in which WriteObjectHeader puts the values
    // together. The ID name is raised to capitals here too, whatever the file holds, and the
    // result is the stored number of children.
    ar.ScanArchiveString(baseType);
    ar.ScanArchiveString(fileType);
    ar.ScanArchiveString(name);
    id = static_cast<unsigned>(ar.ScanForInt());
    ar.ScanArchiveString(idName);
    for (char& c : idName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ar.ScanForInt();
}

void CDOb::SerializeInfo(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        if (m_pInfo != nullptr) {
            // The type name goes in front of the info data, because loading has to create the
            // right class before that class can read its part.
            ar.WriteToken(m_pInfo->GetTypeName().c_str(), "info type name");
            m_pInfo->SerializeInfo(ar);
        } else {
            ar.WriteToken("NoInfo");
        }
        return;
    }
    // Files older than version 18 have no info part, so not a single token may be read here. The
    // info object the node already has stays in use.
    if (ar.GetArchiveVersion() < 18)
        return;
    std::string typeName;
    ar.ScanArchiveString(typeName);
    delete m_pInfo;
    m_pInfo = CDObInfo::DynCreate(typeName.c_str());
    if (m_pInfo == nullptr)
        CreateInfo();
    if (m_pInfo != nullptr)
        m_pInfo->SerializeInfo(ar);
}

void CDOb::SerializeData(CArchiveBuffer& ar)
{
    bool storing = ar.IsStoring();
    // While loading there are no children to count yet, so the number from the header sizes the
    // progress level. A negative one from a damaged file is taken as 0.
    int count = storing ? static_cast<int>(m_Children.size()) : m_StoredChildCount;
    if (count < 0)
        count = 0;
    std::string text;
    if (IsGroup())
        text = TavFormat("%s %ss...", storing ? "Storing" : "Loading", GetFileTypeName().c_str());
    ar.ProgressDescend(count, IsGroup() ? text.c_str() : nullptr);
    try {
        if (storing) {
            SerializeInfo(ar);
            if (!m_Children.empty()) {
                for (CDOb* child : m_Children)
                    child->Serialize(ar);
                // The closing mark stands on a line of its own, indented like the children: two
                // spaces deeper than this node. It is what ends the loop in ReadChildren.
                ar.WriteString("\n");
                ar.WriteString(std::string(static_cast<size_t>(2 * GetLevel() + 2), ' ').c_str());
                ar.WriteString("[last] ");
            }
        } else {
            if (m_pInfo == nullptr)
                CreateInfo();
            SerializeInfo(ar);
            // The stored count decides only whether a child list follows, since storing writes
            // "[last]" just for nodes with children. How many are read depends on that mark, so a
            // wrong positive count does no harm to the reading.
            if (m_StoredChildCount >= 1)
                ReadChildren(ar);
        }
    } catch (...) {
        // The progress level is closed on an error too, because a ReadChildren further up may
        // catch the exception and go on loading.
        ar.ProgressAscend();
        throw;
    }
    ar.ProgressAscend();
}

namespace {

// After a damaged begin mark the object's number is unknown: skip its record
// by counting the marks of the nested records until its own end mark.
void SkipDamagedRecord(CArchiveBuffer& ar)
{
    // Starts at 1 for the record whose begin mark was just read. The tokens "@+8", "@-8" and "@-7"
    // take the depth to 2, 1 and 0, and the loop ends behind the last one. Tokens of another shape
    // are names or data and do not count.
    int depth = 1;
    std::string token;
    while (depth > 0) {
        ar.ScanArchiveString(token);
        if (token.size() < 3 || token[0] != '@' || (token[2] < '0' || token[2] > '9'))
            continue;
        if (token[1] == '+')
            ++depth;
        else if (token[1] == '-')
            --depth;
    }
}

}  // namespace

void CDOb::ReadChildren(CArchiveBuffer& ar)
{
    const int version = ar.GetArchiveVersion();
    // Each level of records is one level of recursion here: a damaged or hostile
    // file must not exhaust the stack.
    if (GetLevel() >= maxLoadDepth) {
        TavMessageBox(TavFormat("Project file is corrupt. Objects are nested deeper than %d levels.", maxLoadDepth),
                      TavButtons::Ok, TavIcon::Error);
        throw CArchiveException(CArchiveException::badClass);
    }
    // A damaged record (bad mark, unknown class) in a file with marks: the user
    // may skip it with its subtree. A No ends the whole load.
    auto recover = [version](unsigned n) {
        // Older files have no marks by which the next record could be found, so damage there
        // cannot be skipped. The exception meets this same test at each enclosing level and so
        // ends the load.
        if (version < 25)
            throw CArchiveException(CArchiveException::badIndex);
        TavAnswer answer = TavMessageBox(
            TavFormat("An error occurred while loading an object. This will result in objects missing from the "
                      "project file. Do you want to recover from the error and attempt to load the rest of the "
                      "file? (Error detail: <@+%d>)",
                      static_cast<int>(n)),
            TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No);
        // An exception type of its own, so that the enclosing ReadChildren calls can pass the
        // refusal on instead of asking the same question again at each level.
        if (answer != TavAnswer::Yes)
            throw CArchiveLoadDeclined();
    };
    for (;;) {
        // Stays 0 for files before version 25. From then on it holds the number of the child's
        // begin mark, needed twice below: to check the end mark and, after damage, to find the way
        // out of the record.
        unsigned n = 0;
        if (version >= 25) {
            // Reading the token itself is outside the per-child handling: the end of
            // the data here ends this loop and travels to the caller.
            std::string token;
            ar.ScanArchiveString(token);
            if (token == "last")
                break;
            // The begin mark belongs to the child's record, so a damaged one loses
            // that child only: its number is unknown, so its record is skipped by
            // counting the marks nested in it.
            try {
                n = ar.GetSerializationID(1, token);
                if (n == 0) {
                    TavMessageBox(
                        TavFormat("Project file is corrupt. Invalid serialization ID token: <%s>", token.c_str()),
                        TavButtons::Ok, TavIcon::Error);
                    throw CArchiveException(CArchiveException::badIndex);
                }
            } catch (CArchiveException&) {
                recover(0);
                SkipDamagedRecord(ar);
                continue;
            }
        }
        try {
            std::string base, type, name, idName;
            unsigned id = 0;
            int childCount = ScanObjectHeader(ar, base, type, name, id, idName);
            // Without begin marks the closing "last" turns up where the next header's base type
            // would stand, so it can be recognised only after the header scan.
            if (version < 25 && base == "last")
                break;
            std::unique_ptr<CDOb> child(DynCreate(base.c_str(), type.c_str()));
            if (!child) {
                if (base == "Group")
                    TavMessageBox(TavFormat("Error: the project file contains resources of type %s, for which no "
                                            "plug-in is installed.",
                                            type.c_str()),
                                  TavButtons::Ok, TavIcon::Error);
                else
                    TavMessageBox(
                        TavFormat("Error: The file contain a %s of unknown resource type %s", base.c_str(), type.c_str()),
                        TavButtons::Ok, TavIcon::Error);
                throw CArchiveException(CArchiveException::badClass);
            }
            // Initialize sets the parent link, which the child needs to find the root and its
            // level. Until the release the unique_ptr frees the child if something throws; after
            // it, the parent's list owns the child. As the child is added before its data is read,
            // it stays in the tree with what it got so far when that data turns out to be damaged.
            child->Initialize(this, name.c_str(), childCount, id, idName.c_str());
            CDOb* added = child.release();
            AddChild(added);
            added->Serialize(ar);
            if (version >= 25) {
                // A different number shows that the child's data and the file did not end at the
                // same place. It is handled like any other damaged record.
                unsigned end = ar.ReadSerializationID(0);
                if (end != n) {
                    TavMessageBox(TavFormat("Unexpected serialization ID: %d instead of %d.", static_cast<int>(end),
                                            static_cast<int>(n)),
                                  TavButtons::Ok, TavIcon::Error);
                    throw CArchiveException(CArchiveException::badIndex);
                }
            }
        } catch (CProgressException&) {
            // This handler and the next have to stand before the general ones: a cancelled load or
            // a declined recovery would otherwise be swallowed at the end of the chain and the
            // loop would go on reading.
            throw;
        } catch (CArchiveLoadDeclined&) {
            throw;
        } catch (CArchiveException& e) {
            if (e.m_cause == CArchiveException::none)
                throw CArchiveException(CArchiveException::none);
            // recover returns only when the user chose to go on. The archive is then moved by
            // means of the record's number, and the loop continues with the next record at this
            // level.
            if (e.m_cause == CArchiveException::badIndex || e.m_cause == CArchiveException::badClass) {
                recover(n);
                ar.SkipToSerializationID(n);
                continue;
            }
            TavTrace("Unknown archive exception\n");
            // From version 25 on the next pass meets the end again while reading
            // its first token and passes it up; before version 25 the next pass
            // would be caught here once more, for ever, so the end goes up now.
            if (version < 25 && e.m_cause == CArchiveException::endOfFile)
                throw;
        } catch (...) {
            TavTrace("CDOb::SerializeData()\n");
        }
    }
}
