// Every errno a medium can answer has a Windows code and a message that names it; a name the file
// system refuses is told as such; only passing problems count as passing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/WinError.h"
#include "support/TempDir.h"

namespace quor::os {
namespace {

// Errnos that share a code with another whose message covers them.
bool SharesACode(int e) {
    return e == EPERM || e == EISDIR || e == ENFILE || e == EDEADLK || e == EDQUOT || e == ELOOP || e == ETXTBSY ||
           e == EWOULDBLOCK || e == EDEADLOCK || e == ENOTSUP;
}

TEST(WinError, EveryErrnoHasACodeAndAMessageNamingIt) {
    for (int e = 1; e <= EHWPOISON; ++e) {
        if (!strerrorname_np(e)) continue;  // no errno of that number
        SCOPED_TRACE(strerrorname_np(e));
        const uint32_t code = ErrorFromErrno(e);
        EXPECT_NE(code, ERROR_INVALID_FUNCTION);
        EXPECT_NE(code, ERROR_SUCCESS);
        const std::string text = SysErrorMessage(code);
        EXPECT_EQ(text.find("System error"), std::string::npos) << text;
        if (!SharesACode(e) && code != ERROR_PATH_NOT_FOUND && code != ERROR_SHARING_VIOLATION &&
            code != ERROR_LOCK_VIOLATION && code != ERROR_UNEXP_NET_ERR && code != ERROR_DISK_FULL &&
            code != ERROR_INVALID_NAME) {
            EXPECT_EQ(ErrnoFromError(code), e);
            EXPECT_NE(text.find(std::strerror(e)), std::string::npos) << text;
        }
    }
    EXPECT_NE(SysErrorMessage(ErrorFromErrno(EDQUOT)).find("quota"), std::string::npos);
    // An errno without a Windows code keeps its name in the message.
    EXPECT_EQ(SysErrorMessage(ErrorFromErrno(EREMOTEIO)), std::string("EREMOTEIO: ") + std::strerror(EREMOTEIO));
}

// A create that answers ENOENT or EINVAL in a folder that is there was refused for its name (exFAT
// through FUSE answers ENOENT for `:`, the kernel's FAT drivers EINVAL); a missing folder stays a
// missing path, a link to nowhere a missing file.
TEST(WinError, ACreateRefusedInAnExistingFolderIsARefusedName) {
    test::TempDir d;
    const std::string in = (d / "a:b.txt").string();
    EXPECT_EQ(ErrorFromCreateErrno(ENOENT, in), ERROR_INVALID_NAME);
    EXPECT_EQ(ErrorFromCreateErrno(EINVAL, in), ERROR_INVALID_NAME);
    EXPECT_EQ(ErrorFromCreateErrno(ENOENT, (d / "no" / "a.txt").string()), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(::symlink((d / "no" / "target").c_str(), (d / "link").c_str()), 0);
    EXPECT_EQ(ErrorFromCreateErrno(ENOENT, (d / "link").string()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ErrorFromCreateErrno(EACCES, in), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ErrorFromCreateErrno(EROFS, in), ERROR_WRITE_PROTECT);
    // The text names the name and the medium.
    const std::string text = PathErrorText(ERROR_INVALID_NAME, in);
    EXPECT_NE(text.find("\"a:b.txt\""), std::string::npos) << text;
    EXPECT_NE(text.find("the medium at /"), std::string::npos) << text;
}

TEST(WinError, OnlyConflictsAndNetworksPassByWaiting) {
    for (int e : {EAGAIN, ETXTBSY, EBUSY, EIO, ESTALE, ETIMEDOUT, ECONNRESET, ENETDOWN, EHOSTUNREACH, ENOTCONN, EINTR,
                  EREMOTEIO, ENOMEDIUM})
        EXPECT_TRUE(ErrorMayPass(ErrorFromErrno(e))) << strerrorname_np(e);
    for (int e : {EACCES, EPERM, EROFS, ENOSPC, EDQUOT, EINVAL, EILSEQ, ENAMETOOLONG, ENOLCK, EFBIG, EUCLEAN, EBADMSG,
                  EOPNOTSUPP, ENOSYS, EMLINK, EISDIR, ENOENT, ENOTDIR, EEXIST, EOVERFLOW})
        EXPECT_FALSE(ErrorMayPass(ErrorFromErrno(e))) << strerrorname_np(e);
    EXPECT_FALSE(ErrorMayPass(ERROR_INVALID_NAME));
    EXPECT_TRUE(IsSharingConflict(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(IsSharingConflict(ERROR_LOCK_VIOLATION));
    EXPECT_FALSE(IsSharingConflict(ERROR_WRITE_PROTECT));
}

}  // namespace
}  // namespace quor::os
