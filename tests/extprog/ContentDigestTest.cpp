// What a compiler is, for the compile cache's key: its own bytes and those of
// the tool's libraries it loads from beside it.
#include "Extprog/ContentDigest.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, flushed and closed at the end of this statement, so a digest
    // taken on the next line reads the finished bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ContentDigestTest, AProgramIsItsFileAndTheLibrariesBesideItThatItLoads)
{
    const fs::path dir = fs::temp_directory_path() / ("rz_digest_" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The program names libtool.so, which names libbase.so.1 in turn, as
    // their dynamic sections would; libother.so lies beside them unnamed.
    Write(dir / "compiler", std::string("\x7f" "ELF...\0libtool.so\0...", 22));
    // The explicit length keeps the NULs: built from the bare literal, the string would stop after
    // "tool" and name no library. The count is 4 + 1 + 12 + 1 = 18.
    Write(dir / "libtool.so", std::string("tool\0libbase.so.1\0", 18));
    Write(dir / "libbase.so.1", "base");
    Write(dir / "libother.so", "other");
    const std::string program = (dir / "compiler").string();
    const std::optional<std::string> first = ProgramIdentityDigest(program);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(IsSha256Hex(*first));
    EXPECT_EQ(ProgramIdentityDigest(program), first);

    Write(dir / "libother.so", "other, rebuilt");
    EXPECT_EQ(ProgramIdentityDigest(program), first) << "a library the program does not load";
    // The compiler's own bytes never mention libbase.so.1, so this change shows in the digest if
    // the names are followed through libtool.so as well.
    Write(dir / "libbase.so.1", "base, rebuilt");
    const std::optional<std::string> second = ProgramIdentityDigest(program);
    EXPECT_NE(second, first) << "a library loaded through another";
    // Same length and same library name as before, with three dots turned into commas: the digest
    // has to follow the content, not the size.
    Write(dir / "compiler", std::string("\x7f" "ELF,,,\0libtool.so\0...", 22));
    EXPECT_NE(ProgramIdentityDigest(program), second);
    EXPECT_FALSE(ProgramIdentityDigest((dir / "missing").string()).has_value());
    fs::remove_all(dir);
}

TEST(ContentDigestTest, DigestsOfBytesAndFiles)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const fs::path file = fs::temp_directory_path() / ("rz_digest_file_" + std::to_string(getpid()));
    Write(file, "abc");
    EXPECT_EQ(Sha256OfFile(file.string()), Sha256Hex("abc"));
    fs::remove(file);
    EXPECT_FALSE(Sha256OfFile(file.string()).has_value());
    EXPECT_FALSE(Sha256OfFile(fs::temp_directory_path().string()).has_value()) << "a directory";
    // The right length but upper case; the next has valid digits but is one short of 64.
    EXPECT_FALSE(IsSha256Hex(std::string(64, 'A')));
    EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
}

}  // namespace
