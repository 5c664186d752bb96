// A change record judged by byte-range locks alone, once per road.
#include <fcntl.h>
#include <sys/file.h>
bool Held(int fd) { struct flock fl {}; return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK; }
bool Take(int fd) { struct flock fl {}; return fcntl(fd, F_SETLK, &fl) == 0; }
bool TakeOld(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
bool TakeRange(int fd) { return lockf(fd, F_TLOCK, 0) == 0; }
bool TakeMark(FileHandle h) { return os::TryLockFileMark(h, 3, true); }
bool TakeBytes(FileHandle h) { return os::LockFileEx(h, true, true, 0, 1); }
// Not breaks: a comment naming flock(fd, LOCK_EX), a string, a method of that name.
const char* kText = "::flock(fd, LOCK_EX) and F_OFD_SETLK";
void TStore::LockFile() { struct flock fl {}; (void)fl; }
