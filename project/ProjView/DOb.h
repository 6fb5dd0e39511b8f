// The design object: one node of a project tree. The root, the groups (one
// per resource type), folders and files all derive from it; plug-ins derive
// their own file and group classes. A node owns its children and its info
// record.
#pragma once

#include "TavRuntimeClass.h"
#include "TavTypes.h"
#include "TavUserInterface.h"

#include <cstddef>
#include <iterator>
#include <string>

class CArchiveBuffer;
class CCompileInfo;
class CDObGroup;
class CDObInfo;
class CDObRoot;
class CProgress;
class CProjectView;
struct TavAppResType;

class CDOb;

// The children of a design object, in order: a chain through the children
// themselves (each knows its next sibling), so a child costs no node of its
// own. A child is in at most one list. An iterator fetches the next sibling
// when it arrives at a child, so the body of a loop may delete or release
// the child it is at.
class CDObList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CDOb*;
        using difference_type = std::ptrdiff_t;
        using pointer = CDOb* const*;
        using reference = CDOb* const&;

        const_iterator() = default;
        explicit const_iterator(CDOb* at);
        reference operator*() const { return m_pAt; }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const { return m_pAt == other.m_pAt; }

    private:
        CDOb* m_pAt = nullptr;
        CDOb* m_pNext = nullptr;
    };
    using iterator = const_iterator;
    using value_type = CDOb*;
    using size_type = size_t;

    CDObList() = default;
    CDObList(const CDObList&) = delete;
    CDObList& operator=(const CDObList&) = delete;

    const_iterator begin() const { return const_iterator(m_pFirst); }
    const_iterator end() const { return const_iterator(); }
    size_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    CDOb* front() const { return m_pFirst; }
    CDOb* back() const { return m_pLast; }

    void push_back(CDOb* child);
    CDOb* pop_front();
    // Takes the child out of the list; false when it is not in it.
    bool Remove(const CDOb* child);
    // Puts the child before `before` (a child of the list; null: at the end).
    void InsertBefore(CDOb* before, CDOb* child);
    // Forgets every child (the children themselves are left alone).
    void clear();

private:
    CDOb* m_pFirst = nullptr;
    CDOb* m_pLast = nullptr;
    size_t m_Count = 0;
};

class CDOb : public CTavObject {
    TAV_DECLARE_DYNAMIC(CDOb)

public:
    enum BaseType { typeUnknown = 0, typeRoot = 1, typeGroup = 2, typeFolder = 3, typeFile = 4 };
    // Deeper records are refused when a project is loaded.
    static constexpr int maxLoadDepth = 256;

    CDOb();
    ~CDOb() override;
    CDOb(const CDOb&) = delete;
    CDOb& operator=(const CDOb&) = delete;

    virtual void Dump() const;
    virtual void DeleteChild(CDOb* child);
    virtual void ReleaseChild(CDOb* child);
    virtual CDOb* CreateFolderBelow();
    virtual CDOb* CreateFileBelow(CDOb* parent);
    virtual CDOb* CreateFileBelow();
    virtual CDOb* CreateGroupBelow();
    virtual void Serialize(CArchiveBuffer& ar);
    virtual void SerializeData(CArchiveBuffer& ar);
    virtual void Clear();
    virtual enumOK CopyFrom(CDOb* source);
    virtual void Delete();
    virtual void Initialize(CDOb* parent, const char* name, int childCount, unsigned id, const char* idName);
    virtual void Initialize(CDOb* parent);
    virtual int AcceptDroppedObject(CDOb* node, int copy);
    virtual int WouldAcceptDroppedObject(CDOb* node);
    virtual int AcceptDroppedFileList(const char* list, int wide);
    virtual int AcceptDroppedFile(const char* path);
    virtual int AcceptDroppedDir(const char* path);
    virtual int WouldAcceptDroppedFileList(const char* list, int wide);
    virtual int WouldAcceptDroppedFile(const char* path);
    virtual int WouldAcceptDroppedDir(const char* path);
    // What dropping the path (a file or a directory tree) here would add that
    // the project file cannot hold: "the path of 'FILE' is ... long" for the
    // first such value; empty when everything fits or nothing would be added.
    std::string FindUnstorableDropped(const char* path);
    virtual enumOK EditProperties();
    virtual void EditPropertiesAddPage(CTavPropertySheet& sheet);
    virtual void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok);
    virtual enumOK Compile(CCompileInfo& info);
    // Subtree incremental link (DObLink.cpp); topLevel when the driver calls it.
    virtual enumOK LinkIncremental(CCompileInfo& info, int topLevel);
    // Abandons one file of the subtree linker.
    struct LinkerException {
        std::string m_Message;
    };
    virtual void RescanAllResources();
    virtual void Edit();
    virtual void RecursiveFilter(CProgress& progress, int ask, std::string executable, std::string idNameFilter,
                                 std::string fileNameFilter, std::string arguments, int filterType);
    virtual int Find(CProgress& progress, std::string& text);
    virtual int GetLevelIndex();
    virtual void GetDefaultIDName(std::string& out, const char* base);
    virtual int IsRoot() const { return 0; }
    virtual int IsGroup() const { return 0; }
    virtual int IsFolder() const { return 0; }
    virtual int IsFile() const { return 0; }
    virtual int IsChildOf(const CDOb* node) const;
    virtual int GetArchiveType() { return 0; }
    virtual int GetArchiveFlags() { return 0; }
    virtual int GetRclickMenuID() const { return 298; }
    virtual std::string GetFileTypeName() const = 0;
    virtual std::string GetFileExtension() const = 0;
    virtual std::string GetFileFilter() const = 0;
    virtual std::string GetIDNameStub() const = 0;
    virtual int GetBaseType() const = 0;
    virtual const char* GetBaseTypeName() const;
    virtual unsigned GetID() const { return m_ID; }
    virtual void SetID(unsigned id) { m_ID = id; }
    virtual const std::string& GetIDName() const { return m_IDName; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name != nullptr ? name : ""; }
    void SetIDName(const char* idName);
    CDOb* GetParent() const { return m_pParent; }
    const CDObList& GetChildList() const { return m_Children; }
    CDObInfo* GetInfo() const { return m_pInfo; }
    CDObRoot* GetRoot();
    CDObGroup* GetGroup();
    int GetLevel() const;
    int GetStoredChildCount() const { return m_StoredChildCount; }
    void AddChild(CDOb* child);
    // Takes a released child back before `before` (null: at the end), with
    // no registry record and no view told: the edit that released it puts
    // those back itself.
    void InsertChildBefore(CDOb* child, CDOb* before);
    void DeleteAllChildren();
    void CreateTreeForView(CProgress& progress, CProjectView* view);
    void WriteObjectHeader(CArchiveBuffer& ar);
    // The child count read, or -1 when the base type name read is "last".
    int ScanObjectHeader(CArchiveBuffer& ar, std::string& baseType, std::string& fileType, std::string& name,
                         unsigned& id, std::string& idName);
    void SerializeInfo(CArchiveBuffer& ar);
    TavAppResType* GetResourceType() const;

    const char* GetDefaultDescription() const;
    std::string GetDefaultName() const;
    int GetDefaultNormalImage() const;
    int GetDefaultSelectedImage() const;
    std::string GetDefaultExtension() const { return GetFileExtension(); }
    std::string GetDefaultFilter() const { return GetFileFilter(); }

    // A new node of the given base and file type names, or null.
    static CDOb* DynCreate(const char* baseTypeName, const char* fileTypeName);
    // The number of the object's record in the project file: the one it was
    // read with, or the one the last save gave it (0 before either). A save
    // writes it again, so an edit leaves the marks of the other records as
    // they were.
    unsigned GetRecordNumber() const { return m_RecordNumber; }
    void SetRecordNumber(unsigned number) { m_RecordNumber = number; }

protected:
    void CreateInfo();
    void SetParent(CDOb* parent) { m_pParent = parent; }
    // Removes the subtree's records from the root before the nodes are destroyed.
    static void ForgetSubtree(CDObRoot* root, CDOb* node);

    CDOb* m_pParent = nullptr;
    CDObList m_Children;
    int m_StoredChildCount = 0;
    unsigned m_RecordNumber = 0;
    unsigned m_ID = 0;
    std::string m_Name = "unnamed";
    std::string m_IDName;
    CDObInfo* m_pInfo = nullptr;

private:
    friend class CDObList;
    // The next child of the parent's list; null for the last one.
    CDOb* m_pNextSibling = nullptr;

    void ReadChildren(CArchiveBuffer& ar);
    int OfferDirectoryEntry(CDOb* target, const std::string& path, bool would);
};

// The text of a message box or trace for a plug-in exception.
void DObReportPluginException(const std::string& typeName, bool quoted);

// A compile step of the walk failed: a file counts as a failed resource of
// the compile context and is withdrawn from linking (a failed compile is
// never linked, whether it ran inline or on a worker); anything else counts
// as a failure only.
void DObCompileFailed(CCompileInfo& info, CDOb* object);
