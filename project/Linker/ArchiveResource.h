// The linker's records: the registration of one resource for linking
// (CArchiveResource), the root's sorted list of them, and the writer of one
// archive file during a non-incremental link (CArchiveLinkInfo).
#pragma once

#include "ProjView/DObRoot.h"
#include "TavTypes.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CDOb;
class CTavSafeFile;
class QelCompressionCodec;

// One resource registered for linking; owned by the root's list.
class CArchiveResource {
public:
    CArchiveResource(CDOb* object, int archiveIndex, uint16_t archiveType, uint16_t archiveFlags)
        : m_pObject(object), m_ArchiveIndex(archiveIndex), m_ArchiveType(archiveType), m_ArchiveFlags(archiveFlags)
    {
    }

    CDOb* m_pObject;         // the file design object (not owned)
    int m_ArchiveIndex;      // active archive index at registration (1 to 8)
    uint16_t m_ArchiveType;  // the object's GetArchiveType()
    uint16_t m_ArchiveFlags; // the object's GetArchiveFlags()
    int m_Length = 0;        // payload bytes written (non-incremental link)
    int m_Offset = 0;        // file offset of the payload (non-incremental link)
};

// The root's registrations, sorted by resource ID, ascending, without
// duplicates, with the position of the last insertion remembered.
class CArchiveResourceList : public CDObLinkRegistrations {
public:
    using List = std::list<CArchiveResource*>;

    CArchiveResourceList() = default;
    ~CArchiveResourceList() override;
    CArchiveResourceList(const CArchiveResourceList&) = delete;
    CArchiveResourceList& operator=(const CArchiveResourceList&) = delete;

    int GetCount() const override { return static_cast<int>(m_List.size()); }
    void RemoveAll() override;
    void ForgetObject(CDOb* object) override;

    // The registration of the object's ID: the one there, or a new one put
    // where the list stays sorted. Null when out of memory.
    CArchiveResource* Insert(CDOb* object, bool* created);
    // Removes and deletes every registration of the ID.
    void Remove(unsigned id);
    // Removes and deletes this registration (the linkers drop failed ones).
    void Remove(CArchiveResource* resource);
    void ForgetPosition() { m_HasPosition = false; }

    const List& GetList() const { return m_List; }
    // The registrations in list order (a copy, safe against removals).
    std::vector<CArchiveResource*> Snapshot() const { return {m_List.begin(), m_List.end()}; }

private:
    List m_List;
    List::iterator m_Position;
    bool m_HasPosition = false;
    std::unordered_map<CDOb*, int> m_Objects;  // registrations per object, for ForgetObject
};

// Writes one archive file sequentially during a non-incremental link: the
// default header, the payloads one after the other, then the directory with
// 32 spare slots and the final header. The file is written under a temporary
// name beside the archive and renamed over it only by a successful Close, so a
// link that fails or is stopped leaves the previous archive as it was.
class CArchiveLinkInfo {
public:
    // Abandons one resource; caught by the adding loop per resource.
    struct LinkerException {
        std::string m_Message;
    };

    CArchiveLinkInfo();
    ~CArchiveLinkInfo();  // discards an archive that was not closed
    CArchiveLinkInfo(const CArchiveLinkInfo&) = delete;
    CArchiveLinkInfo& operator=(const CArchiveLinkInfo&) = delete;

    void SetNumber(unsigned number) { m_ArchiveNumber = number; }
    void SetFilename(const std::string& name) { m_Filename = name; }
    unsigned GetNumber() const { return m_ArchiveNumber; }
    const std::string& GetFilename() const { return m_Filename; }
    uint32_t GetByteSize() const { return m_ByteSize; }
    int GetLumpCount() const { return m_LumpCount; }
    bool IsOpen() const;

    // Whether a link may replace the file: it is missing, or it is an archive
    // (its header says so). Anything else gets a message and stays as it is.
    static bool MayReplace(const std::string& path);
    // The same test without a message.
    static bool IsReplaceable(const std::string& path);
    // Creates the name's directory chain and the (temporary) file, writes the
    // default header. Refuses a file that MayReplace refuses. Messages go to
    // the message view.
    enumOK Open();
    // Adds one registration's binary (path, ID name for the messages).
    enumOK AddResource(CArchiveResource* resource, const std::string& binaryPath, int compress, int verbose);
    // Writes directory and header and puts the file in place.
    enumOK Close();
    // Drops the temporary file; the previous archive stays.
    void Discard();

    uint32_t m_ByteSize = 0;
    int m_LumpCount = 0;

private:
    // A reason of a failed write with the archive file in front: "'FILE': reason".
    std::string FileError(const std::string& reason) const { return "'" + m_Filename + "': " + reason; }

    unsigned m_ArchiveNumber = 0;
    std::string m_Filename;
    std::vector<CArchiveResource*> m_Resources;  // written, in order (not owned)
    std::unique_ptr<CTavSafeFile> m_pFile;
};

// The binary a resource's registration links: the file object's compiled
// binary (CDObFile::GetBinaryFilename, the same path the compile step writes);
// empty for objects that are not files.
std::string LinkBinaryPath(CDOb* object);
// The same into `out`, whose storage is reused.
void LinkBinaryPath(CDOb* object, std::string& out);

// An archive's interrupted-link marker: "<archive>.linking", holding the
// archive's modification time from before the first in-place write of an
// incremental link. In-place writes make the archive newer than binaries that
// were not linked yet; when a link is stopped or killed, or when only a subtree
// was linked, the next incremental link compares with the time recorded here,
// so no binary is taken for linked that was not. A completed whole-project
// link removes it.
std::string LinkMarkerPath(const std::string& archive);
// The recorded time; false when there is no (readable) marker.
bool ReadLinkMarker(const std::string& archive, timespec* time);
// Records the time unless a marker exists already (which keeps the older one).
void WriteLinkMarker(const std::string& archive, const timespec& time);
void RemoveLinkMarker(const std::string& archive);

// Full precision: a is strictly later than b.
bool IsLaterTime(const timespec& a, const timespec& b);

// What an incremental link compares an archive's binaries with: the archive
// file's modification time (m_FileTime, which a first in-place write records
// in the marker), or the marker's time when that is earlier (m_CompareTime).
struct CArchiveLinkTime {
    timespec m_FileTime{};
    timespec m_CompareTime{};
};
// False when the archive file's status cannot be read (no such file).
bool ReadArchiveLinkTime(const std::string& archive, CArchiveLinkTime* time);

// A binary's payload as its archive entry holds it: the codec's compressed
// block (m_Compressed) or the payload itself. A payload that begins with the
// compressed-block magic is stored as a block even when not asked for: stored
// as it is, a reader would take it for one and fail to expand it. The codec
// may serve many blocks in turn.
struct CLinkBlock {
    const uint8_t* m_pData = nullptr;
    size_t m_Length = 0;
    bool m_Compressed = false;
    std::unique_ptr<uint8_t[]> m_pOwner;
};
CLinkBlock EncodeLinkBlock(QelCompressionCodec& codec, const std::vector<uint8_t>& payload, bool compress);

// Why a change to the archive file `path` is refused: "'<path>' is damaged:
// <its first problem>; `rizuzida wad salvage` copies what can be read".
// Empty when the archive is valid, and for a file that is missing or is no
// readable archive at all (the callers report those in their own words).
std::string DamagedArchiveMessage(const std::string& path);
// The same text for a problem already known.
std::string DamagedArchiveMessage(const std::string& path, const std::string& problem);
