// The root's linkers: the archive table, the registrations, the
// non-incremental link of the whole project (every archive written anew) and
// the whole-project incremental link (open archives updated in place).
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CDObDocument g_NoLinkDocument;

CDObDocument& DocumentOfRoot(CDObRoot* root)
{
    return root->GetDocument() != nullptr ? *root->GetDocument() : g_NoLinkDocument;
}

int ActiveCompression(CDOb* object)
{
    CDObInfo* info = object->GetInfo();
    return info != nullptr ? info->GetActiveCompression(object) : -1;
}

bool ValidIndex(int index)
{
    assert(index >= 0 && index < CDObRoot::archiveCount && "invalid archive index");
    return index >= 0 && index < CDObRoot::archiveCount;
}

// What the walk needs of every registration, gathered before it in the one
// pass that visits the objects: the walk and the search for entries that
// leave an archive then read this compact array instead of 10,000 objects
// spread over the heap, and an object is visited again only for a binary that
// is read or reported. The modification time of every binary comes with it.
// The status query is a system call that costs more than all the rest the walk
// does for an unchanged resource. For large projects a thread per core (up to
// a cap) takes chunks of the list, and each thread asks relative to descriptors
// of the binaries' directories, so the kernel resolves the build directory
// once per directory and thread instead of once per binary. Each object's
// path is computed by one thread only, and nothing else runs meanwhile: the
// user-interface thread works along and then waits for the others.
struct LinkItem {
    CDOb* object = nullptr;
    unsigned id = 0;        // the object's ID
    int archiveIndex = 0;   // the registration's archive index
    int activeIndex = -1;   // the object's active archive index (-1: not a file with information)
    bool registered = false;  // the registry's newest record of the ID names this object
    bool found = false;     // the ID was in its archive's directory before the walk
    bool ok = false;        // the binary's status is known
    timespec time{};        // its modification time
};

// The modification time of `name` in the directory `dir` (or AT_FDCWD).
bool ModificationTime(int dir, const char* name, timespec* time)
{
    struct statx sx;
    if (::statx(dir, name, 0, STATX_MTIME, &sx) == 0) {
        if ((sx.stx_mask & STATX_MTIME) != 0) {
            *time = timespec{time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
            return true;
        }
    } else if (errno != ENOSYS) {
        return false;
    }
    struct stat st;
    if (::fstatat(dir, name, &st, 0) != 0)
        return false;
    *time = st.st_mtim;
    return true;
}

// Open directories of one status-querying thread, by name (with the final
// "/"). Binaries go to a handful of directories, found by comparing from the
// end, where their names differ.
class CDirectoryCache {
public:
    CDirectoryCache() = default;
    CDirectoryCache(const CDirectoryCache&) = delete;
    CDirectoryCache& operator=(const CDirectoryCache&) = delete;
    ~CDirectoryCache()
    {
        for (const Directory& d : m_Directories)
            if (d.fd >= 0)
                ::close(d.fd);
    }

    bool ModificationTime(const std::string& path, timespec* time)
    {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return ::ModificationTime(AT_FDCWD, path.c_str(), time);
        const int dir = Find(std::string_view(path).substr(0, slash + 1));
        if (dir < 0)
            return ::ModificationTime(AT_FDCWD, path.c_str(), time);
        return ::ModificationTime(dir, path.c_str() + slash + 1, time);
    }

private:
    struct Directory {
        std::string name;
        int fd;
    };
    static constexpr size_t maxDirectories = 64;

    static bool SameFromEnd(const std::string& a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = a.size(); i > 0; --i)
            if (a[i - 1] != b[i - 1])
                return false;
        return true;
    }

    // A descriptor of the directory, or -1 (not openable, or too many).
    int Find(std::string_view name)
    {
        for (const Directory& d : m_Directories)
            if (SameFromEnd(d.name, name))
                return d.fd;
        if (m_Directories.size() >= maxDirectories)
            return -1;
        std::string key(name);
        const int fd = ::open(key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_Directories.push_back(Directory{std::move(key), fd});
        return fd;
    }

    std::vector<Directory> m_Directories;
};

// `targets[i]` is the open archive of index i + 1 that the walk writes, or
// null; their directories are only read while the threads run.
std::vector<LinkItem> GatherLinkItems(const std::vector<CArchiveResource*>& resources,
                                     const CResourceRegistry& registry, QelDiskArchive* const* targets)
{
    std::vector<LinkItem> items(resources.size());
    constexpr size_t chunk = 256;
    std::atomic<size_t> next{0};
    // One chunk from `begin`; answers for how many binaries it had to make the
    // path (and then perhaps ask for the status), the part that costs.
    auto gatherChunk = [&resources, &registry, targets, &items](CDirectoryCache& directories, std::string& path,
                                                                size_t begin) {
        size_t slow = 0;
        const size_t end = std::min(resources.size(), begin + chunk);
        // The binaries that this build's up-to-date checks found current
        // come with their time; only the others are asked for.
        const CCurrentBinaryLookup current;
        for (size_t i = begin; i < end; ++i) {
            LinkItem& item = items[i];
            CDOb* object = resources[i]->m_pObject;
            item.archiveIndex = resources[i]->m_ArchiveIndex;
            if (object == nullptr)
                continue;
            item.object = object;
            item.id = object->GetID();
            // For the search for entries that leave an archive, which
            // otherwise looks up every directory entry's ID on one thread.
            const CObjectID* record = registry.Find(item.id);
            item.registered = record != nullptr && record->m_pObject == object;
            if (item.archiveIndex >= 1 && item.archiveIndex <= CDObRoot::archiveCount &&
                targets[item.archiveIndex - 1] != nullptr) {
                int found = 0;
                targets[item.archiveIndex - 1]->SearchDirectory(item.id, &found);
                item.found = found != 0;
            }
            if (object->IsFile() && object->GetInfo() != nullptr)
                item.activeIndex = object->GetInfo()->GetActiveArchiveIndex(object);
            if (current.Find(static_cast<const CDOb*>(object), &item.time)) {
                item.ok = true;
                continue;
            }
            ++slow;
            LinkBinaryPath(object, path);
            if (path.empty())
                continue;
            item.ok = current.Find(path, &item.time) || directories.ModificationTime(path, &item.time);
        }
        return slow;
    };
    auto gather = [&resources, &next, &gatherChunk]() {
        CDirectoryCache directories;
        std::string path;
        for (size_t begin; (begin = next.fetch_add(chunk, std::memory_order_relaxed)) < resources.size();)
            gatherChunk(directories, path, begin);
    };
    // Fewer registrations than this per thread do not pay for starting one.
    constexpr size_t perThread = 1024;
    constexpr unsigned maxThreads = 8;
    // Counting the processors reads a file of the system: only when asked.
    auto threads = [&resources] {
        return std::min<size_t>(
            {resources.size() / perThread, maxThreads, std::max(1u, std::thread::hardware_concurrency())});
    };
    // The other threads start once a chunk had to make more than a few
    // binaries' paths: in the link of a build the notes hold the time of every
    // unchanged binary under its resource, and what is left for a chunk takes
    // less time than starting threads (and, on a busy machine, waiting for
    // them to run).
    std::vector<std::thread> workers;
    bool started = false;
    CDirectoryCache directories;
    std::string path;
    for (size_t begin; (begin = next.fetch_add(chunk, std::memory_order_relaxed)) < resources.size();) {
        const size_t slow = gatherChunk(directories, path, begin);
        if (!started && slow > chunk / 8) {
            started = true;
            for (size_t t = 1, count = threads(); t < count; ++t)
                workers.emplace_back(gather);
        }
    }
    for (std::thread& w : workers)
        w.join();
    return items;
}

}  // namespace

// ------------------------------------------------------------ archive table

const std::string& CDObRoot::GetArchiveName(int index) const
{
    static const std::string empty;
    return ValidIndex(index) ? m_Archives[index].m_Name : empty;
}

unsigned CDObRoot::GetArchiveID(int index) const
{
    return ValidIndex(index) ? m_Archives[index].m_ArchiveID : 0;
}

void CDObRoot::SetArchiveID(int index, unsigned id)
{
    if (ValidIndex(index))
        m_Archives[index].m_ArchiveID = id;
}

// ------------------------------------------------------------ registrations

CArchiveResourceList& CDObRoot::GetLinkResources()
{
    return *m_pLinkList;
}

CArchiveResource* CDObRoot::RegisterLinkResource(CDOb* object)
{
    if (object == nullptr)
        return nullptr;
    const unsigned id = object->GetID();
    if (id >= m_HighestID) {
        TavAppendMessage(
            TavFormat("Resource %s has higher ID (%d) than internal counter (%d) -> updating internal counter",
                      object->GetIDName().c_str(), int(id), int(m_HighestID)));
        m_HighestID = id + 1;
    }
    bool created = false;
    CArchiveResource* resource = m_pLinkList->Insert(object, &created);
    if (resource == nullptr)
        TavAppendMessage("Out of memory while adding resources");
    return resource;
}

void CDObRoot::RemoveLinkResource(unsigned id)
{
    m_pLinkList->Remove(id);
}

// ------------------------------------------------------------ non-incremental link

enumOK CDObRoot::Link(CCompileInfo& info, int relink)
{
    if (info.IsRebuild() == 0 && relink == 0)
        return LinkIncremental(info);
    if (info.IsRebuild() == 1 && relink == 1) {
        if (TavMessageBox("Incremental linking is not possible. Do you want to link non-incrementally "
                          "(destroying the current archive)?",
                          TavButtons::YesNo, TavIcon::Question) != TavAnswer::Yes)
            return TAV_FAILURE;
    }
    // A file in an archive's place that is not an archive is never replaced:
    // the link stops before it writes anything.
    bool refused = false;
    for (int i = 0; i < archiveCount; ++i) {
        const std::string name = GetCompleteArchiveName(i);
        if (!name.empty() && !CArchiveLinkInfo::MayReplace(name))
            refused = true;
    }
    if (refused) {
        TavAppendMessage("   link refused - the archives are left as they are\n");
        info.CountFailure();
        return TAV_FAILURE;
    }
    CDObDocument& doc = DocumentOfRoot(this);
    doc.CloseDiskArchives();
    TavAppendMessage("\nLinking non-incrementally...\n");

    std::unique_ptr<CArchiveLinkInfo[]> archives(new CArchiveLinkInfo[archiveCount]);
    TavAppendMessage(TavFormat("Preparing %d archives for linking...\n", archiveCount));
    for (int i = 0; i < archiveCount; ++i) {
        std::string name = GetCompleteArchiveName(i);
        if (name.empty())
            continue;
        archives[i].SetNumber(GetArchiveID(i));
        archives[i].SetFilename(name);
        if (archives[i].Open() != TAV_SUCCESS)
            info.CountFailure();
    }

    const int verbose = GetVerbose();
    TavAppendMessage(TavFormat("Linking %d resources:\n", m_pLinkList->GetCount()));
    bool stopped = false;
    int linked = 0;
    std::bitset<archiveCount> unwritable;
    for (CArchiveResource* resource : m_pLinkList->Snapshot()) {
        TavProcessMessages();
        if (doc.IsCompiling() != 1) {
            stopped = true;
            break;
        }
        if (resource->m_pObject == nullptr) {
            TavAppendMessage("   Error: resource has no object reference attached\n");
            info.CountFailure();
            continue;
        }
        const int index = resource->m_ArchiveIndex;
        const char* idName = resource->m_pObject->GetIDName().c_str();
        if (index < 0) {
            TavAppendMessage(TavFormat("   Error: Resource %s has no archive index assigned\n", idName));
            info.CountFailure();
            continue;
        }
        if (index < 1 || index > archiveCount) {
            TavAppendMessage(TavFormat("   Error: Resource %s requires invalid archive index %d\n", idName, index));
            info.CountFailure();
            continue;
        }
        CDOb* object = resource->m_pObject;
        if (!archives[index - 1].IsOpen()) {
            // An archive without a name or one that did not open: said once,
            // with the number the user knows it by.
            if (!unwritable[static_cast<size_t>(index - 1)]) {
                unwritable[static_cast<size_t>(index - 1)] = true;
                TavAppendMessage(TavFormat("   Error: archive %d not accessible for writing\n", index));
            }
            m_pLinkList->Remove(resource);
            info.CountFailure();
            continue;
        }
        if (archives[index - 1].AddResource(resource, LinkBinaryPath(object), ActiveCompression(object), verbose) !=
            TAV_SUCCESS) {
            m_pLinkList->Remove(resource);
            info.CountFailure();
            continue;
        }
        ++linked;
        if (!verbose)
            TavAppendMessage(linked % 128 == 0 ? ".\n" : ".");
    }

    if (stopped) {
        // Nothing of an interrupted link replaces an archive: the temporary
        // files go and the previous archives stay as they were.
        for (int i = 0; i < archiveCount; ++i)
            archives[i].Discard();
    } else {
        TavAppendMessage(TavFormat("\nCreating %d archive directories...\n", archiveCount));
        for (int i = 0; i < archiveCount; ++i)
            if (archives[i].Close() != TAV_SUCCESS)
                info.CountFailure();
    }
    archives.reset();
    doc.ReopenDiskArchives();
    return TAV_SUCCESS;
}

// ------------------------------------------------------------ incremental link

enumOK CDObRoot::LinkIncremental(CCompileInfo& info)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    if (disk == nullptr || !disk->IsWritable(1)) {
        TavAppendMessage("archive files not available for writing\n...linking non-incrementally\n\n");
        info.SetRebuild(1);
        return Link(info, 1);
    }

    struct ArchiveState {
        unsigned id = 0;
        bool locked = false;
        bool written = false;
        std::string name;
        timespec fileTime{};  // the archive file's modification time
        timespec time{};      // what binaries are compared with
        int updated = 0, inserted = 0, skipped = 0, deleted = 0;
    } state[archiveCount];
    auto release = [&]() {
        for (ArchiveState& s : state) {
            if (!s.locked)
                continue;
            disk->SetWriteBackSuspended(0, s.id);
            disk->WriteBack(s.id);
            disk->Unlock(s.id);
            s.locked = false;
        }
    };
    auto fallBack = [&](const std::string& text) {
        release();
        TavAppendMessage(text);
        info.SetRebuild(1);
        return Link(info, 1);
    };

    TavAppendMessage("\nReading status of archive files...\n");
    for (int i = 0; i < archiveCount; ++i) {
        std::string name = GetCompleteArchiveName(i);
        if (name.empty())
            continue;
        CArchiveLinkTime time;
        if (!ReadArchiveLinkTime(name, &time))
            return fallBack(
                TavFormat("archive file %d ('%s') does not exist\n...linking non-incrementally\n\n", i, name.c_str()));
        state[i].name = name;
        state[i].fileTime = time.m_FileTime;
        state[i].time = time.m_CompareTime;
        state[i].id = GetArchiveID(i);
        if (state[i].id == 0)
            continue;  // not open: its resources are reported with "?"
        // A damaged archive is not written (nor are its entries deleted):
        // its resources are reported with "?" like those of one not open.
        if (const QelDiskArchive* archive = disk->FindArchive(state[i].id);
            archive != nullptr && !archive->GetProblems().empty()) {
            TavAppendMessage(
                TavFormat("  Error: %s\n", DamagedArchiveMessage(name, archive->GetProblems().front()).c_str()));
            info.CountFailure();
            continue;
        }
        if (disk->Lock(state[i].id) != TAV_SUCCESS)
            return fallBack(TavFormat(
                "  Error: unable to obtain lock on archive %d for writing.\n...linking non-incrementally\n\n", i + 1));
        state[i].locked = true;
        disk->SetWriteBackSuspended(1, state[i].id);
    }

    TavAppendMessage("Linking incrementally...\n");
    CDObDocument& doc = DocumentOfRoot(this);
    const int verbose = GetVerbose();
    int processed = 0;
    int failed = 0;
    std::string progress;
    auto step = [&](char c) {
        progress += c;
        ++processed;
        if (!verbose && progress.size() >= 7) {
            TavAppendMessage(progress);
            progress.clear();
        }
        if (processed % 128 == 0) {
            if (!verbose && !progress.empty()) {
                TavAppendMessage(progress);
                progress.clear();
            }
            TavAppendMessage("\n");
        }
    };
    QelCompressionCodec codec(15, 8);
    bool stopped = false;
    const std::vector<CArchiveResource*> resources = m_pLinkList->Snapshot();
    // The directory searches of the walk, done along the gathering: an entry
    // found then is still there when the walk comes to it (the walk only adds
    // entries and updates them), an entry not found is searched again.
    QelDiskArchive* targets[archiveCount] = {};
    for (int i = 0; i < archiveCount; ++i)
        if (state[i].id != 0 && state[i].locked)
            targets[i] = disk->FindArchive(state[i].id);
    const std::vector<LinkItem> items = GatherLinkItems(resources, GetRegistry(), targets);
    const uint64_t registryChanges = GetRegistry().GetChanges();
    std::string path;  // a binary's, when needed
    for (size_t r = 0; r < resources.size(); ++r) {
        CArchiveResource* resource = resources[r];
        const LinkItem& item = items[r];
        TavProcessMessages();
        if (doc.IsCompiling() != 1) {
            stopped = true;
            break;
        }
        CDOb* object = item.object;
        if (object == nullptr) {
            ++failed;
            info.CountFailure();
            step('.');
            continue;
        }
        const int index = item.archiveIndex;
        if (index < 0) {
            TavAppendMessage(
                TavFormat("\n   %s: resource was not assigned to an archive\n", object->GetIDName().c_str()));
            ++failed;
            info.CountFailure();
            step('.');
            continue;
        }
        if (index == 0 || index > archiveCount) {
            TavAppendMessage(TavFormat("\n   %s: resource was assigned to invalid archive %d\n",
                                       object->GetIDName().c_str(), index));
            ++failed;
            info.CountFailure();
            step('.');
            continue;
        }
        ArchiveState& archive = state[index - 1];
        if (archive.id == 0 || !archive.locked) {
            ++failed;
            info.CountFailure();
            step('?');
            continue;
        }
        if (!item.ok) {
            LinkBinaryPath(object, path);
            TavAppendMessage(TavFormat("\n   %s: error reading status of file '%s' - skipping\n",
                                       object->GetIDName().c_str(), path.c_str()));
            ++failed;
            info.CountFailure();
            step('.');
            continue;
        }
        const unsigned id = item.id;
        QelDiskArchive* target = disk->FindArchive(archive.id);
        int found = item.found ? 1 : 0;
        if (!found && target != nullptr)
            target->SearchDirectory(id, &found);
        // Equal times are linked again: only an archive strictly newer than
        // the binary proves the entry current.
        const bool update = found && !IsLaterTime(archive.time, item.time);
        if (found && !update) {
            ++archive.skipped;
            step('.');
            continue;
        }
        const std::string& idName = object->GetIDName();
        LinkBinaryPath(object, path);
        try {
            CLinkedBinary binary;
            if (ReadLinkedBinary(path, &binary, [&](const CLinkedBinary& b) {
                    if (b.m_Header.m_Length <= 0)
                        throw LinkerException{TavFormat("\n    Warning: %s has zero length ('%s')\n", idName.c_str(),
                                                        path.c_str())};
                    if (static_cast<long long>(CLinkHeader::SIZE) + b.m_Header.m_Length > b.m_FileSize)
                        throw LinkerException{
                            TavFormat("\n    Warning: %s ('%s') has link-header size: %d, but file-status size: %d\n",
                                      idName.c_str(), path.c_str(), int(b.m_Header.m_Length), int(b.m_FileSize))};
                    return true;
                }) != LinkedBinaryStatus::ok)
                throw LinkerException{};
            const std::vector<uint8_t>& payload = binary.m_Payload;
            const int compress = ActiveCompression(object);
            const CLinkBlock block = EncodeLinkBlock(codec, payload, compress == 1);
            const uint8_t* data = block.m_pData;
            const size_t length = block.m_Length;
            if (compress == 1) {
                if (block.m_Compressed)
                    TavAppendMessage(TavFormat("    %s: compressed file to %d%%.\n", idName.c_str(),
                                               int(uint64_t(length) * 100 / payload.size())));
                else
                    TavAppendMessage(TavFormat("    %s: unable to compress file.\n", idName.c_str()));
            }
            if (!archive.written) {
                WriteLinkMarker(archive.name, archive.fileTime);
                archive.written = true;
            }
            if (disk->UpdateBlock(id, data, uint32_t(length), archive.id) != TAV_SUCCESS)
                throw LinkerException{};
            if (verbose)
                TavAppendMessage(TavFormat("  %s (%s): linked %d bytes (archive %d)\n", idName.c_str(), path.c_str(),
                                           int(length), index));
            if (update)
                ++archive.updated;
            else
                ++archive.inserted;
            step(update ? ':' : '+');
        } catch (LinkerException& e) {
            if (!e.m_Message.empty())
                TavAppendMessage(e.m_Message);
            TavAppendMessage(TavFormat("\n   %s ('%s'): link error - skipping\n", idName.c_str(), path.c_str()));
            ++archive.skipped;
            info.CountFailure();
            m_pLinkList->Remove(resource);
            step('?');
        }
    }
    if (!verbose && !progress.empty())
        TavAppendMessage(progress);
    // Entries whose resource left the project, or now goes into another
    // archive, leave the archive, so that the archives hold what the project
    // holds. An interrupted link has not looked at everything and deletes
    // nothing.
    for (int i = 0; i < archiveCount; ++i) {
        ArchiveState& s = state[i];
        if (stopped || !s.locked)
            continue;
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        if (disk->GetDirectory(s.id, &entries, &count) != TAV_SUCCESS)
            continue;
        // Both the directory and the registrations go by ascending ID: the
        // registration of an entry's object is found by walking along, and
        // its gathered archive index is taken instead of asking the object.
        // While the registry is as it was at the gathering, an entry whose
        // registration was found there in the registry needs no look-up.
        const bool gathered = GetRegistry().GetChanges() == registryChanges;
        size_t next = 0;
        auto leaves = [&](uint32_t id) {
            while (next < items.size() && items[next].id < id)
                ++next;
            const LinkItem* item = next < items.size() && items[next].id == id ? &items[next] : nullptr;
            int index = -1;
            if (gathered && item != nullptr && item->registered) {
                index = item->activeIndex;
            } else {
                const CObjectID* record = RetrieveResource(id);
                if (record == nullptr)
                    return true;
                CDOb* object = record->m_pObject;
                if (item != nullptr && item->object == object && object != nullptr)
                    index = item->activeIndex;
                else if (object != nullptr && object->IsFile() && object->GetInfo() != nullptr)
                    index = object->GetInfo()->GetActiveArchiveIndex(object);
            }
            return index >= 1 && index <= archiveCount && index != i + 1;
        };
        std::vector<uint32_t> gone;
        for (uint32_t e = 0; e < count; ++e)
            if (leaves(entries[e].m_ID))
                gone.push_back(entries[e].m_ID);
        for (uint32_t id : gone) {
            if (!s.written) {
                WriteLinkMarker(s.name, s.fileTime);
                s.written = true;
            }
            if (disk->DeleteBlock(id, s.id) == TAV_SUCCESS)
                ++s.deleted;
        }
    }

    TavAppendMessage("\n...updating directories and free-block lists...\n");
    for (ArchiveState& s : state) {
        if (!s.locked)
            continue;
        disk->SetWriteBackSuspended(0, s.id);
        const bool written = disk->WriteBack(s.id) == TAV_SUCCESS;
        disk->Unlock(s.id);
        s.locked = false;
        // Every registration was visited and the archive is written back:
        // its time now tells the truth again.
        if (written && !stopped)
            RemoveLinkMarker(s.name);
    }
    TavAppendMessage(TavFormat("linked %d objects (%d failed)\n", processed, failed));
    for (int i = 0; i < archiveCount; ++i) {
        const ArchiveState& s = state[i];
        TavAppendMessage(TavFormat("[archive %d] %d files (%d updated, %d inserted, %d skipped, %d deleted) ('%s')\n", i,
                                   s.updated + s.inserted + s.skipped + s.deleted, s.updated, s.inserted, s.skipped,
                                   s.deleted, GetCompleteArchiveName(i).c_str()));
    }
    // An archive that took no block and lost none is as it was opened: it
    // need not be read again.
    bool wrote = false;
    for (const ArchiveState& s : state)
        wrote = wrote || s.written;
    if (wrote)
        doc.ReopenDiskArchives();
    else
        doc.ReportUnchangedDiskArchives();
    return TAV_SUCCESS;
}
