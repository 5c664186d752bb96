#pragma once
// The writer lock of a file or folder that several programs and workstations change: one writer
// at a time, also where a share hides one workstation's flock from another. It is a file of its
// own beside what it guards (".<name>.writer"), made exclusively by its holder, which keeps it
// flock'ed while it holds it and removes it on release. The file names its holder readably: the
// workstation's name, its boot, the process, when it was taken, and a token of its own.
//
// One a killed program left is cleared by the next taker:
// - on its own machine at once: the maker no longer holds it (its flock is gone where the medium
//   shows flocks to the whole machine, else its process is gone). A process that cannot be seen
//   (another user's under hidepid, another PID namespace) is alive: what cannot be known is held.
// - from another machine once it is old by the file system's clock (kForeignLockAge); one dated
//   ahead of that clock is dated back to it, so a fast clock never makes it stay longer. Until
//   then a take is told at once (ERROR_LOCKED, its text naming the workstation, since when and
//   when it may be cleared) once the lock has stood longer than a save takes; a younger one is
//   waited for as a live writer's.
//
// Use (any store; the lock is taken before the first read of what it guards and checked once more
// right before the change is committed):
//     TWriterLock lock(path);                    // or TWriterLock(path, lockFile)
//     if (uint32_t e = lock.Take()) return e;    // ERROR_LOCKED: os::SysErrorMessage(e) names the holder
//     ... read, change ...
//     if (uint32_t e = lock.CheckHeld()) return e;  // another program cleared it: write nothing
//     ... commit ...
//     lock.Release();                            // or let it go out of scope
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace quor {

// Who holds a writer lock, as its file names it (after a take that found it held).
struct TWriterLockHolder {
    std::string Workstation;      // the holder's host name ("" for a lock not written yet)
    long Pid = 0;                 // its process, on its own machine
    bool ThisMachine = false;     // made by a program of this machine (this boot)
    time_t Since = 0;             // when it was taken, by the holder's clock (0: not known)
    time_t ClearableFrom = 0;     // from when another workstation may clear it, by this machine's
                                  // clock (0: only its maker or its machine clears it)
};

// A lock of another machine is cleared once it is this old by the file system's clock.
constexpr time_t kForeignLockAge = 10 * 60;
// A lock of another machine that stood this long (by the file system's clock) is told at once.
constexpr time_t kForeignLockTellAfter = 30;

class TWriterLock {
public:
    // The lock of Guarded (a file or a folder, resolved by the caller): LockFile, by default
    // LockFileOf(Guarded). Not taken yet.
    explicit TWriterLock(std::string Guarded, std::string LockFile = {});
    TWriterLock(const TWriterLock&) = delete;
    TWriterLock& operator=(const TWriterLock&) = delete;
    ~TWriterLock();  // releases

    // ".<name>.writer" beside Guarded.
    static std::string LockFileOf(const std::string& Guarded);

    // One try: 0 when this writer holds it now, ERROR_LOCK_VIOLATION while another program holds
    // it (a live one, or one not judged yet), ERROR_LOCKED when another workstation holds it for
    // longer than a save takes (Holder() tells who). Where it cannot be made (a read-only medium
    // or folder, a full disk), 0 too: the store may read, but CheckHeld refuses its commit with
    // that cause. A lock a killed program left is cleared first.
    uint32_t TryTake();
    // Takes it, waiting for a live holder as the network-tolerant operations do (NetDialog
    // time-out): 0, ERROR_LOCKED (at once for a lock another workstation left, or at the end of
    // the wait), or the error that ended the wait. os::SysErrorMessage of ERROR_LOCKED on this
    // thread names the lock's file, the workstation, since when and when it may be cleared.
    uint32_t Take();

    // 0 while the lock's name still leads to this writer's lock; else why a change may not be
    // committed (ERROR_NOT_LOCKED: another program cleared it; a medium's cause where it could
    // not be made).
    uint32_t CheckHeld() const;
    // Removes it when this writer still holds it; nothing otherwise.
    void Release();
    // Lets it go without removing it: a clean-up that could not finish leaves the lock, so the next
    // taker (which clears it as a left one) still finds what it is for.
    void Leave();

    bool Held() const { return fd_ >= 0; }
    // The take cleared a lock a killed program left (or one a clean-up left, Leave): what it
    // guards may hold that program's unfinished change, for this holder to settle.
    bool ClearedLeft() const { return clearedLeft_; }
    // Held, or tried and not made (see TryTake).
    bool Taken() const { return Held() || unmade_ != 0; }
    const std::string& LockFile() const { return name_; }
    // The holder the last take found (empty before).
    const TWriterLockHolder& Holder() const { return holder_; }
    // The text telling Holder(), as ERROR_LOCKED's message.
    std::string HolderText() const;

private:
    bool ClearIfLeft();
    void Forget();

    std::string guarded_, name_, token_, seen_;
    std::chrono::steady_clock::time_point seenSince_{};
    TWriterLockHolder holder_;
    int fd_ = -1;  // the lock's file, flock'ed, while held
    bool told_ = false;  // the holder found is to be told at once
    bool clearedLeft_ = false;
    mutable bool checked_ = false;  // found still held by name since the take
    uint32_t unmade_ = 0;
};

// The checksum line of a side file's record (FNV-1a, 16 hex digits), telling a cut one.
std::string SideRecordChecksum(std::string_view Body);

// Test seam: the machine a program's locks name (host name and boot), instead of its own, as a
// machine switched off mid-save leaves them. Empty: its own.
void SetWriterLockMachineForTests(const std::string& HostName, const std::string& BootId);

}  // namespace quor
