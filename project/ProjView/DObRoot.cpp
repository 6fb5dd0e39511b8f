/*
 * Keeps the whole project: the tree of groups, the registry that finds objects by ID, the list of
 * link records and the project settings. NewTree gives a new project its groups; LoadProjectFile
 * registers a root as the open project, reads the record into it and adds the groups the file
 * lacks. Objects enter through AddResource, which also hands out IDs, and leave through
 * DeleteResource or ForgetObject. Compile writes the ID headers and then walks the tree.
 * StoreProject saves everything, along with the comment text and record numbers kept from loading.
 */
#include "ProjView/DObRoot.h"

#include "ProjView/ArchiveBuffer.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavRootSettingTable.h"
#include "TavMessageView.h"
#include "TavResType.h"
#include "TavSafeFile.h"
#include "TavTrace.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

TAV_IMPLEMENT_DYNCREATE(CDObRoot, CDOb)

CDObRoot::CDObRoot(CDObDocument* document) : m_pDocument(document)
{
    m_Archives[0].m_Name = "server.wad";
    m_Name = "Project";
    m_pInfo = new CDObInfo;
    m_pLinkList = std::make_unique<CArchiveResourceList>();
    // A plain pointer to the list that m_pLinkList owns; the destructor clears it before the list
    // goes.
    m_pLinks = m_pLinkList.get();
}

CDObRoot::~CDObRoot()
{
    // Another root may be the open project, so the global pointer is cleared only if it names this
    // one.
    if (TavGetProjectRoot() == this)
        TavSetProjectRoot(nullptr);
    // The lists go before the children. A ForgetObject call that arrives while children are being
    // deleted then skips the link list and meets an empty registry.
    m_pLinks = nullptr;
    m_pLinkList.reset();
    m_Registry.Clear();
    DeleteAllChildren();
}

// ------------------------------------------------------------ groups

CDOb* CDObRoot::CreateGroupFor(TavAppResType* type)
{
    CDObGroup* group = nullptr;
    try {
        if (type->m_pGroupClass != nullptr) {
            TavTrace("Using custom group class for %s.\n", type->m_pResTypeName.c_str());
            CTavObject* object = type->m_pGroupClass->CreateObject();
            // A registered class that does not derive from CDObGroup gives null here; its object
            // is deleted and the case ends in the failure branch below.
            group = dynamic_cast<CDObGroup*>(object);
            if (group == nullptr)
                delete object;
        } else {
            TavTrace("No group class for '%s': using base class.\n", type->m_pResTypeName.c_str());
            group = new CDObGroup;
        }
        if (group != nullptr)
            group->SetResTypeName(type->m_pResTypeName.c_str());
    } catch (...) {
        // The pointer is cleared after the delete, so the test below sees a failure and not a dead
        // object.
        delete group;
        group = nullptr;
        DObReportPluginException(type->m_pResTypeName, true);
    }
    if (group == nullptr) {
        TavTrace("Unable to create group for '%s': out of memory.\n", type->m_pResTypeName.c_str());
        return nullptr;
    }
    AddChild(group);
    return group;
}

void CDObRoot::NewTree()
{
    assert(m_pParent == nullptr && m_Children.empty());
    m_Name = "Project";
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (int i = 0; i < registry.GetResourceTypeCount(); ++i) {
        TavAppResType* type = registry.GetResourceType(i);
        // A type without a file class gets no group, since CreateFileBelow could not make anything
        // in it.
        if (type != nullptr && type->m_pFileClass != nullptr)
            CreateGroupFor(type);
    }
}

// Adds a group for each registered type that has a file class but no child yet. After a load these
// are the groups that were empty when saved, which are not written, and those of types the file
// does not know.
void CDObRoot::CompleteGroups()
{
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (int i = 0; i < registry.GetResourceTypeCount(); ++i) {
        TavAppResType* type = registry.GetResourceType(i);
        if (type == nullptr || type->m_pFileClass == nullptr)
            continue;
        bool found = false;
        for (CDOb* child : m_Children)
            if (strcasecmp(child->GetFileTypeName().c_str(), type->m_pResTypeName.c_str()) == 0) {
                found = true;
                break;
            }
        if (!found)
            CreateGroupFor(type);
    }
}

// ------------------------------------------------------------ registry

CObjectID* CDObRoot::AddResource(CDOb* object)
{
    assert(object != nullptr);
    // ID 0 means not assigned yet, and m_HighestID is the next ID to give out, not the last one
    // given. With 50 in it, an object with ID 0 gets 50 and the counter moves to 51; one arriving
    // with 70 moves it to 71, and one with 20 leaves it alone.
    if (object->GetID() == 0)
        object->SetID(m_HighestID++);
    else if (object->GetID() >= m_HighestID)
        m_HighestID = object->GetID() + 1;
    return m_Registry.Add(object);
}

void CDObRoot::DeleteResource(unsigned id)
{
    if (m_pLinkList != nullptr)
        m_pLinkList->ForgetPosition();
    m_Registry.RemoveID(id);
}

// Both the link list and the registry can refer to the object, so it is taken out of both before
// it goes away.
void CDObRoot::ForgetObject(CDOb* object)
{
    if (m_pLinks != nullptr)
        m_pLinks->ForgetObject(object);
    m_Registry.RemoveObject(object);
}

void CDObRoot::OnIDNameChanged(CDOb* object, const std::string& /*oldName*/)
{
    m_Registry.OnIDNameChanged(object);
}

// An unknown ID gives null. The pointer leads into the object's own ID name, so copy the text if
// it has to outlive a rename or the object.
const char* CDObRoot::RetrieveResourceName(unsigned id) const
{
    CObjectID* record = RetrieveResource(id);
    return record != nullptr ? record->m_pObject->GetIDName().c_str() : nullptr;
}

void CDObRoot::SetStartupID(unsigned id)
{
    // The ID is kept even when no archive is open; the warning tells that it has not reached any
    // archive file.
    m_StartupID = id;
    if (m_pDocument == nullptr || !m_pDocument->HasOpenDiskArchives())
        TavAppendMessage("  Warning: no archives are open.\n");
    if (m_pDocument != nullptr) {
        m_pDocument->WriteStartupIDToArchives(id);
        m_pDocument->ReopenDiskArchives();
    }
}

// Lists the files of one type, optionally just those whose ID name starts with the prefix. The
// type name must match exactly, the prefix in any letter case, and a null prefix lets all names
// through. On return, selected is a position in the returned list, or -1 if selectID is not in it.
std::vector<CDObRoot::ComboEntry> CDObRoot::FillComboBox(const char* fileTypeName, unsigned selectID,
                                                         const char* prefix, int& selected) const
{
    auto upper = [](std::string s) {
        // toupper takes values of unsigned char, so a character with a negative value has to be
        // converted first.
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::string type = fileTypeName != nullptr ? fileTypeName : "";
    std::string pre = prefix != nullptr ? upper(prefix) : std::string();
    std::vector<ComboEntry> entries;
    selected = -1;
    m_Registry.ForEach([&](CObjectID* record) {
        CDOb* object = record->m_pObject;
        if (!object->IsFile() || object->GetFileTypeName() != type)
            return;
        const std::string& idName = object->GetIDName();
        if (prefix != nullptr && (idName.size() < pre.size() || upper(idName).compare(0, pre.size(), pre) != 0))
            return;
        // Taken before the entry is added, so the current size is the position the entry is about
        // to get.
        if (selected < 0 && record->m_ID == selectID)
            selected = static_cast<int>(entries.size());
        entries.push_back(ComboEntry{idName, record->m_ID});
    });
    return entries;
}

// ------------------------------------------------------------ headers and checks

bool AppendDefine(std::string& text, const std::string& idName, unsigned id)
{
    // Any other text would make the header fail to compile for whoever includes it, so the line is
    // left out and the caller learns of it through the result.
    if (!IsIdentifier(idName)) {
        std::string shown;
        // A line break is shown as two characters, and a zero or carriage return as '?', because a
        // zero would cut the message short at c_str() and the others would break up its line.
        for (char c : idName)
            shown += c == '\n' ? std::string("\\n") : std::string(1, c == 0 || c == '\r' ? '?' : c);
        TavAppendMessage(TavFormat("  Error: ID name '%s' of resource %d is not a C identifier; left out of the "
                                   "header\n",
                                   shown.c_str(), static_cast<int>(id)));
        return false;
    }
    // "%d" of the ID as an int, without a formatting call: two lines per
    // resource on every build.
    char digits[16];
    // The number is built from the back of the buffer: for 205 the steps put down the line break,
    // 5, 0, 2 and the space, giving " 205\n". The longest case, -2147483648, needs 13 of the 16
    // characters.
    char* end = digits + sizeof digits;
    char* at = end;
    *--at = '\n';
    const int value = static_cast<int>(id);
    // The sign is removed in unsigned arithmetic, because -2147483648 has no positive counterpart
    // in an int.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The test stands at the end so that an ID of 0 still gets its one digit.
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    *--at = ' ';
    text.append("#define ", 8).append(idName).append(at, static_cast<size_t>(end - at));
    return true;
}

// Whether the file is a regular file holding exactly the text: a file of
// another length is not read.
bool FileHoldsText(const std::string& fileName, const std::string& text)
{
    // A file that cannot be opened, for example because it does not exist yet, counts as
    // different, so the caller goes on to write it.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<unsigned long long>(status.st_size) == text.size();
    // Compared a block at a time; a file that changes length meanwhile
    // reads short or long and differs.
    char block[65536];
    size_t at = 0;
    while (same) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A read interrupted by a signal has delivered nothing and is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The end of the file is a match only if the whole text has been compared by then; a
            // read error is a mismatch.
            same = got == 0 && at == text.size();
            break;
        }
        const size_t count = static_cast<size_t>(got);
        // The count is checked against the rest of the text first, so a file that has grown since
        // fstat does not make memcmp read past the end of the text.
        same = count <= text.size() - at && std::memcmp(block, text.data() + at, count) == 0;
        at += count;
    }
    ::close(fd);
    return same;
}

bool WriteHeaderFile(const std::string& fileName, const std::string& text)
{
    // The same text leaves the file and its time alone, so that nothing that
    // includes it is compiled again for nothing.
    if (FileHoldsText(fileName, text))
        return true;
    CTavSafeFile file(fileName);
    std::string error;
    if (!file.Open(&error) || std::fwrite(text.data(), 1, text.size(), file.File()) != text.size() ||
        !file.Commit(&error)) {
        // Open and Commit can fill in the error text, but a short fwrite does not, so the system's
        // own message is used for it.
        if (error.empty())
            error = std::strerror(errno);
        TavAppendMessage(TavFormat("  Error: could not open '%s': %s\n", fileName.c_str(), error.c_str()));
        return false;
    }
    return true;
}

enumOK CDObRoot::WriteResourceHeaders()
{
    std::string fileName = m_HeaderDir + "resource.h";
    TavAppendMessage(TavFormat("Wrinting %d resource IDs to \"%s\".\n", GetResourceCount(), fileName.c_str()));
    std::string rule = "//" + std::string(64, '*') + "\n";
    std::string text = rule + "// List of resource IDs\n" + rule + "\n";
    // An ID name left out of the header fails the step: the header is
    // written with the others, and the command says it did not succeed.
    enumOK result = TAV_SUCCESS;
    m_Registry.ForEach([&](CObjectID* record) {
        CDOb* object = record->m_pObject;
        // Names of seven characters or fewer are passed over without an error: "ID_ABCD" is left
        // out, "ID_ABCDE" goes in.
        if (object->GetIDName().size() > 7 && !AppendDefine(text, object->GetIDName(), object->GetID()))
            result = TAV_FAILURE;
    });
    // If the common header cannot be written, the step ends here and the group headers are not
    // tried.
    if (!WriteHeaderFile(fileName, text))
        return TAV_FAILURE;
    // One failing group does not stop the others; the failure is remembered and returned at the
    // end.
    for (CDOb* child : m_Children)
        if (CDObGroup* group = dynamic_cast<CDObGroup*>(child))
            if (group->WriteResourceHeaders() != TAV_SUCCESS)
                result = TAV_FAILURE;
    return result;
}

void CDObRoot::CheckForDoubles()
{
    TavSetMessage("Scanning project tree for multiply defined resources...\n");
    int done = CheckListForDoubles(GetResourceList(), "Resources");
    TavAppendMessage(done == 1 ? "...done.\n" : "...interrupted!\n");
}

/*
 * The doubles check reports, for every file record A and every later file
 * record B of another object, the first of "same stored path", "same ID name",
 * "same ID" that holds. Comparing every pair is quadratic; here each file
 * record is chained to the next later file record with the same path, the
 * same ID name and the same ID. A walks its three chains together, always
 * taking the smallest next position, so it meets exactly the later records
 * that share something with it, in list order, once each: the report has the
 * pairs, headings and order of the pairwise comparison. The chains are built
 * before the first message is processed and hold positions only, so nothing
 * the user does while the check runs can leave them pointing at freed text.
 */
int CDObRoot::CheckListForDoubles(const std::vector<CObjectID*>& list, const char* title)
{
    const int count = static_cast<int>(list.size());
    TavAppendMessage(TavFormat(" Scanning %s (%d resources)...\n", title, count));
    std::unique_ptr<CTavProgressWindow> window =
        TavGetUserInterface().CreateProgressWindow(TavFormat("Scanning %s...", title));

    std::vector<int> nextPath(static_cast<size_t>(count), -1), nextName(nextPath), nextID(nextPath);
    {
        // The keys are views of the objects' own strings, so these maps must not live on into the
        // loop below, where messages are processed.
        std::unordered_map<std::string_view, int> lastPath, lastName;
        std::unordered_map<unsigned, int> lastID;
        lastPath.reserve(static_cast<size_t>(count));
        lastName.reserve(static_cast<size_t>(count));
        lastID.reserve(static_cast<size_t>(count));
        // Walking the list backwards, the map holds for each key the nearest later position. If
        // files 2, 5 and 9 share a path, 9 is entered first, 5 gets 9 as its next and replaces it,
        // and 2 gets 5.
        auto chain = [](auto& last, const auto& key, std::vector<int>& next, int i) {
            auto [it, added] = last.try_emplace(key, i);
            if (!added) {
                next[static_cast<size_t>(i)] = it->second;
                it->second = i;
            }
        };
        for (int i = count - 1; i >= 0; --i) {
            CDOb* object = list[static_cast<size_t>(i)]->m_pObject;
            if (!object->IsFile())
                continue;
            chain(lastPath, std::string_view(static_cast<CDObFile*>(object)->GetPath()), nextPath, i);
            chain(lastName, std::string_view(object->GetIDName()), nextName, i);
            chain(lastID, object->GetID(), nextID, i);
        }
    }
    for (int i = 0; i + 1 < count; ++i) {
        int number = i + 1;
        // The window is updated at records 15, 31, 47 and so on, which keeps the screen work
        // small. With 200 records, number 31 sets the bar to 15 percent.
        if (number % 16 == 15 && window) {
            window->SetPosition(number * 100 / count);
            TavProcessMessages();
            if (window->IsCancelPressed())
                return 0;
        }
        CDOb* a = list[static_cast<size_t>(i)]->m_pObject;
        if (a->GetBaseType() != typeFile)
            continue;
        auto* fileA = static_cast<CDObFile*>(a);
        int byPath = nextPath[static_cast<size_t>(i)];
        int byName = nextName[static_cast<size_t>(i)];
        int byID = nextID[static_cast<size_t>(i)];
        for (;;) {
            int j = -1;
            // Picks the smallest position still waiting in the three chains. With path at 5, name
            // at 3 and ID at 5, record 3 comes first and moves the name chain on.
            for (int candidate : {byPath, byName, byID})
                if (candidate >= 0 && (j < 0 || candidate < j))
                    j = candidate;
            if (j < 0)
                break;
            // Each chain standing at j moves on, so record 5 of the case above advances path and
            // ID together and is met once. This has to happen before the continue statements
            // below, or the loop would stay at j for ever.
            if (byPath == j)
                byPath = nextPath[static_cast<size_t>(j)];
            if (byName == j)
                byName = nextName[static_cast<size_t>(j)];
            if (byID == j)
                byID = nextID[static_cast<size_t>(j)];
            CDOb* b = list[static_cast<size_t>(j)]->m_pObject;
            if (b == a || !b->IsFile())
                continue;
            auto* fileB = static_cast<CDObFile*>(b);
            const char* heading = nullptr;
            if (fileA->GetPath() == fileB->GetPath())
                heading = "  Same filename:\n";
            else if (a->GetIDName() == b->GetIDName())
                heading = "  Same ID-Name:\n";
            else if (a->GetID() == b->GetID())
                heading = "  Same ID:\n";
            // The values are read again here and may have been edited since the chains were built,
            // so a pair that no longer shares anything is passed over.
            if (heading == nullptr)
                continue;
            TavAppendMessage(heading);
            TavAppendMessage(TavFormat("       %s (%d) [Folder %s]\n       %s (%d) [Folder %s]  (file: \"%s\")\n",
                                       a->GetIDName().c_str(), static_cast<int>(a->GetID()),
                                       a->GetParent() != nullptr ? a->GetParent()->GetName().c_str() : "",
                                       b->GetIDName().c_str(), static_cast<int>(b->GetID()),
                                       b->GetParent() != nullptr ? b->GetParent()->GetName().c_str() : "",
                                       fileB->GetPath().c_str()));
        }
    }
    return 1;
}

void CDObRoot::RescanAllResources()
{
    int registered = m_pLinks != nullptr ? m_pLinks->GetCount() : 0;
    TavSetMessage(registered > 0 ? TavFormat("Removing %d resource registrations...\n", registered) : std::string());
    // The old registrations go before the tree is walked, so that the count at the end covers this
    // scan alone.
    if (m_pLinks != nullptr)
        m_pLinks->RemoveAll();
    TavAppendMessage("Scanning project tree for resources...\n");
    CDOb::RescanAllResources();
    TavAppendMessage(TavFormat("\nRegistered %d resources.\n", m_pLinks != nullptr ? m_pLinks->GetCount() : 0));
}

// Headers that could not be written fail the compile (after the walk).
enumOK CDObRoot::Compile(CCompileInfo& info)
{
    // The headers come before the walk, so that whatever is compiled during it finds the current
    // IDs in them.
    enumOK headers = WriteResourceHeaders();
    if (CDOb::Compile(info) != TAV_SUCCESS)
        return TAV_FAILURE;
    return headers;
}

int CDObRoot::AcceptDroppedFileList(const char* list, int wide)
{
    int result = 0;
    for (CDOb* child : m_Children)
        if (child->IsGroup())
            result |= child->AcceptDroppedFileList(list, wide);
    return result;
}

int CDObRoot::WouldAcceptDroppedFileList(const char* list, int wide)
{
    int result = 0;
    for (CDOb* child : m_Children)
        if (child->IsGroup())
            result |= child->WouldAcceptDroppedFileList(list, wide);
    return result;
}

void CDObRoot::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    CDOb::EditPropertiesAddPage(sheet);
    auto* paths = new CDlgPageDObRootPaths;
    paths->m_BuildDir = m_BuildDir;
    paths->m_TargetDir = m_TargetDir;
    paths->m_CentralDir = m_CentralDir;
    paths->m_HeaderDir = m_HeaderDir;
    // The sheet holds the page from here on; EditPropertiesRemovePage takes it out again by its
    // type and frees it.
    sheet.pages.push_back(paths);
    auto* archives = new CDlgPageDObRootArchives;
    for (int i = 0; i < archiveCount; ++i)
        archives->m_Archive[i] = m_Archives[i].m_Name;
    sheet.pages.push_back(archives);
    auto* programs = new CDlgPageDObRootPrograms;
    programs->m_ServerExecutable = m_ServerExecutable;
    programs->m_ServerArgs = m_ServerArgs;
    programs->m_MonitorExecutable = m_MonitorExecutable;
    programs->m_ServerIniFile = m_ServerIniFile;
    sheet.pages.push_back(programs);
    auto* source = new CDlgPageDObRootSource;
    for (int i = 0; i < sourceDirCount; ++i)
        source->m_SourceDir[i] = m_SourceDir[i];
    sheet.pages.push_back(source);
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesAddPage(sheet, this);
}

void CDObRoot::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDOb::EditPropertiesRemovePage(sheet, ok);
    // All four pages are taken out before ok is looked at, and the smart pointers free them after
    // Cancel too.
    std::unique_ptr<CDlgPageDObRootPaths> paths(DObTakePage<CDlgPageDObRootPaths>(sheet));
    std::unique_ptr<CDlgPageDObRootArchives> archives(DObTakePage<CDlgPageDObRootArchives>(sheet));
    std::unique_ptr<CDlgPageDObRootPrograms> programs(DObTakePage<CDlgPageDObRootPrograms>(sheet));
    std::unique_ptr<CDlgPageDObRootSource> source(DObTakePage<CDlgPageDObRootSource>(sheet));
    // Settings are taken over only when all four pages were found, so a sheet that lacks one
    // changes none of them.
    if (ok && paths && archives && programs && source) {
        m_BuildDir = paths->m_BuildDir;
        m_TargetDir = paths->m_TargetDir;
        m_CentralDir = paths->m_CentralDir;
        m_HeaderDir = paths->m_HeaderDir;
        // The directories pass through MakeValidPath before use, as WriteResourceHeaders joins
        // m_HeaderDir and "resource.h" with nothing between them.
        for (std::string* dir : {&m_BuildDir, &m_TargetDir, &m_CentralDir, &m_HeaderDir})
            MakeValidPath(*dir);
        for (int i = 0; i < archiveCount; ++i)
            m_Archives[i].m_Name = archives->m_Archive[i];
        m_ServerExecutable = programs->m_ServerExecutable;
        TavMakeValidFilename(m_ServerExecutable, "exe");
        m_ServerArgs = programs->m_ServerArgs;
        m_MonitorExecutable = programs->m_MonitorExecutable;
        TavMakeValidFilename(m_MonitorExecutable, "exe");
        m_ServerIniFile = programs->m_ServerIniFile;
        TavMakeValidFilename(m_ServerIniFile, "ini");
        for (int i = 0; i < sourceDirCount; ++i) {
            m_SourceDir[i] = source->m_SourceDir[i];
            MakeValidPath(m_SourceDir[i]);
        }
    }
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesRemovePage(sheet, ok);
}

enumOK CDObRoot::EditProperties()
{
    enumOK result = CDOb::EditProperties();
    // The dialog may have changed archive names or directories, so the open archives are reopened
    // after OK.
    if (result == TAV_SUCCESS && m_pDocument != nullptr)
        m_pDocument->ReopenDiskArchives();
    return result;
}

// ------------------------------------------------------------ the project file

void CDObRoot::SerializeSettings(CArchiveBuffer& ar)
{
    // One reader of the record for the tool and the player; what each
    // version holds is there.
    if (!ar.IsStoring()) {
        TavReadRootSettings(ar, *this);
        return;
    }
    auto integer = [&](int value, const char* name) { ar.WriteInt(value, name, 4); };
    auto text = [&](const std::string& value, const char* name, int indent = 4) {
        ar.WriteToken(value.c_str(), name, indent);
    };
    // The order of these calls is part of the file format and has to agree with what
    // TavReadRootSettings reads.
    integer(static_cast<int>(m_HighestID), "HighestID");
    integer(static_cast<int>(m_StartupID), "m_StartupID");
    integer(m_BuildType, "BuildType");
    // Archive labels count from 0 and source directory labels from 1, so the first entries are
    // written as "Archive0" and "SourceDir1".
    for (int i = 0; i < archiveCount; ++i)
        text(m_Archives[i].m_Name, TavFormat("Archive%d", i).c_str(), 8);
    for (int i = 0; i < sourceDirCount; ++i)
        text(m_SourceDir[i], TavFormat("SourceDir%d", i + 1).c_str());
    text(m_BuildDir, "BuildDir");
    text(m_TargetDir, "TargetDir");
    text(m_CentralDir, "CentralDir");
    text(m_HeaderDir, "HeaderDir");
    text(m_ServerExecutable, "ServerExecutable");
    text(m_ServerArgs, "ServerArgs");
    text(m_MonitorExecutable, "MonitorExecutable");
    text(m_ServerIniFile, "ServerIniFile");
    for (const TavRootSetting& setting : TavRootSettings()) {
        // Entries without this flag are not part of this run of values and are left out here.
        if (!setting.m_InRun)
            continue;
        // A table entry points to either a text member or a number member of the root; a null text
        // pointer means the number is the one to write.
        if (setting.m_pText != nullptr)
            text(this->*setting.m_pText, setting.m_pKey);
        else
            integer(this->*setting.m_pNumber, setting.m_pKey);
    }
}

void CDObRoot::Serialize(CArchiveBuffer& ar)
{
    CDOb::Serialize(ar);
}

void CDObRoot::SerializeData(CArchiveBuffer& ar)
{
    SerializeSettings(ar);
    CDOb::SerializeData(ar);
}

namespace {

const std::string rule = "//" + std::string(51, '-') + "\n";

}  // namespace

void CDObRoot::StoreProject(CArchiveBuffer& ar)
{
    ar.SetRoot(this);
    try {
        // The comment lines the file had are kept: free text without an
        // opening bracket, as it was read.
        if (m_FileHeader)
            ar.WriteString(m_FileHeader->c_str());
        else
            ar.WriteString((rule + "//\tQel Rizuzida game editor\n//\t\tProject file\n" + rule +
                            "//\t\tbe VERY careful when editing this file!\n" + rule + "//\n")
                               .c_str());
        ar.WriteArchiveVersion(currentVersion);
        // Numbering takes up the highest number known so far, and the maximum taken after the save
        // keeps it from dropping: with 120 known and 90 as the last one written, it stays at 120.
        ar.BeginRecordNumbers(m_HighestRecordNumber);
        Serialize(ar);
        m_HighestRecordNumber = std::max(m_HighestRecordNumber, ar.LastRecordNumber());
        if (m_FileTrailer)
            ar.WriteString(m_FileTrailer->c_str());
        else
            ar.WriteString(("\n//\n" + rule + "// End of project file\n" + rule).c_str());
    } catch (CArchiveWriteException& e) {
        TavMessageBox(e.Describe(), TavButtons::Ok, TavIcon::Error);
        // The user has seen the reason by now, but the caller still has to learn that the file is
        // incomplete.
        throw;
    }
}

void CDObRoot::LoadProject(CArchiveBuffer& ar)
{
    ar.SetRoot(this);
    int version = ar.ReadArchiveVersion(currentVersion);
    if (version == -1)
        throw CArchiveException(CArchiveException::badClass);
    unsigned n = 0;
    // From version 25 on, a record starts and ends with the same number. Older files have none, so
    // n stays 0 and the check at the end is skipped.
    if (version >= 25)
        n = ar.ReadSerializationID(1);
    std::string base, type, name, idName;
    unsigned id = 0;
    // The root reads its own header here because the object already exists; any type other than
    // "Root" means this is not a project record.
    int childCount = ScanObjectHeader(ar, base, type, name, id, idName);
    if (type != "Root")
        throw CArchiveException(CArchiveException::badClass);
    m_Name = name;
    m_ID = id;
    m_IDName = idName;
    m_StoredChildCount = childCount;
    m_RecordNumber = n;
    ar.NoteRecordNumber(n);
    SerializeData(ar);
    m_HighestRecordNumber = std::max(m_HighestRecordNumber, ar.HighestRecordNumberRead());
    if (version >= 25) {
        unsigned end = ar.ReadSerializationID(0);
        // A different number at the end means the reader lost its place somewhere inside the
        // record, so the load is given up.
        if (end != n) {
            TavMessageBox(TavFormat("Unexpected serialization ID: %d instead of %d.", static_cast<int>(end),
                                    static_cast<int>(n)),
                          TavButtons::Ok, TavIcon::Error);
            throw CArchiveException(CArchiveException::badIndex);
        }
    }
    if (version != currentVersion) {
        TavMessageBox(TavFormat("The project file was successfully converted from version %d to version %d", version,
                                currentVersion),
                      TavButtons::Ok, TavIcon::Information);
        ar.SetArchiveVersion(currentVersion);
    }
    // Comes last, when the groups from the file are already children; run earlier, it would create
    // a second group for each of them.
    CompleteGroups();
}

void CDObRoot::TakeFileLayout(CArchiveBuffer& ar)
{
    m_FileForm = ar.ReadForm();
    // Comment lines of any length read; those a save writes back are kept to
    // the size of the closing ones.
    m_FileHeader.reset();
    // A longer header is not kept, and the next save then writes the standard opening lines in its
    // place.
    if (ar.ReadHeader().size() <= CArchiveBuffer::maxKeptText)
        m_FileHeader = ar.ReadHeader();
    m_FileTrailer = ar.ReadTrailer();
}

CDObRoot* CDObRoot::LoadProjectFile(CArchiveBuffer& ar, CDObDocument* document)
{
    ar.SetArchiveVersion(0);
    ar.ProgressDescend(1, "Loading...");
    // The open project is a single global pointer, so a second load is refused before anything is
    // created. The message has been shown, hence the exception code none.
    if (TavGetProjectRoot() != nullptr) {
        TavMessageBox("Sorry, only one project at a time!", TavButtons::Ok, TavIcon::Error);
        throw CArchiveException(CArchiveException::none);
    }
    auto* root = new CDObRoot(document);
    // Registered before reading starts, so code that runs during the load can already find the
    // project. The caller owns the returned root; on failure it is deleted here.
    TavSetProjectRoot(root);
    try {
        root->LoadProject(ar);
        root->TakeFileLayout(ar);
    } catch (CProgressException&) {
        delete root;  // also unregisters it as the open project
        throw CArchiveException(CArchiveException::none);
    } catch (...) {
        delete root;
        throw;
    }
    ar.ProgressAscend();
    return root;
}

void CDObRoot::StoreProjectFile(CArchiveBuffer& ar, CDObRoot& root)
{
    ar.SetArchiveVersion(0);
    ar.ProgressDescend(1, "Storing...");
    try {
        root.StoreProject(ar);
        // Flushed inside the try block, so buffered data is handed on before the save counts as
        // done.
        ar.GetArchive().Flush();
    } catch (CProgressException&) {
        throw CArchiveException(CArchiveException::none);
    }
    ar.ProgressAscend();
}
