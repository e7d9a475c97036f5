/*
 * Takes /dev/null descriptors through scope end, moves, release and reset, asking the kernel along
 * the way whether each number is still open.
 */
#include "foundation/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
// F_GETFD only reads flags and fails on a number that is not open, so asking changes nothing.
bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

} // namespace

// Every way an owner ends closes what it owns once, and only that.
TEST(FileDescriptor, ClosesWhatItOwnsOnceWhicheverWayItGoes)
{
    int first = -1;
    {
        const FileDescriptor owner(openNull());
        first = owner.get();
        ASSERT_TRUE(isOpen(first));
    }
    // Checked before anything else is opened: the kernel hands out the lowest free number, so the
    // next openNull may reuse this one.
    EXPECT_FALSE(isOpen(first)) << "closed at the end of its scope";

    FileDescriptor moved(openNull());
    const int second = moved.get();
    FileDescriptor taker(std::move(moved));
    // A moved-from owner owns nothing.
    EXPECT_FALSE(moved.isOpen()); // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(taker.get(), second);
    FileDescriptor other(openNull());
    const int third = other.get();
    taker = std::move(other);
    EXPECT_FALSE(isOpen(second)) << "the descriptor an assignment replaces is closed";
    EXPECT_TRUE(isOpen(third));

    const int released = taker.release();
    taker.reset();
    EXPECT_TRUE(isOpen(released)) << "a released descriptor stays open";
    ::close(released);

    FileDescriptor none;
    none.reset();
    EXPECT_FALSE(none.isOpen());
}
