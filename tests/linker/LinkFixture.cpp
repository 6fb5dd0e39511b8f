/*
 * Builds a throwaway project on disk, links it through CDObRoot::Link and checks the resulting
 * archives byte for byte. WriteBinary puts header and payload on disk and remembers the payload, a
 * rescan registers the files for linking, and CheckArchive later compares what an archive yields
 * with the remembered payloads. The document steers a link: its compiling flag and budget decide
 * when IsCompiling answers 0. The archive chain, project root and type registry are shared across
 * the process, so TearDown resets them for the next test.
 */
#include "LinkFixture.h"

#include "Compress/QelCompressionCodec.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "TavResType.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TAV_IMPLEMENT_DYNCREATE(CDObFileLinkTest, CDObFile)

void CDObFileLinkTest::RescanAllResources()
{
    CDObFile::RescanAllResources();
    if (CDObRoot* root = GetRoot())
        root->RegisterLinkResource(this);
}

// A flag of 0 answers before the budget is looked at, so calls outside a link use up nothing. With
// m_CompileBudget 20, twenty calls answer 1 and later ones 0 until a test sets the budget again.
int CLinkTestDocument::IsCompiling()
{
    if (m_Compiling == 0)
        return 0;
    if (m_CompileBudget < 0)
        return 1;
    if (m_CompileBudget == 0)
        return 0;
    --m_CompileBudget;
    return 1;
}

void CLinkTestDocument::CloseDiskArchives()
{
    if (global_pDiskArchive != nullptr)
        global_pDiskArchive->Close(0);
}

void CLinkTestDocument::ReopenDiskArchives()
{
    ++m_Reopened;
    // Closing first makes the chain read the files as they are on disk now, for instance after a
    // test deleted or damaged one. The chain object itself is kept.
    CloseDiskArchives();
    if (global_pDiskArchive == nullptr)
        global_pDiskArchive = new QelDiskArchive;
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        std::string name = m_pRoot->GetCompleteArchiveName(i);
        // No ID from before the close survives this loop; a slot without a name gets 0.
        m_pRoot->SetArchiveID(i, name.empty() ? 0 : global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE));
    }
}

namespace {

// The flag is up just while Link runs. m_CompileBudget is left alone, so a test that sets it must
// put -1 back itself.
enumOK RunLink(CDObRoot* root, int rebuild)
{
    auto* doc = static_cast<CLinkTestDocument*>(root->GetDocument());
    doc->m_Compiling = 1;
    CCompileInfo info;
    info.SetRebuild(rebuild);
    enumOK result = root->Link(info, 0);
    doc->m_Compiling = 0;
    return result;
}

}  // namespace

enumOK FullLink(CDObRoot* root)
{
    return RunLink(root, 1);
}

enumOK IncrementalLink(CDObRoot* root)
{
    return RunLink(root, 0);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does, so existence
    // has to be tested separately.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void SetFileTime(const std::string& path, timespec time)
{
    const timespec times[2] = {time, time};
    // A failed assertion leaves just this helper; the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec GetFileTime(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

void LinkTest::SetUp()
{
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    registry.Clear();
    auto add = [&registry](const char* name, const char* ext) {
        TavPluginInfo record{};
        record.m_pResTypeName = name;
        // The types share the class that registers itself on a rescan; with plain CDObFile here
        // the override would not run.
        record.m_pFileClass = TAV_RUNTIME_CLASS(CDObFileLinkTest);
        record.m_pFileExtension = ext;
        record.m_pFileFilter = "*.*";
        registry.Add(record, std::string(name) + ".tav");
    };
    add("Bitmap", "bmp");
    add("Script", "bas");
    add("Binary", "bin");
    add("Sound", "wave");  // longer than the three letters of a binary's name
    m_Dir = fs::temp_directory_path() /
            ("rz_link_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_Dir);
    fs::create_directories(m_Dir);
}

void LinkTest::TearDown()
{
    // The chain goes before the directory its archives lie in. The pointer must be null again,
    // because ReopenDiskArchives makes a chain only when it finds none.
    if (global_pDiskArchive != nullptr) {
        delete global_pDiskArchive;
        global_pDiskArchive = nullptr;
    }
    delete m_pRoot;
    m_pRoot = nullptr;
    TavSetProjectRoot(nullptr);
    TavGetResTypeRegistry().Clear();
    fs::remove_all(m_Dir);
}

bool LinkTest::ArchiveHolds(int archive, unsigned id)
{
    QelDiskArchive* open = QelGetDiskArchive()->FindArchive(m_pRoot->GetArchiveID(archive));
    int found = 0;
    if (open != nullptr)
        open->SearchDirectory(id, &found);
    return found != 0;
}

void LinkTest::NewProject()
{
    m_pRoot = new CDObRoot(&m_Doc);
    // ReopenDiskArchives reads names and stores IDs through this pointer, so it must be set before
    // OpenArchives.
    m_Doc.m_pRoot = m_pRoot;
    m_pRoot->NewTree();
    TavSetProjectRoot(m_pRoot);
    m_pRoot->m_BuildDir = (m_Dir / "build").string() + "/";
    m_pRoot->m_TargetDir = (m_Dir / "target").string() + "/";
    // Slots count from 0, the archive index in a resource's info from 1: index 2 means second.wad.
    m_pRoot->m_Archives[0].m_Name = "server.wad";
    m_pRoot->m_Archives[1].m_Name = "second.wad";
    m_pRoot->m_Archives[2].m_Name = "third.wad";
}

CDObGroup* LinkTest::Group(const char* type)
{
    for (CDOb* child : m_pRoot->GetChildList())
        if (child->GetFileTypeName() == type)
            return static_cast<CDObGroup*>(child);
    return nullptr;
}

CDObFile* LinkTest::AddFile(CDOb* parent, const char* name)
{
    auto* file = dynamic_cast<CDObFile*>(parent->CreateFileBelow());
    EXPECT_NE(file, nullptr);
    file->SetName(name);
    m_Files.push_back(file);
    return file;
}

CDOb* LinkTest::AddFolder(CDOb* parent, const char* name)
{
    CDOb* folder = parent->CreateFolderBelow();
    EXPECT_NE(folder, nullptr);
    folder->SetName(name);
    return folder;
}

std::vector<uint8_t> LinkTest::MakePayload(uint32_t seed, size_t length, bool compressible)
{
    std::vector<uint8_t> out(length);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly. Seed 0
        // gives x = 1015568748 first, top byte 60: noise stores 60, while compressible data takes
        // 60 % 4 = 0, 'a', raised to 'b' because i is 0.
        out[i] = compressible ? uint8_t("abcdefgh"[(x >> 24) % 4] + (i % 64 == 0 ? 1 : 0)) : uint8_t(x >> 24);
    }
    return out;
}

void LinkTest::WriteBinary(CDObFile* file, const std::vector<uint8_t>& payload, bool direct)
{
    const std::string path = file->GetBinaryFilename();
    // Remembered at writing, not at linking: until the next link the archive may rightly differ
    // from this.
    m_Payloads[file->GetID()] = payload;
    if (direct) {
        std::vector<uint8_t> bytes(CLinkHeader::SIZE);
        CLinkHeader(file->GetID(), int32_t(payload.size()), file->GetName()).Store(bytes.data());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        WriteWholeFile(path, bytes);
        return;
    }
    WriteWholeFile(path, payload);
    ASSERT_EQ(PrependWithLinkHeader(path, int(file->GetID()), file->GetName()), TAV_SUCCESS);
}

void LinkTest::BuildProject(int count)
{
    NewProject();
    const char* types[] = {"Bitmap", "Script", "Binary"};
    std::vector<CDOb*> folders;
    for (int g = 0; g < 3; ++g) {
        CDObGroup* group = Group(types[g]);
        // Files go round the nine folders, so i % 9 decides the archive: 0, 1, 2 and 8 go to index
        // 1, 3 to 5 to index 2, 6 and 7 to index 3. Several tests rely on this spread.
        group->GetInfo()->SetArchiveIndex(g + 1);
        for (int f = 0; f < 3; ++f) {
            CDOb* folder = AddFolder(group, ("folder" + std::to_string(f)).c_str());
            if (f == 1)
                folder->GetInfo()->SetCompression(1);
            if (g == 2 && f == 2)
                folder->GetInfo()->SetArchiveIndex(1);
            folders.push_back(folder);
        }
    }
    for (int i = 0; i < count; ++i) {
        CDObFile* file = AddFile(folders[size_t(i) % folders.size()], ("res" + std::to_string(i)).c_str());
        // Lengths run from 2 bytes to at most 3001; file 81 gets 2 + 2997 = 2999, file 82 starts
        // over at 36.
        const size_t length = 2 + size_t(i * 37) % 3000;
        WriteBinary(file, MakePayload(uint32_t(i), length, i % 2 == 0));
        // Well before any link, so no archive written later can share its
        // time (file systems stamp at the clock's tick).
        SetFileTime(file->GetBinaryFilename(), timespec{::time(nullptr) - 1000, 0});
    }
    m_pRoot->RescanAllResources();
}

int LinkTest::CheckArchive(int index, bool freshLink)
{
    // A separate archive object opened by path, so the check works without the process's chain.
    QelDiskArchive archive;
    const std::string path = m_pRoot->GetCompleteArchiveName(index);
    EXPECT_NE(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 0u) << path;
    if (archive.GetHeader() == nullptr)
        return -1;
    EXPECT_EQ(archive.IsValid(0), 1) << path;
    const QelDiskArchiveHeader h = *archive.GetHeader();
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(1, &entries, &count);
    std::vector<QelDiskArchiveDirEntry> dir(entries, entries + count);
    int expected = 0;
    for (CDObFile* file : m_Files) {
        if (file->GetInfo()->GetActiveArchiveIndex(file) != index + 1)
            continue;
        ++expected;
        QelDiskArchiveHandle handle;
        archive.SetWriteBackSuspended(1, 1);
        EXPECT_EQ(archive.GetHandle(file->GetID(), &handle, 1), TAV_SUCCESS) << file->GetID();
        archive.SetWriteBackSuspended(0, 1);
        std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
        EXPECT_TRUE(data != nullptr);
        if (data == nullptr)
            continue;
        const std::vector<uint8_t>& want = m_Payloads[file->GetID()];
        EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + handle.m_BlockSize), want) << file->GetID();
    }
    // Equal counts also rule out entries that belong to no file of this archive.
    EXPECT_EQ(int(count), expected);
    if (freshLink) {
        uint64_t blocks = 0;
        for (const QelDiskArchiveDirEntry& e : dir)
            blocks += e.m_Length;
        // A fresh archive has no gaps: one block of 100 bytes puts the directory at 144, with 1 +
        // 32 slots of 12 bytes, 540 bytes in all. Later incremental links are not held to this
        // layout.
        EXPECT_EQ(h.m_DirOffset, 44 + blocks);
        EXPECT_EQ(h.m_DirSlots, count + 32);
        EXPECT_EQ(h.m_FreeBlockCount, 0u);
        EXPECT_EQ(h.m_FreeBlockOffset, 0u);
        EXPECT_EQ(h.m_TotalSize, fs::file_size(path));
        EXPECT_EQ(h.m_TotalSize, h.m_DirOffset + h.m_DirSlots * 12);
    }
    archive.Close(0);
    return int(count);
}
