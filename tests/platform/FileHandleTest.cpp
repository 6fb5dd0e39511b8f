#include "TavFileHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

// The owner closes exactly once: at the end of its scope, or after a move
// only in the new owner; a released descriptor stays open.
TEST(FileHandle, DescriptorIsClosedOnceByItsLastOwner)
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CTavFd first(fd);
        CTavFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), fd);
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));

    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CTavFd owner(fd);
        EXPECT_EQ(owner.Release(), fd);
    }
    EXPECT_TRUE(IsOpen(fd));
    CTavFd last(fd);
    last = CTavFd();  // assigning closes what was held
    EXPECT_FALSE(IsOpen(fd));
}

TEST(FileHandle, StreamClosesOnceAndSaysWhetherItCould)
{
    CTavFile none;
    EXPECT_FALSE(none.Close());
    CTavFile file(std::tmpfile());
    ASSERT_TRUE(file);
    const int fd = fileno(file.Get());
    CTavFile moved(std::move(file));
    EXPECT_FALSE(file);
    EXPECT_TRUE(IsOpen(fd));
    EXPECT_TRUE(moved.Close());
    EXPECT_FALSE(moved);
    EXPECT_FALSE(moved.Close());
}
