/*
 * Keeps the registrations that tie objects to archives, writes the disk archives built from them,
 * and tracks links that were interrupted. The registration list stays sorted by object ID and owns
 * its entries. An archive is written in one fixed order: Open puts down a placeholder header, each
 * AddResource appends one lump and notes its offset and length in the registration, and Close adds
 * the directory, rewrites the header and commits. The writer borrows the registrations, so they
 * must live until Close or Discard. Separately, a small marker beside an archive keeps the time
 * from which its binaries must be compared again.
 */
#include "Linker/ArchiveResource.h"

#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "Diskarch/QelDiskArchiveCheck.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ------------------------------------------------------------ registrations

CArchiveResourceList::~CArchiveResourceList()
{
    // The list holds raw owning pointers, so destroying it must delete the entries explicitly.
    RemoveAll();
}

// Deletes every registration; the objects they point to are left alone. The remembered position
// goes too, because clearing the list invalidates its iterator.
void CArchiveResourceList::RemoveAll()
{
    for (CArchiveResource* resource : m_List)
        delete resource;
    m_List.clear();
    m_Objects.clear();
    m_HasPosition = false;
}

// Registers an object at its sorted place, or returns the entry that already has the same ID with
// `created` false, even when that entry belongs to another object. A null return means memory ran
// out.
CArchiveResource* CArchiveResourceList::Insert(CDOb* object, bool* created)
{
    *created = false;
    const unsigned id = object->GetID();
    // A registration without an object counts as ID 0, so it sorts before real IDs and can be
    // compared without a null check at each use.
    auto idOf = [](List::iterator it) { return (*it)->m_pObject != nullptr ? (*it)->m_pObject->GetID() : 0u; };
    List::iterator place;
    // IDs beyond either end need no scan. Past these two branches, first <= id <= last holds,
    // which the unsigned subtraction and the scans below rely on.
    if (m_List.empty() || id > idOf(std::prev(m_List.end()))) {
        place = m_List.end();
    } else if (id < idOf(m_List.begin())) {
        place = m_List.begin();
    } else {
        // Scan from the last insertion when there is one, else from the
        // nearer end; `place` becomes the first entry whose ID is not below id.
        bool forward;
        List::iterator it;
        // Objects registered in nearly sorted order land close to the previous insertion, so the
        // scan starts there and usually takes few steps.
        if (m_HasPosition) {
            it = m_Position;
            forward = id >= idOf(it);
        } else {
            const unsigned first = idOf(m_List.begin());
            const unsigned last = idOf(std::prev(m_List.end()));
            // Picks the nearer end by ID distance, not by entry count. With IDs 10, 20 and 90, ID
            // 30 gives 20 <= 60 and scans from the front, while ID 70 gives 60 <= 20, which is
            // false, and scans from the back. Neither difference can wrap, as id lies between
            // first and last.
            forward = id - first <= last - id;
            it = forward ? m_List.begin() : std::prev(m_List.end());
        }
        if (forward) {
            // Going forward, the scan stops at the first ID not below id. Going backward, it moves
            // only while the predecessor is still not below id, so both directions end at the same
            // entry.
            while (it != m_List.end() && idOf(it) < id)
                ++it;
        } else {
            while (it != m_List.begin() && idOf(std::prev(it)) >= id)
                --it;
            if (idOf(it) < id)
                ++it;
        }
        place = it;
        // An equal ID means the object is already registered. The remembered position is left as
        // it was, since nothing was inserted.
        if (place != m_List.end() && idOf(place) == id)
            return *place;
    }
    CArchiveResource* resource = nullptr;
    try {
        CDObInfo* info = object->GetInfo();
        // An object without info is registered with archive index -1.
        int archiveIndex = info != nullptr ? info->GetActiveArchiveIndex(object) : -1;
        resource = new CArchiveResource(object, archiveIndex, static_cast<uint16_t>(object->GetArchiveType()),
                                        static_cast<uint16_t>(object->GetArchiveFlags()));
        m_Position = m_List.insert(place, resource);
        // Counts registrations per object; a new key starts at 0. ForgetObject uses this map to
        // skip the list scan for objects that were never registered.
        ++m_Objects[object];
    } catch (std::bad_alloc&) {
        delete resource;
        return nullptr;
    }
    m_HasPosition = true;
    *created = true;
    return resource;
}

// Removes every registration whose object has this ID. It calls GetID on the objects, so they must
// still be alive; for an object being destroyed use ForgetObject.
void CArchiveResourceList::Remove(unsigned id)
{
    for (auto it = m_List.begin(); it != m_List.end();) {
        CArchiveResource* resource = *it;
        if (resource->m_pObject != nullptr && resource->m_pObject->GetID() == id) {
            // The count is lowered before the delete because the object pointer is read out of the
            // registration.
            if (--m_Objects[resource->m_pObject] <= 0)
                m_Objects.erase(resource->m_pObject);
            delete resource;
            it = m_List.erase(it);
        } else {
            ++it;
        }
    }
    // The remembered iterator may have pointed at an erased entry, so the next Insert must choose
    // its start afresh.
    m_HasPosition = false;
}

// Compares by address and stops at the first match; a pointer that is not in the list deletes
// nothing.
void CArchiveResourceList::Remove(CArchiveResource* resource)
{
    for (auto it = m_List.begin(); it != m_List.end(); ++it) {
        if (*it != resource)
            continue;
        if (resource->m_pObject != nullptr && --m_Objects[resource->m_pObject] <= 0)
            m_Objects.erase(resource->m_pObject);
        delete resource;
        m_List.erase(it);
        break;
    }
    m_HasPosition = false;
}

// Matches by address only and never calls into the object, so it works while the object is being
// torn down.
void CArchiveResourceList::ForgetObject(CDOb* object)
{
    // A destroyed object must not stay behind in a registration: the linkers
    // would follow a dangling pointer.
    if (m_Objects.find(object) == m_Objects.end())
        return;
    for (auto it = m_List.begin(); it != m_List.end();) {
        if ((*it)->m_pObject == object) {
            delete *it;
            it = m_List.erase(it);
        } else {
            ++it;
        }
    }
    m_Objects.erase(object);
    m_HasPosition = false;
}

std::string LinkBinaryPath(CDOb* object)
{
    std::string out;
    LinkBinaryPath(object, out);
    return out;
}

// Objects that are not file objects have no binary, and give an empty path. The caller's string is
// reused, which spares an allocation when many paths are asked for in a row.
void LinkBinaryPath(CDOb* object, std::string& out)
{
    if (auto* file = dynamic_cast<CDObFile*>(object))
        file->GetBinaryFilename(out);
    else
        out.clear();
}

// ------------------------------------------------------------ archive writer

namespace {

// Callers set errno to 0 before the write they check. A short write that leaves errno at 0 is then
// reported as an I/O error instead of "Success" or a stale cause.
std::string ErrnoText()
{
    return std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

CArchiveLinkInfo::CArchiveLinkInfo() = default;

CArchiveLinkInfo::~CArchiveLinkInfo()
{
    Discard();
}

bool CArchiveLinkInfo::IsOpen() const
{
    return m_pFile != nullptr && m_pFile->File() != nullptr;
}

// Abandons the archive being written and forgets the borrowed registrations without deleting them.
// It may be called when nothing is open. The byte and lump counters keep their values until Open
// resets them.
void CArchiveLinkInfo::Discard()
{
    if (m_pFile != nullptr)
        m_pFile->Discard();
    m_pFile.reset();
    m_Resources.clear();
}

// The same test as IsReplaceable, but a refusal is also reported to the user.
bool CArchiveLinkInfo::MayReplace(const std::string& path)
{
    const bool archive = IsReplaceable(path);
    if (!archive)
        TavAppendMessage(TavFormat("   Error: '%s' is not an archive file - it is not overwritten\n", path.c_str()));
    return archive;
}

// Guards against overwriting a foreign file through a mistyped path. A path that does not exist
// may be written; an existing one must be a regular file, at least a header long, that starts with
// the archive magic. An existing empty file is therefore refused.
bool CArchiveLinkInfo::IsReplaceable(const std::string& path)
{
    struct stat st;
    // Only "does not exist" counts as free. With another error, such as a denied directory, the
    // open below fails as well and the answer is no.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    bool archive = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. Type and size are then
    // taken from the opened descriptor, so they describe the same file the magic is read from.
    if (CTavFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd) {
        uint8_t magic[4] = {};
        archive = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= QEL_DISKARCHIVE_HEADER_SIZE &&
                  ::pread(fd.Get(), magic, sizeof magic, 0) == sizeof magic &&
                  QelHasDiskArchiveMagic(magic, sizeof magic);
    }
    return archive;
}

// Returns an empty string unless the file is a regular one whose header was read and found sound
// but whose check still reports problems. Only the first problem goes into the message.
std::string DamagedArchiveMessage(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    QelDiskArchiveLayout layout;
    const std::vector<QelDiskArchiveProblem> problems = QelCheckDiskArchiveFile(path, &layout);
    if (problems.empty() || !layout.m_HeaderRead ||
        QelCheckDiskArchiveHeader(layout.m_Header) != QelDiskArchiveHeaderCheck::Sound)
        return std::string();
    return DamagedArchiveMessage(path, problems.front().m_Text);
}

std::string DamagedArchiveMessage(const std::string& path, const std::string& problem)
{
    return TavFormat("'%s' is damaged: %s; `rizuzida wad salvage` copies what can be read", path.c_str(),
                     problem.c_str());
}

enumOK CArchiveLinkInfo::Open()
{
    // Reopening drops an unfinished archive first, so its registrations cannot reach the new
    // directory.
    Discard();
    if (m_Filename.empty()) {
        TavAppendMessage(TavFormat("Warning: archive %d has no filename\n", int(m_ArchiveNumber)));
        return TAV_FAILURE;
    }
    if (!MayReplace(m_Filename))
        return TAV_FAILURE;
    std::string error;
    std::filesystem::path target(m_Filename);
    // For "out/game.dat" this creates "out"; a bare "game.dat" has no parent and needs no
    // directory.
    if (target.has_parent_path())
        QelCreateDirectory(target.parent_path().string());
    m_pFile = std::make_unique<CTavSafeFile>(target);
    m_pFile->RemoveDeadTemporaries();  // of links that were killed
    if (!m_pFile->Open(&error)) {
        m_pFile.reset();
        TavAppendMessage(TavFormat("Error: archive %d '%s' cannot be opened: %s\n", int(m_ArchiveNumber),
                                   m_Filename.c_str(), error.c_str()));
        return TAV_FAILURE;
    }
    // A placeholder that reserves the header's room: the directory's offset and size are known
    // only in Close, which seeks back and overwrites it.
    uint8_t header[QEL_DISKARCHIVE_HEADER_SIZE] = {'D', 'A', 'T', 'A'};
    errno = 0;
    if (std::fwrite(header, 1, sizeof header, m_pFile->File()) != sizeof header) {
        TavAppendMessage(TavFormat("Error: cannot write default header to archive %d '%s': %s\n",
                                   int(m_ArchiveNumber), m_Filename.c_str(), ErrnoText().c_str()));
        Discard();
        return TAV_FAILURE;
    }
    // Mirrors the write position, so the first lump's offset is the header size.
    m_ByteSize = QEL_DISKARCHIVE_HEADER_SIZE;
    m_LumpCount = 0;
    return TAV_SUCCESS;
}

// Appends one binary's payload, without its link header, as a lump. On failure the registration is
// not added to the directory list and a message says why; the archive stays open, so the caller
// can go on with the next resource.
enumOK CArchiveLinkInfo::AddResource(CArchiveResource* resource, const std::string& path, int compress, int verbose)
{
    if (resource == nullptr || resource->m_pObject == nullptr) {
        TavAppendMessage("   Error: Object belonging to resource is unavailable\n");
        return TAV_FAILURE;
    }
    if (!IsOpen()) {
        TavAppendMessage(TavFormat("   Error: archive %d not accessible for writing\n", int(m_ArchiveNumber)));
        return TAV_FAILURE;
    }
    const std::string idName = resource->m_pObject->GetIDName();
    const char* name = idName.c_str();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        TavAppendMessage(TavFormat("  %s: file '%s' does not exist - ignoring\n", name, path.c_str()));
        return TAV_FAILURE;
    }
    const long long size = st.st_size;
    if (size == 0) {
        TavAppendMessage(TavFormat("  %s: file '%s' has size zero - ignoring\n", name, path.c_str()));
        return TAV_FAILURE;
    }
    if (size < static_cast<long long>(CLinkHeader::SIZE)) {
        TavAppendMessage(TavFormat("  %s: file '%s' has invalid link header (%d byte)\n", name, path.c_str(),
                                   int(size)));
        return TAV_FAILURE;
    }
    if (size < static_cast<long long>(CLinkHeader::SIZE) + 10)
        TavAppendMessage(TavFormat("  %s: Warning: file '%s' contains only %d bytes\n", name, path.c_str(),
                                   int(size - CLinkHeader::SIZE)));
    try {
        CLinkedBinary binary;
        LinkedBinaryStatus status = LinkedBinaryStatus::ok;
        try {
            // The callback sees the link header and can stop the read by throwing. Its
            // LinkerException passes the inner handler, which takes only bad_alloc, and ends in
            // the outer one. Odd but usable lengths only produce warnings.
            status = ReadLinkedBinary(path, &binary, [&](const CLinkedBinary& b) {
                const CLinkHeader& header = b.m_Header;
                if (header.m_Length == 0)
                    throw LinkerException{TavFormat("\n    Error: zero-length file '%s' (%s)\n", path.c_str(), name)};
                if (header.m_Length > 0 && header.m_Length < 10)
                    TavAppendMessage(TavFormat("\n    Warning: file '%s' (%s) contains only %d byte\n", path.c_str(),
                                               name, int(header.m_Length)));
                if (static_cast<long long>(CLinkHeader::SIZE) + header.m_Length > size)
                    TavAppendMessage(TavFormat(
                        "\n    Warning: file %s (%s) has link-header size %d byte, but file-status size %d byte\n",
                        path.c_str(), name, int(header.m_Length), int(size)));
                return true;
            });
        } catch (std::bad_alloc&) {
            throw LinkerException{
                TavFormat("\n    Error: out of memory before reading '%s' (%s)\n", path.c_str(), name)};
        }
        if (status == LinkedBinaryStatus::cannotOpen)
            throw LinkerException{TavFormat("\n    Error: cannot open '%s' (%s)\n", path.c_str(), name)};
        if (status == LinkedBinaryStatus::noHeader)
            throw LinkerException{TavFormat("\n    Error: cannot read link-header of '%s' (%s)\n", path.c_str(), name)};
        if (status != LinkedBinaryStatus::ok)
            throw LinkerException{TavFormat("\n    Error: cannot read data of '%s' (%s)\n", path.c_str(), name)};
        const std::vector<uint8_t>& payload = binary.m_Payload;
        QelCompressionCodec codec(15, 8);
        // Only the value 1 asks for compression. The block may point straight into the payload, so
        // `binary` must stay alive until the write is done.
        const CLinkBlock block = EncodeLinkBlock(codec, payload, compress == 1);
        const uint8_t* data = block.m_pData;
        const size_t length = block.m_Length;
        if (compress == 1) {
            if (block.m_Compressed)
                TavAppendMessage(TavFormat("    %s: compressed file by %d%%.\n", name,
                                           int(uint64_t(length) * 100 / payload.size())));
            else
                TavAppendMessage(TavFormat("    %s: unable to compress file.\n", name));
        }
        errno = 0;
        // The sum is taken in 64 bits because offsets in the archive are 32-bit: 4294967000 + 500
        // would wrap to 204 and look small. When the limit is passed, the short circuit skips the
        // write, and the file position still matches m_ByteSize.
        const bool tooLarge = uint64_t(m_ByteSize) + length > UINT32_MAX;
        if (tooLarge || std::fwrite(data, 1, length, m_pFile->File()) != length)
            throw LinkerException{TavFormat("\n    Error: cannot read data of '%s' (%s)\n", path.c_str(), name) +
                                  TavFormat("    Error: cannot write archive %d '%s': %s\n", int(m_ArchiveNumber),
                                            m_Filename.c_str(), tooLarge ? "archive too large" : ErrnoText().c_str())};
        // The offset is the position before this lump, then the position moves on. Lumps of 100
        // and 40 bytes start at the header size and 100 bytes after it, and the directory follows
        // 140 bytes after it.
        resource->m_Offset = int(m_ByteSize);
        resource->m_Length = int(length);
        m_ByteSize += uint32_t(length);
        ++m_LumpCount;
        m_Resources.push_back(resource);
        if (verbose)
            TavAppendMessage(TavFormat("  %s (%s): linked %d bytes\n", name, path.c_str(), int(length)));
    } catch (LinkerException& e) {
        TavAppendMessage(e.m_Message);
        TavAppendMessage(TavFormat("\n   %s (%s): link error - ignoring\n", name, path.c_str()));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

// Finishes the archive: directory, empty slots, header, commit. Any failure discards the whole
// output. With nothing open it reports success and does nothing.
enumOK CArchiveLinkInfo::Close()
{
    if (!IsOpen())
        return TAV_SUCCESS;
    std::FILE* out = m_pFile->File();
    if (int(m_Resources.size()) != m_LumpCount)
        TavAppendMessage(TavFormat("   Warning: inconsistent directory size in archive %d (%d vs %d entries)\n",
                                   int(m_ArchiveNumber), int(m_Resources.size()), m_LumpCount));
    // The directory starts directly after the last lump.
    const uint32_t dirOffset = m_ByteSize;
    uint32_t written = 0;
    std::vector<uint8_t> directory;
    directory.reserve((m_Resources.size() + QEL_DISKARCHIVE_SPARE_SLOTS) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
    for (CArchiveResource* resource : m_Resources) {
        if (resource->m_pObject == nullptr || resource->m_Offset < int(QEL_DISKARCHIVE_HEADER_SIZE) ||
            resource->m_Length == 0) {
            TavAppendMessage("invalid entry was generated in link phase -> removing\n");
            continue;
        }
        uint8_t entry[QEL_DISKARCHIVE_DIRENTRY_SIZE];
        QelEncodeDirEntry({resource->m_pObject->GetID(), uint32_t(resource->m_Offset), uint32_t(resource->m_Length)},
                          entry);
        directory.insert(directory.end(), entry, entry + sizeof entry);
        ++written;
    }
    errno = 0;
    // The directory goes out in a single write, so a failure cannot be tied to one entry; the
    // message names the last resource.
    if (!directory.empty() && std::fwrite(directory.data(), 1, directory.size(), out) != directory.size()) {
        TavAppendMessage(TavFormat("   Error: cannot write directory entry for %s: %s\n",
                                   m_Resources.empty() || m_Resources.back()->m_pObject == nullptr
                                       ? ""
                                       : m_Resources.back()->m_pObject->GetIDName().c_str(),
                                   FileError(ErrnoText()).c_str()));
        Discard();
        return TAV_FAILURE;
    }
    // The slots the header announces (lump count + 32) are all there: entries
    // skipped above leave their slot empty instead of shortening the area.
    const uint32_t slots = uint32_t(m_LumpCount) + QEL_DISKARCHIVE_SPARE_SLOTS;
    // With 5 lumps and one entry skipped, written is 4 and slots is 37, so 33 zeroed entries
    // follow the real ones.
    std::vector<uint8_t> padding(size_t(slots - written) * QEL_DISKARCHIVE_DIRENTRY_SIZE, 0);
    errno = 0;
    if (std::fwrite(padding.data(), 1, padding.size(), out) != padding.size()) {
        TavAppendMessage(TavFormat("   Error: cannot write directory padding in archive %d: %s\n",
                                   int(m_ArchiveNumber), FileError(ErrnoText()).c_str()));
        Discard();
        return TAV_FAILURE;
    }
    const uint64_t fileSize = uint64_t(dirOffset) + uint64_t(slots) * QEL_DISKARCHIVE_DIRENTRY_SIZE;
    QelDiskArchiveHeader fields;
    fields.m_DirEntryCount = written;
    fields.m_DirOffset = dirOffset;
    fields.m_DirSlots = slots;
    fields.m_TotalSize = uint32_t(fileSize);
    uint8_t header[QEL_DISKARCHIVE_HEADER_SIZE];
    QelEncodeDiskArchiveHeader(fields, header);
    std::string error;
    errno = 0;
    // The size test comes first, so a total that does not fit the header's 32-bit field is never
    // written in truncated form.
    if (fileSize > UINT32_MAX || std::fseek(out, 0, SEEK_SET) != 0 ||
        std::fwrite(header, 1, sizeof header, out) != sizeof header) {
        TavAppendMessage(TavFormat("   Error: cannot write header to archive %d: %s\n", int(m_ArchiveNumber),
                                   FileError(fileSize > UINT32_MAX ? "archive too large" : ErrnoText()).c_str()));
        Discard();
        return TAV_FAILURE;
    }
    // The marker is removed only after a successful commit; a failed link leaves it in place, and
    // the binaries still count as changed next time.
    if (!m_pFile->Commit(&error)) {
        TavAppendMessage(
            TavFormat("   Error: cannot write header to archive %d: %s\n", int(m_ArchiveNumber), FileError(error).c_str()));
        Discard();
        return TAV_FAILURE;
    }
    m_pFile.reset();
    m_Resources.clear();
    RemoveLinkMarker(m_Filename);  // the new file holds every binary as it is now
    TavAppendMessage(TavFormat("   Archive %d: linked %d objects (%.1lf MB) into '%s'\n", int(m_ArchiveNumber),
                               int(written), double(fileSize) / 1000000.0, m_Filename.c_str()));
    return TAV_SUCCESS;
}

// ------------------------------------------------------------ interrupted-link marker

std::string LinkMarkerPath(const std::string& archive)
{
    // "game.dat" has its marker in "game.dat.linking", in the same folder.
    return archive + ".linking";
}

// False means there is no marker that can be opened, and `time` is then untouched. An existing
// marker gives true even if its text is unusable.
bool ReadLinkMarker(const std::string& archive, timespec* time)
{
    CTavFile f(std::fopen(LinkMarkerPath(archive).c_str(), "rb"));
    if (!f)
        return false;
    long long seconds = 0;
    long nanoseconds = 0;
    // Both numbers must be there and the nanoseconds must lie in 0 to 999999999. An empty file, or
    // one cut off after the seconds, fails this test.
    const bool ok = std::fscanf(f.Get(), "%lld %ld", &seconds, &nanoseconds) == 2 && nanoseconds >= 0 &&
                    nanoseconds < 1000000000L;
    f.Close();
    // An unreadable marker still says a link was interrupted: the oldest time
    // then makes everything count as newer.
    *time = ok ? timespec{time_t(seconds), nanoseconds} : timespec{0, 0};
    return true;
}

// Does nothing when a marker exists: after several interrupted links the first one's time must
// survive, or binaries changed since then would no longer count as newer.
void WriteLinkMarker(const std::string& archive, const timespec& time)
{
    timespec existing;
    if (ReadLinkMarker(archive, &existing))
        return;
    // Written in place: a torn marker reads as the oldest time, which is safe.
    const std::string path = LinkMarkerPath(archive);
    CTavFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return;
    const std::string text = TavFormat("%lld %ld\n", static_cast<long long>(time.tv_sec), static_cast<long>(time.tv_nsec));
    // On disk before the archive's first in-place write.
    if (::write(fd.Get(), text.data(), text.size()) == ssize_t(text.size()))
        ::fdatasync(fd.Get());
}

void RemoveLinkMarker(const std::string& archive)
{
    ::unlink(LinkMarkerPath(archive).c_str());
}

// Strictly later: equal times give false. Nanoseconds decide only when the seconds agree, so 5 s
// 200 ns is later than 5 s 100 ns, but 4 s 900 ns is not.
bool IsLaterTime(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Gives the archive's own time and the time to compare binaries with, which is the earlier of that
// and the marker. With the archive at 200 and a marker at 150, a binary from 180 counts as newer;
// a marker at 250 changes nothing. False means the archive cannot be examined.
bool ReadArchiveLinkTime(const std::string& archive, CArchiveLinkTime* time)
{
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0)
        return false;
    time->m_FileTime = st.st_mtim;
    time->m_CompareTime = st.st_mtim;
    timespec marker;
    if (ReadLinkMarker(archive, &marker) && IsLaterTime(time->m_CompareTime, marker))
        time->m_CompareTime = marker;
    return true;
}

// The result either owns the encoded buffer or, when the codec hands back none, borrows the
// payload's bytes. In the second case the payload must outlive the block and stay unchanged.
CLinkBlock EncodeLinkBlock(QelCompressionCodec& codec, const std::vector<uint8_t>& payload, bool compress)
{
    uint8_t* encoded = nullptr;
    const size_t encodedLength = codec.EncodeForArchive(payload.data(), payload.size(), compress, &encoded);
    CLinkBlock block;
    block.m_pOwner.reset(encoded);
    block.m_Compressed = encoded != nullptr;
    block.m_pData = encoded != nullptr ? encoded : payload.data();
    block.m_Length = encoded != nullptr ? encodedLength : payload.size();
    return block;
}
