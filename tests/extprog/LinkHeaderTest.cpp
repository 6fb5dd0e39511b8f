/*
 * Checks the 44-byte header that stands in front of a compiled binary: four magic bytes, a
 * little-endian id and payload length of four bytes each, and a 32-byte name. The first tests
 * prepend it to an existing file and compare the whole result, then make the operation fail at
 * different points and expect a queued message, an unchanged file and no leftover temporary. The
 * reader tests go the other way, feeding exact, cut and contradictory bytes to the stream
 * functions and to the function that takes a path. Tests on the fixture use its directory and
 * message queue; those that replace the temporary-file creation function must put it back before
 * they end.
 */
#include "Extprog/LinkHeader.h"
#include "ExtprogFixture.h"
#include "TavSafeFile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// Takes ints so that a call can list plain numbers without narrowing errors, and appends them one
// by one so that zeros are kept.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

using LinkHeaderTest = ExtprogTest;

TEST_F(LinkHeaderTest, PrependWritesTheHeaderInFrontOfTheFormerBytes)
{
    const std::string name31(31, 'N');
    const std::string name40 = std::string(31, 'L') + "ONGERNAME";
    struct Case {
        std::string name;
        std::string payload;
        std::string storedName;  // the 32 name bytes
    };
    // The name field holds at most 31 characters and a closing NUL. BMP_HERO is 8 characters and
    // gets 24 NULs; the 31-character name just fits with one; the 40-character name loses its last
    // 9. An empty name with an empty payload gives a file that is all header.
    const Case cases[] = {
        {"BMP_HERO", "payload", "BMP_HERO" + std::string(24, '\0')},
        {name31, "x", name31 + std::string(1, '\0')},
        {name40, "x", std::string(31, 'L') + std::string(1, '\0')},
        {"", "", std::string(32, '\0')},
    };
    for (const Case& c : cases) {
        const std::string file = Path("r.bin");
        WriteAll(file, c.payload);
        // mkstemp creates files with mode 0600, so a rewrite through a temporary that did not
        // carry the mode over would fail the check for 0640 below.
        chmod(file.c_str(), 0640);
        ASSERT_EQ(PrependWithLinkHeader(file, 0x01020304, c.name), TAV_SUCCESS) << c.name;
        // The id's four bytes all differ, which makes the byte order visible: 0x01020304 is stored
        // as 4, 3, 2, 1. The length counts the payload without the header, so "payload" gives 7,
        // 0, 0, 0; one byte is enough for these short cases.
        const std::string want = "LINK" + Bytes({4, 3, 2, 1}) +
                                 Bytes({static_cast<int>(c.payload.size()), 0, 0, 0}) + c.storedName + c.payload;
        EXPECT_EQ(ReadAll(file), want) << c.name;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // The rewrite leaves no temporary file behind, and nothing was reported.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 1);
    EXPECT_EQ(Messages(), "");
}

TEST_F(LinkHeaderTest, PrependFailuresAreQueuedAndLeaveTheFileAlone)
{
    fs::create_directories(Path("dir.bin"));
    struct Case {
        std::string path;
        std::string messages;
    };
    const Case cases[] = {
        {Path("none.bin"), "    File " + Path("none.bin") + " does not exist.\n"},
        {Path("dir.bin"), "    Cannot read " + Path("dir.bin") + ".\n"},
    };
    for (const Case& c : cases) {
        // The view accumulates text, so each case starts from an empty one to be compared with its
        // own message alone.
        m_Ui.Clear();
        EXPECT_EQ(PrependWithLinkHeader(c.path, 1, "N"), TAV_FAILURE) << c.path;
        EXPECT_EQ(Messages(), c.messages);
    }
    EXPECT_TRUE(fs::is_directory(Path("dir.bin")));
}

TEST_F(LinkHeaderTest, PrependIntoAnUnwritableDirectoryLeavesTheFileAlone)
{
    // Permissions do not bind the superuser: for it the directory's refusal
    // of the temporary file comes from a creation function that refuses.
    const bool superuser = geteuid() == 0;
    fs::create_directories(Path("locked"));
    const std::string file = Path("locked/r.bin");
    WriteAll(file, "output");
    if (superuser)
        TavSetSafeFileCreate([](char*) {
            // The error the kernel gives when a directory's permissions forbid a new entry.
            errno = EACCES;
            return -1;
        });
    else
        fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(PrependWithLinkHeader(file, 1, "N"), TAV_FAILURE);
    // The creation function is set for the whole process; left in place, it would also refuse the
    // temporaries of later tests.
    TavSetSafeFileCreate(nullptr);
    // The fixture's cleanup adds permissions to the top directory alone, so without this it could
    // not delete the file inside this one.
    fs::permissions(Path("locked"), fs::perms::owner_all);
    EXPECT_EQ(Messages(), "    Cannot open file " + file + ".\n");
    EXPECT_EQ(ReadAll(file), "output");
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("locked")), fs::directory_iterator()), 1);

    if (superuser)
        return;  // it reads any file
    m_Ui.Clear();
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(PrependWithLinkHeader(file, 1, "N"), TAV_FAILURE);
    // This message has no full stop, unlike the one above for the refused temporary, so the two
    // texts tell apart which step failed.
    EXPECT_EQ(Messages(), "    Cannot open file " + file + "\n");
}

TEST_F(LinkHeaderTest, PrependThatCannotWriteReportsItAndLeavesTheFileAlone)
{
    // The temporary is made, but its descriptor is a pipe nobody reads: no
    // write reaches it, as on a full disk.
    const std::string file = Path("r.bin");
    WriteAll(file, "output");
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Ignored, it lets the write fail with EPIPE, an ordinary error the code can report.
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    TavSetSafeFileCreate([](char* pattern) -> int {
        // mkstemp fills in the pattern in place, so the caller knows the name of a real file,
        // which the last check expects to be gone again.
        int fd = ::mkstemp(pattern);
        int ends[2];
        if (fd < 0 || ::pipe(ends) != 0)
            return -1;
        ::close(fd);
        ::close(ends[0]);
        // The caller gets the write end in place of the file's descriptor, with the read end
        // already closed.
        return ends[1];
    });
    EXPECT_EQ(PrependWithLinkHeader(file, 1, "N"), TAV_FAILURE);
    TavSetSafeFileCreate(nullptr);
    std::signal(SIGPIPE, oldPipe);
    EXPECT_EQ(Messages(), "    Error patching file " + file + ".\n");
    EXPECT_EQ(ReadAll(file), "output");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 1);
}

TEST(LinkHeaderReader, TrustsNothingButTheBytesThatAreThere)
{
    // Goes through Store so that the bytes have the real layout, with the magic and the length
    // replaced by whatever the case needs. The magic is copied as four bytes, without a NUL.
    auto header = [](const char* magic, int32_t length) {
        CLinkHeader h(1000, length, "NAME");
        std::memcpy(h.m_Magic, magic, 4);
        uint8_t bytes[CLinkHeader::SIZE];
        h.Store(bytes);
        return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
    };
    struct Case {
        const char* what;
        std::string file;
        bool headerRead;
        bool payloadRead;
        std::string payload;
    };
    // A payload that ends early still hands over the bytes it found: a length of 1000 or INT32_MAX
    // before "abc" returns false with "abc" in the vector. A negative length returns false with
    // nothing. 43 bytes are one short of a header.
    const Case cases[] = {
        {"exact", header("LINK", 5) + "hello", true, true, "hello"},
        {"bytes beyond the length are ignored", header("LINK", 2) + "hello", true, true, "he"},
        {"any magic is accepted", header("JUNK", 3) + "abc", true, true, "abc"},
        {"zero length", header("LINK", 0), true, true, ""},
        {"shorter than a header", std::string(43, 'L'), false, false, ""},
        {"empty file", "", false, false, ""},
        {"length beyond the file", header("LINK", 1000) + "abc", true, false, "abc"},
        {"huge length", header("LINK", INT32_MAX) + "abc", true, false, "abc"},
        {"negative length", header("LINK", -5) + "abc", true, false, ""},
    };
    for (const Case& c : cases) {
        std::string data = c.file;
        // fmemopen may refuse a size of zero, so the empty case uses an empty temporary file. The
        // stream reads straight from the buffer of data, which has to outlive it.
        std::FILE* file = data.empty() ? std::tmpfile() : fmemopen(data.data(), data.size(), "rb");
        ASSERT_NE(file, nullptr);
        CLinkHeader h;
        bool headerRead = ReadLinkHeader(file, &h);
        EXPECT_EQ(headerRead, c.headerRead) << c.what;
        if (headerRead) {
            EXPECT_EQ(h.m_ResourceID, 1000u);
            EXPECT_EQ(h.GetName(), "NAME");
            std::vector<uint8_t> payload;
            // Continues at the stream position that ReadLinkHeader left, just behind the header,
            // so the order of the two calls matters.
            EXPECT_EQ(ReadLinkPayload(file, h.m_Length, &payload), c.payloadRead) << c.what;
            EXPECT_EQ(std::string(payload.begin(), payload.end()), c.payload) << c.what;
        }
        std::fclose(file);
    }
}

TEST(LinkHeaderReader, DefaultHeaderIsLinkWithZeros)
{
    CLinkHeader h;
    uint8_t bytes[CLinkHeader::SIZE];
    h.Store(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), "LINK" + std::string(40, '\0'));
}

// The one reader of a binary on disk: each fault has its status, the check
// sees the header and the file's size before any payload is read, and a
// pipe or a directory is refused without reading (a pipe would block).
TEST(LinkHeaderReader, ReadLinkedBinaryNamesEachFault)
{
    // mkdtemp writes the final name into this array, so it cannot be a string literal. This test
    // has no fixture and removes the directory itself at the end.
    char dirTemplate[] = "/tmp/rz-linked-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    auto header = [](int32_t length) {
        uint8_t bytes[CLinkHeader::SIZE];
        CLinkHeader(7, length, "B").Store(bytes);
        return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
    };
    using S = LinkedBinaryStatus;
    struct Case {
        const char* what;
        std::string file;  // "" with `special`: not written as a regular file
        const char* special;
        bool refuse;
        S status;
        std::string payload;
        bool matches;  // HasMatchingLinkHeader
    };
    // The refused case still matches in the last column, because HasMatchingLinkHeader takes just
    // a path and knows nothing of this test's check. A declared length of 10 over 3 bytes gives
    // shortPayload, with those 3 bytes kept.
    const Case cases[] = {
        {"exact", header(3) + "abc", nullptr, false, S::ok, "abc", true},
        {"refused by the check", header(3) + "abc", nullptr, true, S::refused, "", true},
        {"shorter than a header", std::string(43, 'L'), nullptr, false, S::noHeader, "", false},
        {"payload cut short", header(10) + "abc", nullptr, false, S::shortPayload, "abc", false},
        {"negative length", header(-1) + "abc", nullptr, false, S::shortPayload, "", false},
        {"missing", "", "missing", false, S::cannotOpen, "", false},
        {"a pipe", "", "fifo", false, S::cannotOpen, "", false},
        {"a directory", "", "dir", false, S::cannotOpen, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/" + std::to_string(n++);
        // The "missing" case fits none of the branches, so nothing is created at its path.
        if (c.special == nullptr) {
            std::ofstream(path, std::ios::binary) << c.file;
        } else if (std::strcmp(c.special, "fifo") == 0) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (std::strcmp(c.special, "dir") == 0) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        long long seenSize = -1;
        CLinkedBinary binary;
        // The check records the size it was shown, then accepts or refuses; a refusal must leave
        // the payload empty.
        S status = ReadLinkedBinary(path, &binary, [&](const CLinkedBinary& b) {
            seenSize = b.m_FileSize;
            return !c.refuse;
        });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(std::string(binary.m_Payload.begin(), binary.m_Payload.end()), c.payload) << c.what;
        if (status == S::cannotOpen) {
            EXPECT_NE(binary.m_Errno, 0) << c.what;
        } else if (status != S::noHeader) {
            // The size is that of the whole file, 44 + 3 = 47 for the exact case. The negative
            // length gets here too, so the check is called even when the declared length cannot be
            // met.
            EXPECT_EQ(seenSize, static_cast<long long>(c.file.size())) << c.what;
            EXPECT_EQ(binary.m_Header.m_ResourceID, 7u) << c.what;
        }
        // Runs on the pipe and the directory as well, so this function must also come back without
        // waiting for a writer.
        EXPECT_EQ(HasMatchingLinkHeader(path), c.matches) << c.what;
    }
    std::filesystem::remove_all(dir);
}
