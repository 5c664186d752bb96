/*
 * Reads, writes, copies, renames, deletes, measures and lists files and folders, and runs programs
 * while collecting their output by line. The plain functions make one attempt and hand back a bool
 * or an error code. The network-tolerant ones put such an attempt into a tNetDialogTriggeringTask,
 * either through RunNet, which ends a failure in an exception, or through RunTolerant, which ends
 * it in a code. Erasing and renaming a file go through EraseFilePlainCode and RenameFilePlainCode,
 * which tell the registered followers. The drive cache and the follower list are shared between
 * threads, each behind its own mutex.
 */
#include "files/FBasics.h"

#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/winlog.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/SharedFileChange.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Drives.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Process.h"
#include "platform/os/WinError.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quor {

// When set, RestoreFromBackupFile marks the file it has just restored as read-only.
std::atomic<bool> ReadOnlyBackupCopies{false};
// Called by OpenWithRetryOn4 when the process has too many open files, so that the open can be
// tried once more. While it is empty, that error goes straight to the caller.
std::function<void()> ReleaseFileHandlesHook;

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Uses the overload with an error code, so a working folder that cannot be asked for gives an
// empty text and no exception. ReadFileToBuffer needs it for its log line only.
std::string CurrentDir() {
    std::error_code ec;
    auto p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

// A name the file system cannot take (a character it cannot store, too long): no later try
// and no network would change the answer.
bool InvalidName(uint32_t code) {
    return code == os::ERROR_INVALID_NAME || code == os::ERROR_FILENAME_EXCED_RANGE;
}

// A refusal no later try changes (no right, a read-only medium, a name the medium refuses, a full
// disk, what is not a regular file): everything but a passing problem and a missing file, which a
// network path that vanished for a moment also shows.
bool Lasting(uint32_t code) {
    return code != 0 && !os::ErrorMayPass(code) && code != os::ERROR_FILE_NOT_FOUND &&
           code != os::ERROR_PATH_NOT_FOUND;
}

// Runs one network-tolerant operation: a fresh runner with the try and the time-out exception.
// With its own runner, a lasting refusal ends the operation at once with the time-out exception
// reworded: it says that it is no time-out, and why, naming the name and the medium where the
// medium refuses the name or is read-only.
void RunNet(const std::string& shownName, tOnDoTaskEvent tryOnce, tTimeOutErrorOccured onTimeOut,
            tNetDialogTriggeringTask* runner = nullptr) {
    // A caller that passes its own runner keeps control: its try decides about SetAbortLoop, and
    // it reads ErrorOfLastRun itself. The wrapping and the rewording below apply to the local
    // runner only.
    tNetDialogTriggeringTask local;
    tNetDialogTriggeringTask& r = runner ? *runner : local;
    r.SetFileNameToBeShownInDlg(shownName);
    if (runner) {
        r.SetOnDoTaskEvent(std::move(tryOnce));
    } else {
        // The lambda refers to r, which lives until this function returns. A passing problem or a
        // missing file leaves the loop running, a lasting code stops it.
        r.SetOnDoTaskEvent([&r, tryOnce = std::move(tryOnce)] {
            const uint32_t code = tryOnce();
            if (Lasting(code)) r.SetAbortLoop(true);
            return code;
        });
    }
    // Passed as a copy and not moved, because the same builder is called again below when a
    // lasting refusal is reworded.
    r.SetOnErrorEvent(onTimeOut);
    r.Execute();
    // Reached when Execute has returned without an exception. Code 0 is success; a code that is
    // left is turned into an exception here, so a caller without its own runner never mistakes a
    // refusal for success.
    if (runner || r.ErrorOfLastRun() == 0) return;
    const auto code = static_cast<uint32_t>(r.ErrorOfLastRun());
    try {
        // The builder reads the code of the last try at the moment it is called, so it must run
        // after Execute. Throwing and catching by reference gives access to the exception object:
        // only its message is changed, and the final throw passes on the same object with its path
        // descriptors.
        std::rethrow_exception(onTimeOut());
    } catch (EFileTimeOutError& e) {
        static const std::string kTimeout = "Timeout while ", kLast = ", last error was :";
        std::string what = e.Message();
        // For example, "Timeout while erasing file "x", last error was :text" is cut to "erasing
        // file "x"", and then becomes "Error while erasing file "x": " followed by the path error
        // text. The builders' messages must keep these two phrases, or the cuts find nothing.
        if (what.rfind(kTimeout, 0) == 0) what.erase(0, kTimeout.size());
        if (const size_t at = what.find(kLast); at != std::string::npos) what.erase(at);
        e.SetMessage((InvalidName(code) ? "Invalid file name while " : "Error while ") + what + ": " +
                     os::PathErrorText(code, shownName));
        throw;
    }
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Only the space character counts as blank; tabs and line ends stay. A text of nothing but spaces
// gives an empty result, which the folder deletion functions refuse.
std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Splits at both kinds of separator and keeps empty fields: "/a//b" gives "", "a", "", "b", and
// "a/" gives "a", "". The last field is added even when empty, so the result has at least one
// element; GetParentPath and GetLastPathPart rely on that for pop_back and back.
std::vector<std::string> SplitFields(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (IsSep(c)) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Nearest existing folder at or above path, so that free space can be asked for a target that
// is still to be created.
std::string NearestExisting(const std::string& path) {
    std::string p = os::ResolvePath(path);
    if (p.empty()) p = ".";
    std::error_code ec;
    fs::path cur = fs::absolute(p, ec);
    // Climbs one folder at a time: for "/a/b/c" with only "/a" present it tests "/a/b/c", "/a/b"
    // and then returns "/a". The comparison with the parent ends the loop at a root, whose parent
    // is itself.
    while (!cur.empty()) {
        if (fs::exists(cur, ec)) return cur.string();
        if (cur == cur.root_path() || cur.parent_path() == cur) break;
        cur = cur.parent_path();
    }
    return "/";
}

// ---- drive-class cache ----

std::mutex gDriveMutex;
// Filled at the first question and emptied by ResetDriveClassCache; read and written only under
// gDriveMutex.
std::optional<std::vector<os::TDrive>> gDrives;
// Drive class by drive root, also under gDriveMutex.
std::map<std::string, uint8_t> gDriveClassCache;

// Finds the drive whose root is the longest one that contains the path. With the roots "/" and
// "/mnt/a", the path "/mnt/a/x" belongs to "/mnt/a", but "/mnt/ab" to "/", because the character
// after the root must be a separator. No matching root gives an empty optional.
std::optional<os::TDrive> CachedDriveOf(const std::string& path) {
    std::vector<os::TDrive> drives;
    {
        // The lock covers only the filling and copying of the list; the path is resolved without
        // it. It must be released before the return, since GetDriveClass then locks the same
        // mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(gDriveMutex);
        if (!gDrives) gDrives = os::GetDrives();
        drives = *gDrives;
    }
    std::string p = os::ResolvePath(path);
    std::error_code ec;
    if (!p.empty() && p[0] != '/') p = fs::absolute(p, ec).string();
    std::optional<os::TDrive> best;
    for (auto& d : drives) {
        std::string root = d.Root;
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        bool under = root == "/" ? (!p.empty() && p[0] == '/')
                                 : (p == root || (p.rfind(root, 0) == 0 && p.size() > root.size() && p[root.size()] == '/'));
        if (under && (!best || root.size() > best->Root.size())) best = d;
    }
    return best;
}

// ---- KillWholeDirSub ----

// Absolute, lexically normal, without a trailing "/".
fs::path NormalPath(const std::string& p) {
    std::error_code ec;
    // Normalising "/a/b/.." leaves "/a/" with a trailing separator, so the loop below removes it;
    // otherwise the text comparison in SameOrAncestor would see two different folders. A lone "/"
    // stays.
    std::string s = fs::absolute(fs::path(p), ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// The spelling and the path with every link resolved: guards compare both.
std::pair<fs::path, fs::path> SpellingAndReal(const std::string& p) {
    // weakly_canonical resolves the part that exists and keeps the rest, so a path that is not
    // there yet also gets an answer. If resolving fails, the spelling stands in for the real path,
    // and callers still have two values to compare.
    fs::path lexical = NormalPath(p);
    std::error_code ec;
    fs::path real = fs::weakly_canonical(lexical, ec);
    return {lexical, ec ? lexical : NormalPath(real.string())};
}

// True when a is b or a folder above it. The character after the common part must be a separator:
// "/home/a" is above "/home/a/x" but not above "/home/ab". The root needs its own case, because
// its text already ends with the separator.
bool SameOrAncestor(const fs::path& a, const fs::path& b) {
    const std::string x = a.string(), y = b.string();
    return x == y || x == "/" || (y.size() > x.size() && y.compare(0, x.size(), x) == 0 && y[x.size()] == '/');
}

// Refuses the root and top-level folders, and the home folder and every folder above it, however
// spelled (case, links, "..").
bool KillAllowed(const std::string& path) {
    // Counts the components below the root: "/usr" has 1, "/usr/share" has 2. Fewer than 2 is
    // refused for the spelling and for the real path, so a deep link that leads to "/usr" is
    // refused too.
    auto depth = [](const fs::path& p) {
        int n = 0;
        for (const auto& c : p.relative_path())
            if (!c.empty() && c != ".") ++n;
        return n;
    };
    const auto [lexical, real] = SpellingAndReal(os::ResolvePath(path));
    if (depth(lexical) < 2 || depth(real) < 2) return false;
    if (const char* home = std::getenv("HOME"); home && *home) {
        // Both forms of the path are tested against both forms of the home folder, since either
        // may contain links. With the home "/data/home/u", the folders "/data/home" and
        // "/data/home/u" are refused, while "/data/home/u/tmp" passes. Without HOME only the depth
        // rule applies.
        const auto [h, hr] = SpellingAndReal(os::ResolvePath(home));
        for (const auto& candidate : {lexical, real})
            for (const auto& homePath : {h, hr})
                if (SameOrAncestor(candidate, homePath)) return false;
    }
    return true;
}

// The path with its existing components resolved without regard to case, without trailing "/":
// every later test looks at the entry that will really be deleted.
std::string ResolvedDir(const std::string& Path) {
    std::string p = os::ResolvePath(Path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Asks about the entry itself, not its target. Trailing separators are removed first, because
// lstat on "link/" follows the link and would describe the folder behind it. An entry that cannot
// be asked counts as no link.
bool IsSymlink(const std::string& path) {
    struct stat st;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Path ends with "/".
void KillTree(const std::string& path, std::string& errorText) {
    // A link is removed itself and never entered, so the contents of its target stay. unlink needs
    // the name without the trailing separator.
    if (IsSymlink(path)) {
        std::string link = path.substr(0, path.size() - 1);
        if (::unlink(link.c_str()) != 0)
            errorText = link + " (" + std::to_string(os::ErrorFromErrno(errno, link)) + ")";
        return;
    }
    os::TSearchRec r;
    for (uint32_t rc = os::FindFirst(path + "*.*", 511, r); rc == 0; rc = os::FindNext(r)) {
        if (r.Name == "." || r.Name == "..") continue;
        // A linked folder carries both attributes and must take the branch for files; descending
        // into it would delete contents that belong elsewhere.
        if ((r.Attr & os::faDirectory) && !(r.Attr & os::faSymLink)) {
            // An errorText that is not empty is the stop signal: the first failure ends the
            // recursion on every level, and what has been deleted until then stays deleted.
            // Callers must therefore pass in an empty text.
            KillTree(path + r.Name + "/", errorText);
            if (!errorText.empty()) return;
        } else {
            int32_t io = 0;
            if (!EraseFilePlainCode(path + r.Name, io)) {
                errorText = path + r.Name + " (" + std::to_string(io) + ")";
                return;
            }
        }
    }
    // The folder comes last, because only an empty folder can be removed. A path that ends in ":"
    // names a drive and is left alone.
    std::string dir = path.substr(0, path.size() - 1);
    if (!dir.empty() && dir.back() != ':' && !os::RemoveDirectory(dir))
        errorText = dir + " (" + std::to_string(os::GetLastError()) + ")";
}

// ---- RunProcessCaptured line assembly ----

class LineCollector {
public:
    // Keeps a reference to onLine and the bare pointer to output, so both must outlive the
    // collector. A null output is allowed; lines then go to the callback only.
    LineCollector(std::vector<std::string>* output, const TRunProcessLineEvent& onLine, int pid)
        : output_(output), onLine_(onLine), pid_(pid) {}

    // Takes data in pieces of any length; an unfinished line and the state after a carriage return
    // are kept between calls. "10%\r20%\rdone\n" leaves the single output entry "done", because a
    // bare carriage return lets the next text replace the entry. The callback gets all three
    // texts.
    void Feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\r') {
                End();
                newLine_ = false;
            } else if (c == '\n') {
                // After "\r\n" the line has already been ended by the carriage return. The line
                // feed only sets newLine_ again, so that the next text becomes an entry of its own
                // and does not replace this one.
                if (!afterCr_) End();
                newLine_ = true;
            } else {
                line_ += c;
                // A line without an end cannot grow without limit: after 256 bytes it is handed
                // out, and the rest follows as a new entry. A line of 600 bytes gives pieces of
                // 256, 256 and 88.
                if (line_.size() >= 256) {
                    End();
                    newLine_ = true;
                }
            }
            afterCr_ = c == '\r';
        }
    }

    void End() {
        // Empty lines are dropped here, from the output as well as from the callback, and newLine_
        // keeps its value.
        if (line_.empty()) return;
        if (output_) {
            if (newLine_ || output_->empty())
                output_->push_back(line_);
            else
                output_->back() = line_;
        }
        if (onLine_) onLine_(pid_, line_);
        line_.clear();
    }

private:
    std::vector<std::string>* output_;
    const TRunProcessLineEvent& onLine_;
    int pid_;
    std::string line_;
    bool newLine_ = true;
    bool afterCr_ = false;
};

// Looks for the dot only behind the last separator, so "a.b/c" has no extension. "x.tar.gz" gives
// only its last part, and a name that starts with its only dot, such as ".profile", counts as
// extension as a whole. The dot is part of the result.
std::string UpperExt(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    auto dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : os::FoldCase(base.substr(dot));
}

}  // namespace

// ================================================================= network-tolerant operations

TNetPathDescriptor MakeNetPathDescriptor(const std::string& Path, const std::string& Description) {
    return TNetPathDescriptor{Path, Description};
}

void EraseFileNet(const std::string& FileName) {
    // The try and the exception builder are two separate lambdas that RunNet calls at different
    // times. The shared value carries the code of the latest try from one to the other; the other
    // network-tolerant functions use the same pattern.
    auto last = std::make_shared<uint32_t>(0);
    RunNet(
        FileName,
        [FileName, last] {
            int32_t io = 0;
            EraseFilePlainCode(FileName, io);
            *last = static_cast<uint32_t>(io);
            return *last;
        },
        [FileName, last] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while erasing file " + Quoted(FileName) + ", last error was :" + os::SysErrorMessage(*last),
                *last, {MakeNetPathDescriptor(FileName, "path of file to be erased")}));
        });
}

namespace {
template <class SizeT>
void TimeSizeNet(const std::string& FileName, int32_t& FileTime, SizeT& Size, bool FatalBreak) {
    // The results go into locals first, so FileTime and Size of the caller stay as they were when
    // RunNet throws.
    auto last = std::make_shared<uint32_t>(0);
    int32_t t = 0;
    int64_t s = 0;
    RunNet(
        FileName,
        [&, FileName, last] {
            uint32_t err = 0;
            // FatalBreak becomes ShowError of the plain function, so the error is reported from
            // within each failing try and not only after the time-out.
            GetFileTimeSize64Plain(FileName, t, s, err, FatalBreak);
            *last = err;
            return err;
        },
        [FileName, last] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while trying to get timestamp and size of file " + Quoted(FileName) +
                    ", last error was :" + os::SysErrorMessage(*last),
                *last, {MakeNetPathDescriptor(FileName, "path of file to be analyzed")}));
        });
    FileTime = t;
    // A 32-bit size is capped and not cut off: a file of 3221225472 bytes gives 2147483647, where
    // a plain conversion would give a negative number.
    if constexpr (sizeof(SizeT) == 4)
        Size = static_cast<SizeT>(std::min<int64_t>(s, 2147483647));
    else
        Size = s;
}
}  // namespace

void GetFileTimeSizeNet(const std::string& FileName, int32_t& FileTime, int32_t& Size, bool FatalBreak) {
    TimeSizeNet(FileName, FileTime, Size, FatalBreak);
}

void GetFileTimeSize64Net(const std::string& FileName, int32_t& FileTime, int64_t& Size64, bool FatalBreak) {
    TimeSizeNet(FileName, FileTime, Size64, FatalBreak);
}

void RenameFileNet(const std::string& Source, const std::string& Dest, bool ReplaceExisting) {
    auto last = std::make_shared<uint32_t>(0);
    RunNet(
        Dest,
        [Source, Dest, ReplaceExisting, last] {
            // RenameFilePlainCode sets err only when it fails, hence the explicit 0 for success in
            // the next line.
            uint32_t err = 0;
            *last = RenameFilePlainCode(Source, Dest, err, ReplaceExisting) ? 0 : err;
            return *last;
        },
        [Source, Dest, last] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while renaming file " + Quoted(Source) + " to " + Quoted(Dest) + ", last error was :" +
                    os::SysErrorMessage(*last),
                *last,
                {MakeNetPathDescriptor(Source, "source file path of file to be renamed"),
                 MakeNetPathDescriptor(Dest, "destination file path of file to be renamed")}));
        });
}

// Opens for reading and passes the handle to the caller, who must close it. A missing file or a
// lasting refusal gives INVALID_HANDLE_VALUE with the code in LastError and no exception, because
// the function brings its own runner; a time-out raised by the runner still reaches the caller.
os::FileHandle GetReadonlyHandleNet(const std::string& Path, uint32_t& LastError) {
    LastError = 0;
    os::FileHandle handle = os::INVALID_HANDLE_VALUE;
    auto last = std::make_shared<uint32_t>(0);
    tNetDialogTriggeringTask runner;
    RunNet(
        Path,
        [&, Path, last] {
            handle = os::CreateFile(Path, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
            *last = handle == os::INVALID_HANDLE_VALUE ? os::GetLastError() : 0;
            // Missing, or a lasting refusal: no later try would change the answer.
            if (*last != 0 && !os::ErrorMayPass(*last)) runner.SetAbortLoop(true);
            return *last;
        },
        [Path, last] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while opening file " + Quoted(Path) + ", last error was :" + os::SysErrorMessage(*last),
                std::vector<TNetPathDescriptor>{MakeNetPathDescriptor(Path, "path of file to get read only handle from")}));
        },
        &runner);
    LastError = static_cast<uint32_t>(runner.ErrorOfLastRun());
    return handle;
}

void CopyFileNet(const std::string& Source, const std::string& Dest) {
    auto last = std::make_shared<uint32_t>(0);
    // The system's text for the error is kept beside the code, since CopyFilePlain already
    // delivers it and the exception message uses it directly.
    auto text = std::make_shared<std::string>();
    RunNet(
        Dest,
        [Source, Dest, last, text] {
            uint32_t err = 0;
            CopyFilePlain(Source, Dest, err, *text);
            *last = err;
            return err;
        },
        [Source, Dest, last, text] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while trying to copy " + Quoted(Source) + " to " + Quoted(Dest) + ", last error was :" + *text,
                *last,
                {MakeNetPathDescriptor(Source, "source file path of file to be copied"),
                 MakeNetPathDescriptor(Dest, "destination file path of file to be copied to")}));
        });
}

namespace {

// Runs tryOnce through the retry runner; only passing problems are tried again.
bool RunTolerant(const std::string& name, const std::function<uint32_t()>& tryOnce, uint32_t& Error) {
    // Unlike RunNet's own rule, a missing file also ends the loop when ErrorMayPass does not list
    // it as passing. The result is true only when the code of the last run is 0.
    tNetDialogTriggeringTask runner;
    runner.SetFileNameToBeShownInDlg(name);
    runner.SetOnDoTaskEvent([&]() -> uint32_t {
        const uint32_t code = tryOnce();
        if (code != 0 && !os::ErrorMayPass(code)) runner.SetAbortLoop(true);
        return code;
    });
    runner.SetOnErrorEvent([] { return std::make_exception_ptr(ETimeOutError("Timeout while trying to do task.")); });
    // The time-out exception only ends the run; its text is not shown, and the caller learns the
    // reason from Error. Exceptions of other types are not caught here.
    try {
        runner.Execute();
    } catch (const ETimeOutError&) {
    }
    Error = static_cast<uint32_t>(runner.ErrorOfLastRun());
    return Error == 0;
}

}  // namespace

bool ReadWholeFileNet(const std::string& FileName, std::string& Bytes, uint32_t& Error) {
    return RunTolerant(
        FileName,
        [&]() -> uint32_t {
            // Each try starts with an empty result. Otherwise a try that broke off halfway would
            // leave its bytes in front of those of the next one.
            Bytes.clear();
            const os::FileHandle h = os::CreateFile(FileName, os::GENERIC_READ, os::FILE_SHARE_ALL, os::OPEN_EXISTING);
            // A failure without a system code gets a substitute code, because 0 would count as
            // success in RunTolerant.
            if (h == os::INVALID_HANDLE_VALUE) return os::GetLastError() ? os::GetLastError() : os::ERROR_READ_FAULT;
            // A share's mount may hold the size of the file the name led to before (replaced by
            // rename on another workstation): asked afresh, the read ends where this file ends.
            struct statx fresh {};
            ::statx(h, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
            uint32_t code = 0;
            char buf[1 << 16];
            for (;;) {
                uint32_t n = 0;
                if (!os::ReadFile(h, buf, sizeof buf, n)) {
                    code = os::GetLastError() ? os::GetLastError() : os::ERROR_READ_FAULT;
                    break;
                }
                if (n == 0) break;
                Bytes.append(buf, n);
            }
            os::CloseHandle(h);
            // On failure the caller gets no partial contents: Bytes is either the whole text read
            // up to the end of the file or empty.
            if (code != 0) Bytes.clear();
            return code;
        },
        Error);
}

bool ReplaceFileNet(const std::string& FileName, const std::function<bool(os::FileHandle)>& Write, uint32_t& Error) {
    return ReplaceFileNet(FileName, Write, {}, {}, Error);
}

// Write may run several times, once for each try, so it must produce the complete contents on
// every call and must not depend on having run only once. The same goes for the two callbacks
// around the rename.
bool ReplaceFileNet(const std::string& FileName, const std::function<bool(os::FileHandle)>& Write,
                    const std::function<bool(const std::string& temp)>& BeforeRename,
                    const std::function<void(bool renamed)>& AfterRename, uint32_t& Error) {
    os::TAtomicWriteOptions options;
    options.ShareMode = os::FILE_SHARE_ALL;
    options.BeforeRename = BeforeRename;
    options.AfterRename = AfterRename;
    return RunTolerant(
        FileName,
        [&]() -> uint32_t {
            if (os::WriteFileAtomically(FileName, Write, options)) return 0;
            return os::GetLastError() ? os::GetLastError() : os::ERROR_WRITE_FAULT;
        },
        Error);
}

bool ReplaceFileNet(const std::string& FileName, const std::string& Bytes, uint32_t& Error) {
    return ReplaceFileNet(FileName, [&](os::FileHandle h) { return FileWriteAll(h, Bytes); }, Error);
}

// Files count as equal when time and size match; the contents are not compared. If Dest is
// missing, the copy starts without asking for either time.
void CopyFileNetIfChanged(const std::string& Source, const std::string& Dest) {
    if (FilePresent(Dest)) {
        int32_t t1 = 0, t2 = 0;
        int64_t s1 = 0, s2 = 0;
        GetFileTimeSize64Net(Source, t1, s1, false);
        GetFileTimeSize64Net(Dest, t2, s2, false);
        if (t1 == t2 && s1 == s2) return;
    }
    CopyFileNet(Source, Dest);
}

// Reads up to Count bytes. A file that is shorter also gives true and leaves the rest of Buffer as
// it was, so a caller that needs exactly Count bytes goes through ReadFileIfSizeMatches.
bool ReadFileToBuffer(const std::string& FileName, int32_t Count, void* Buffer, bool ShowError) {
    uint32_t code = 0;
    os::FileHandle h = GetReadonlyHandleNet(FileName, code);
    if (h != os::INVALID_HANDLE_VALUE) {
        int32_t n = FileReadFully(h, Buffer, Count);
        // The code is fetched before the handle is closed, because closing may change the last
        // error.
        if (n < 0) code = os::GetLastError();
        os::CloseHandle(h);
    }
    if (code == 0) {
        DebugLog("SUCCESS ReadFile FileName:" + FileName + " CurrentDir: " + CurrentDir(), 83);
        return true;
    }
    DebugLog("ReadFile: Error in FileBlockRead - Errorcode: " + std::to_string(code), 83);
    if (ShowError)
        ReportFatalError("Error reading from " + Quoted(FileName) + ". ", "ErrorCode: " + std::to_string(code));
    return false;
}

// A missing file or a different size gives false without a message, even with ShowError; that flag
// only takes effect once the reading itself fails. On a match Buffer must have room for Size
// bytes.
bool ReadFileIfSizeMatches(const std::string& FileName, int32_t Size, void* Buffer, bool ShowError) {
    int32_t actual = 0;
    if (!GetFileSizePlain(FileName, actual, false) || actual != Size) return false;
    return ReadFileToBuffer(FileName, Size, Buffer, ShowError);
}

// Accepts only files of exactly 967 bytes and takes two zero-terminated texts from the fixed
// offsets 36 and 165. Both results are emptied first, so they are empty whenever false is
// returned.
bool ReadPifFile(const std::string& FileName, std::string& ProgramFile, std::string& Parameters) {
    constexpr int32_t kPifSize = 967;
    ProgramFile.clear();
    Parameters.clear();
    std::vector<char> buf(kPifSize, 0);
    if (!ReadFileIfSizeMatches(FileName, kPifSize, buf.data(), false)) return false;
    // Stops at the first zero byte or at the end of the buffer, so a text without a terminator
    // does not run past it. Each ANSI byte is turned into its code point and stored as UTF-8,
    // which may take more than one byte.
    auto text = [&](size_t offset) {
        std::string out;
        for (size_t i = offset; i < buf.size() && buf[i] != 0; ++i)
            AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(buf[i])));
        return out;
    };
    ProgramFile = text(36);
    Parameters = text(165);
    return true;
}

void RotateBackupFiles(const std::string& FileName) {
    // Turned in one road with every save that keeps generations: the newest is made before any
    // moves, so a failure (a full disk) leaves every generation as it was. Retried as every
    // network-tolerant operation; a lasting refusal (a name too long for the medium) is told at once.
    const std::string resolved = os::ResolvePath(FileName);
    auto last = std::make_shared<uint32_t>(0);
    RunNet(
        FileName,
        [resolved, last] {
            uint32_t error = 0;
            TurnBackupGenerations(resolved, StandardBackupGenerations(resolved), error);
            *last = error;
            return error;
        },
        [FileName, last] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while trying to turn the backup copies of " + Quoted(FileName) +
                    ", last error was :" + os::SysErrorMessage(*last),
                *last, {MakeNetPathDescriptor(FileName, "path of file whose backup copies are turned")}));
        });
}

// False means that the backup is missing, and nothing has been touched then. A failed copy goes to
// ReportFatalError instead.
bool RestoreFromBackupFile(const std::string& BackupName, const std::string& FileName) {
    if (!FilePresent(BackupName)) return false;
    // The write protection has to go before the copy overwrites the file. The presence test comes
    // first because IsFileReadOnly also answers true for a file that is not there.
    if (FilePresent(FileName) && IsFileReadOnly(FileName)) SetFileReadOnly(FileName, false);
    // Another program's open of either file is waited for; only what stays is reported.
    uint32_t error = 0;
    std::string text;
    RunTolerant(FileName, [&] { return CopyFilePlain(BackupName, FileName, error, text) ? 0u : error; }, error);
    if (error != 0)
        ReportFatalError("Fehler beim Kopieren von " + BackupName + " nach " + FileName + " Fehlercode:" +
                             std::to_string(error),
                         text);
    if (ReadOnlyBackupCopies) SetFileReadOnly(FileName, true);
    return true;
}

// Tries the copies in the order .bak, .bk1, .bk2 and stops at the first one that is present; the
// later ones are then not looked at.
bool RestoreFromBackupFiles(const std::string& FileName) {
    for (const char* ext : {".bak", ".bk1", ".bk2"})
        if (RestoreFromBackupFile(FileName + ext, FileName)) return true;
    return false;
}

// ================================================================= existence, time and size

bool FindFileNoDir(const std::string& Path) {
    if (Path.empty()) return false;
    os::TSearchRec r;
    bool found = os::FindFirst(Path, 255, r) == 0 && !(r.Attr & os::faDirectory);
    os::FindClose(r);
    return found;
}

bool FilePresent(const std::string& FileName) { return FindFileNoDir(FileName); }

// Tests a folder by listing it. An empty folder may end with ERROR_NO_MORE_FILES, which counts as
// present, so Error can be non-zero although the result is true. An empty Path asks about the
// current folder, and the root is judged by its disk size instead.
bool DirPresentCode(const std::string& Path, uint32_t& Error) {
    std::string p = AddBackslash(Path);
    Error = 0;
    if (p == "/") return GetDiskSize32(p) > 0;
    os::TSearchRec r;
    Error = os::FindFirst(AddBackslash(p) + "*.*", 255, r);
    os::FindClose(r);
    return Error == 0 || Error == os::ERROR_NO_MORE_FILES;
}

bool DirPresent(const std::string& Path) {
    uint32_t e = 0;
    return DirPresentCode(Path, e);
}

// Asks for the attributes and does not list the folder, so it also finds one whose contents may
// not be read. ForceDirPath depends on this difference from DirPresent.
bool DirExistsAttr(const std::string& Path) {
    uint32_t a = os::GetFileAttributes(Path);
    return a != os::INVALID_FILE_ATTRIBUTES && (a & os::FILE_ATTRIBUTE_DIRECTORY);
}

bool GetFileTimeSize64Plain(const std::string& FileName, int32_t& Time, int64_t& Size64, uint32_t& Error,
                            bool ShowError) {
    os::TSearchRec r;
    // An empty name never reaches the search and is treated as a missing file. On any failure time
    // and size are set to 0, so callers must look at the result or at Error to tell this from an
    // empty file.
    Error = FileName.empty() ? os::ERROR_FILE_NOT_FOUND : os::FindFirst(FileName, 511, r);
    os::FindClose(r);
    if (Error == 0) {
        Time = r.Time;
        Size64 = r.Size;
        return true;
    }
    Time = 0;
    Size64 = 0;
    if (ShowError)
        ReportFatalError("Fehler bei der Ermittlung der File-Size von ", FileName + ", error " + std::to_string(Error));
    return false;
}

bool GetFileTimeSizePlainCode(const std::string& FileName, int32_t& Time, int32_t& Size, uint32_t& Error,
                              bool ShowError) {
    int64_t s = 0;
    bool ok = GetFileTimeSize64Plain(FileName, Time, s, Error, ShowError);
    // Capped at the largest 32-bit value, so 2147483647 means "this size or more". Callers that
    // need the true size use the 64-bit function.
    Size = static_cast<int32_t>(std::min<int64_t>(s, 2147483647));
    return ok;
}

bool GetFileTimeSizePlain(const std::string& FileName, int32_t& Time, int32_t& Size, bool ShowError) {
    uint32_t e = 0;
    return GetFileTimeSizePlainCode(FileName, Time, Size, e, ShowError);
}

bool GetFileSize64Plain(const std::string& FileName, int64_t& Size64, bool ShowError) {
    os::TSearchRec r;
    bool ok = !FileName.empty() && os::FindFirst(FileName, 255, r) == 0;
    os::FindClose(r);
    Size64 = ok ? r.Size : 0;
    if (!ok && ShowError) ReportFatalError("Fehler bei der Ermittlung der File-Size von", FileName);
    return ok;
}

bool GetFileSizePlain(const std::string& FileName, int32_t& Size, bool ShowError) {
    int64_t s = 0;
    bool ok = GetFileSize64Plain(FileName, s, ShowError);
    Size = static_cast<int32_t>(std::min<int64_t>(s, 2147483647));
    return ok;
}

bool GetHandleFileSize64(os::FileHandle Handle, int64_t& Size64) { return os::GetFileSizeEx(Handle, Size64); }

// Returns -1 on failure, which keeps an error apart from the 0 of an empty file. Larger sizes are
// capped at 2147483647.
int32_t GetHandleFileSize(os::FileHandle Handle) {
    int64_t s = 0;
    if (!os::GetFileSizeEx(Handle, s)) return -1;
    return static_cast<int32_t>(std::min<int64_t>(s, 2147483647));
}

// One read may deliver fewer bytes than asked for, so it repeats until Count is reached or the
// file ends. The result is the number of bytes read, smaller than Count only at the end of the
// file. An error gives -1, even if some bytes are already in Buffer.
int32_t FileReadFully(os::FileHandle Handle, void* Buffer, int32_t Count) {
    char* p = static_cast<char*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        uint32_t n = 0;
        if (!os::ReadFile(Handle, p + done, static_cast<uint32_t>(Count - done), n)) return -1;
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

// The counterpart for writing: -1 on an error, and a count below Count when a write took no bytes.
// Callers must compare the result with Count to know that everything was written.
int32_t FileWriteFully(os::FileHandle Handle, const void* Buffer, int32_t Count) {
    const char* p = static_cast<const char*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        uint32_t n = 0;
        if (!os::WriteFile(Handle, p + done, static_cast<uint32_t>(Count - done), n)) return -1;
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

bool FileWriteAll(os::FileHandle Handle, std::string_view Bytes) {
    for (size_t done = 0; done < Bytes.size();) {
        // The length may exceed what the 32-bit count of one write can hold, so the data goes out
        // in pieces of at most 1073741824 bytes. 2.5 GiB needs three writes if each one is
        // complete.
        const auto chunk = static_cast<uint32_t>(std::min<size_t>(Bytes.size() - done, 1u << 30));
        uint32_t n = 0;
        if (!os::WriteFile(Handle, Bytes.data() + done, chunk, n)) return false;
        done += n;
    }
    return true;
}

bool GetFileAgePlain(const std::string& FileName, int32_t& Age) {
    Age = os::FileAge(FileName);
    return Age >= 0;
}

bool SetHandleFileDate(os::FileHandle Handle, int32_t Age) {
    return os::SetFileTime(Handle, os::FileDateToDateTime(Age));
}

bool SetHandleFileDateNow(os::FileHandle Handle) { return os::SetFileTime(Handle, std::time(nullptr)); }

// A file whose attributes cannot be read counts as read-only, and so does a missing one. Callers
// that need the difference must test for presence first.
bool IsFileReadOnly(const std::string& FileName) {
    uint32_t a = os::GetFileAttributes(FileName);
    return a == os::INVALID_FILE_ATTRIBUTES || (a & os::FILE_ATTRIBUTE_READONLY);
}

void SetFileReadOnly(const std::string& FileName, bool ReadOnly) {
    uint32_t a = os::GetFileAttributes(FileName);
    if (a == os::INVALID_FILE_ATTRIBUTES) return;
    bool is = a & os::FILE_ATTRIBUTE_READONLY;
    // Writes only when the state changes. The new value replaces the whole attribute set: the
    // read-only attribute alone, or 0.
    if (is != ReadOnly) os::SetFileAttributes(FileName, ReadOnly ? os::FILE_ATTRIBUTE_READONLY : 0);
}

// Compares time and size, not contents. A file that cannot be asked counts as different, so the
// copy functions then try the copy, and that attempt delivers the actual error.
bool FilesDiffer(const std::string& File1, const std::string& File2) {
    int32_t t1 = 0, t2 = 0;
    int64_t s1 = 0, s2 = 0;
    uint32_t e = 0;
    if (!GetFileTimeSize64Plain(File1, t1, s1, e, false)) return true;
    if (!GetFileTimeSize64Plain(File2, t2, s2, e, false)) return true;
    return t1 != t2 || s1 != s2;
}

bool StreamsEqual(os::TStream* Stream1, os::TStream* Stream2) {
    if (!Stream1) throw Exception("aStream1 is not assigned");
    if (!Stream2) throw Exception("aStream2 is not assigned");
    // Different sizes settle the question before any position is moved or any byte is read.
    if (Stream1->Size() != Stream2->Size()) return false;
    // The comparison runs from the start of both streams. Their positions are kept here and put
    // back at the end, whatever the outcome, so callers can go on reading where they were.
    int64_t p1 = Stream1->Position(), p2 = Stream2->Position();
    Stream1->SetPosition(0);
    Stream2->SetPosition(0);
    bool equal = true;
    char b1[4096], b2[4096];
    for (;;) {
        int32_t n1 = Stream1->Read(b1, sizeof b1);
        if (n1 <= 0) break;
        // Asks for just as many bytes as the first stream delivered, so both buffers describe the
        // same range. A shorter answer counts as a difference.
        int32_t n2 = Stream2->Read(b2, n1);
        if (n2 != n1 || std::memcmp(b1, b2, static_cast<size_t>(n1)) != 0) {
            equal = false;
            break;
        }
    }
    Stream1->SetPosition(p1);
    Stream2->SetPosition(p2);
    return equal;
}

// ================================================================= deletion, renaming, creation

namespace {
std::mutex gFollowersLock;
// The list is created at the first call, so a follower can be registered during static
// initialisation whatever the order of the source files. Callers must hold gFollowersLock.
std::vector<TSideFileFollower>& Followers() {
    static std::vector<TSideFileFollower> f;
    return f;
}
// Hands out a copy, so the followers run without the lock held. A follower may therefore erase,
// rename or register again without a deadlock; a new registration takes effect from the next
// operation on.
std::vector<TSideFileFollower> CurrentFollowers() {
    std::lock_guard<std::mutex> g(gFollowersLock);
    return Followers();
}
}  // namespace

void RegisterSideFileFollower(TSideFileFollower Follower) {
    std::lock_guard<std::mutex> g(gFollowersLock);
    Followers().push_back(std::move(Follower));
}

bool EraseFilePlainCode(const std::string& FileName, int32_t& IOResult) {
    const auto followers = CurrentFollowers();
    // Resolved before the deletion, because afterwards there is no entry left whose real spelling
    // could be found. The work is saved when nobody listens.
    const std::string resolved = followers.empty() ? std::string() : os::ResolvePath(FileName);
    IOResult = os::DeleteFile(FileName) ? 0 : static_cast<int32_t>(os::GetLastError());
    // Followers hear only of a deletion that succeeded. The empty second path tells them that it
    // is no rename.
    if (IOResult == 0)
        for (const auto& f : followers) f(resolved, {});
    return IOResult == 0;
}

bool EraseFilePlain(const std::string& FileName) {
    int32_t io = 0;
    return EraseFilePlainCode(FileName, io);
}

// Error is set only on failure and keeps its old value on success, so the result has to be tested
// first.
bool RenameFilePlainCode(const std::string& Source, const std::string& Dest, uint32_t& Error, bool ReplaceExisting) {
    const auto followers = CurrentFollowers();
    const std::string source = followers.empty() ? std::string() : os::ResolvePath(Source);
    if (os::MoveFile(Source, Dest, ReplaceExisting)) {
        if (!followers.empty()) {
            // The source had to be resolved before the move and the target after it: each at the
            // moment when its entry exists.
            const std::string dest = os::ResolvePath(Dest);
            for (const auto& f : followers) f(source, dest);
        }
        return true;
    }
    Error = os::GetLastError();
    return false;
}

bool RenameFilePlain(const std::string& Source, const std::string& Dest, bool ReplaceExisting) {
    uint32_t e = 0;
    return RenameFilePlainCode(Source, Dest, e, ReplaceExisting);
}

namespace {
// Opens for reading and writing and returns 0 or the system's code. Too many open files gets a
// second attempt after the hook has released some; the attempt counter keeps this to one
// repetition, so a hook that frees nothing cannot cause an endless loop.
int32_t OpenWithRetryOn4(const std::string& FileName, uint32_t creation, os::FileHandle& F) {
    for (int attempt = 0;; ++attempt) {
        F = os::CreateFile(FileName, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ, creation);
        if (F != os::INVALID_HANDLE_VALUE) return 0;
        uint32_t e = os::GetLastError();
        if (e == os::ERROR_TOO_MANY_OPEN_FILES && attempt == 0 && ReleaseFileHandlesHook) {
            ReleaseFileHandlesHook();
            continue;
        }
        return static_cast<int32_t>(e);
    }
}
}  // namespace

int32_t RewriteTypedFile(const std::string& FileName, os::FileHandle& F, int32_t /*RecordSize*/) {
    return OpenWithRetryOn4(FileName, os::CREATE_ALWAYS, F);
}

int32_t RewriteTextFile(const std::string& FileName, os::FileHandle& F) {
    return OpenWithRetryOn4(FileName, os::CREATE_ALWAYS, F);
}

int32_t AppendTextFile(const std::string& FileName, os::FileHandle& F) {
    int32_t r = OpenWithRetryOn4(FileName, os::OPEN_EXISTING, F);
    // Opening leaves the position at the start, and writing there would overwrite the existing
    // text, so it is moved to the end first.
    if (r == 0) os::SetFilePointerEx(F, 0, nullptr, os::FILE_END);
    return r;
}

bool CreateEmptyFile(const std::string& FileName) {
    os::FileHandle f = os::INVALID_HANDLE_VALUE;
    if (RewriteTypedFile(FileName, f, 1) != 0) return false;
    return os::CloseHandle(f);
}

void AppendLineToFile(const std::string& FileName, const std::string& Line) {
    os::FileHandle f = os::INVALID_HANDLE_VALUE;
    // Appending needs an existing file, so the second call creates it when the first one fails.
    // When both fail, the line is dropped without a message; f is valid only beyond this point.
    if (AppendTextFile(FileName, f) != 0 && RewriteTextFile(FileName, f) != 0) return;
    std::string text = Line + "\n";
    FileWriteFully(f, text.data(), static_cast<int32_t>(text.size()));
    os::CloseHandle(f);
}

// Deletes the folder with everything in it. A path that is empty or that KillAllowed refuses
// raises EArgumentException before anything is touched. A failure during the deletion is described
// in ErrorText, and an empty ErrorText means success.
void KillWholeDirSub(const std::string& Path, std::string& ErrorText) {
    ErrorText.clear();
    if (TrimBlanks(Path).empty() || !KillAllowed(Path))
        throw EArgumentException("KillWholeDirSub s=" + Quoted(Path) + " not allowed.");
    std::string p = ResolvedDir(Path);
    // KillTree expects the separator at the end: it appends names directly and cuts off the last
    // character for the folder itself.
    if (p.back() != ':' && p.back() != '/') p += '/';
    KillTree(p, ErrorText);
}

// Works like KillWholeDirSub but leaves the folder itself in place. The same guard applies, and
// the first entry that cannot be deleted ends the run.
void KillDirContents(const std::string& Path, std::string& ErrorText) {
    ErrorText.clear();
    if (TrimBlanks(Path).empty() || !KillAllowed(Path))
        throw EArgumentException("KillDirContents aPath=" + Quoted(Path) + " not allowed.");
    std::string p = ResolvedDir(Path);
    if (IsSymlink(p)) {
        // The contents behind a link belong elsewhere: the link is not followed.
        ErrorText = p + " (" + std::to_string(os::ERROR_ACCESS_DENIED) + ")";
        return;
    }
    if (p.back() != '/') p += '/';
    os::TSearchRec r;
    for (uint32_t rc = os::FindFirst(p + "*.*", 511, r); rc == 0; rc = os::FindNext(r)) {
        if (r.Name == "." || r.Name == "..") continue;
        if ((r.Attr & os::faDirectory) && !(r.Attr & os::faSymLink)) {
            KillTree(p + r.Name + "/", ErrorText);
            if (!ErrorText.empty()) return;
        } else if (!EraseFilePlain(p + r.Name)) {
            ErrorText = p + r.Name;
            return;
        }
    }
}

bool CreateDirPlain(const std::string& Path) {
    std::string p = os::ToPosixPath(Path);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return os::CreateDirectory(p);
}

bool ForceDirPath(const std::string& Path) {
    std::string p = os::ToPosixPath(Path);
    // For "/a//b/./c" the loop creates or accepts "/a", "/a/b" and "/a/b/c" in turn. An absolute
    // path has to start with "/" here, because the empty first field is skipped and the result
    // would otherwise become relative.
    std::string built = !p.empty() && p[0] == '/' ? "/" : "";
    for (const auto& field : SplitFields(p)) {
        // "." names the folder built so far: nothing to add or create.
        if (field.empty() || field == ".") continue;
        // A drive part such as "C:" is taken over but not created, since it is no folder.
        if (field.size() >= 2 && field[1] == ':') {
            built += field;
            continue;
        }
        built = JoinPath(built, field);
        // A folder that exists, or that appears meanwhile, is taken as it is: asked by its
        // attributes, not by listing it, so a folder that may be passed but not listed counts too.
        if (DirExistsAttr(built) || CreateDirPlain(built)) continue;
        const uint32_t error = os::GetLastError();  // the creation's reason, not the second look's
        if (DirExistsAttr(built)) continue;
        os::SetLastError(error);
        return false;
    }
    return true;
}

// ================================================================= paths

std::string JoinPath(const std::string& Dir, const std::string& Name) {
    std::string r = os::ToPosixPath(Dir);
    if (!r.empty() && r.back() != '/') r += '/';
    r += os::ToPosixPath(Name);
    for (size_t pos; (pos = r.find("//", 1)) != std::string::npos;) r.erase(pos, 1);
    return r;
}

std::string AddBackslash(const std::string& Path) {
    // An empty path becomes the current folder, since a bare separator would mean the root.
    if (Path.empty()) return std::string(".") + PathDelim;
    std::string p = os::ToPosixPath(Path);
    // Patterns and drive parts are returned without a separator, as it would change what they
    // name.
    if (p.find_first_of("*?") != std::string::npos || p.back() == ':' || p.back() == '/') return p;
    return p + PathDelim;
}

// A path of a single separator stays as it is, because removing it would turn the root into an
// empty path.
std::string RemoveBackslash(const std::string& Path) {
    if (Path.size() > 1 && IsSep(Path.back())) return Path.substr(0, Path.size() - 1);
    return Path;
}

std::string ExtractDirPart(const std::string& Path) {
    auto pos = Path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : os::ToPosixPath(Path.substr(0, pos + 1));
}

// Only the last extension is removed: "d/a.tar.gz" gives "a.tar". A name whose only dot comes
// first, such as ".profile", gives an empty text.
std::string ExtractNamePart(const std::string& Path) {
    auto pos = Path.find_last_of("/\\");
    std::string name = pos == std::string::npos ? Path : Path.substr(pos + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Drops the last field and joins the rest: "/a/b" gives "/a". In "/a/b/" the last field is empty,
// so only the trailing separator goes and the result is "/a/b". A name without a separator gives
// an empty text.
std::string GetParentPath(const std::string& Path) {
    auto fields = SplitFields(Path);
    fields.pop_back();
    std::string result;
    for (const auto& f : fields) {
        result = JoinPath(result, f);
        // The empty first field of an absolute path would be lost in the joining; it is turned
        // into the root here.
        if (result.empty()) result = std::string(1, PathDelim);
    }
    if (result.size() == 2 && result[1] == ':') result += PathDelim;
    return result;
}

std::string GetLastPathPart(const std::string& Path) { return SplitFields(Path).back(); }

// Compares characters without regard to case, not whole components: "/data" is also a prefix of
// "/database/x". A Prefix that ends with a separator limits the match to entries below that
// folder. Empty arguments give false.
bool IsPathPrefix(const std::string& Prefix, const std::string& Path) {
    if (Prefix.empty() || Path.empty()) return false;
    return os::FoldCase(Path).rfind(os::FoldCase(Prefix), 0) == 0;
}

std::string ReadEnvironmentVariable(const std::string& Name) {
    auto cut = [](const std::string& s) {
        // at most 255 characters (UTF-8 sequences kept whole)
        size_t chars = 0, i = 0;
        while (i < s.size() && chars < 255) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // The lead byte tells how long the UTF-8 sequence is, so the cut never falls inside a
            // character. A sequence that is broken off at the end can move i past the text, hence
            // the limit in the return.
            i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            ++chars;
        }
        return s.substr(0, std::min(i, s.size()));
    };
    const char* v = std::getenv(cut(Name).c_str());
    // An unset variable and an empty one both give an empty text. The limit of 255 characters
    // applies to the value as well as to the name.
    return v ? cut(v) : std::string();
}

std::string NowStampText() {
    using namespace std::chrono;
    auto now = system_clock::now();
    time_t t = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    char buf[64];
    // Local time without separators. The milliseconds have at least two digits, so 7 becomes "07"
    // and 123 stays "123"; the text is 16 or 17 characters long.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// ================================================================= copies

bool CopyFilePlain(const std::string& Source, const std::string& Dest, uint32_t& Error, std::string& ErrorText) {
    if (os::CopyFile(Source, Dest, false)) {
        Error = 0;
        ErrorText.clear();
        // A copy from a drive of class 1 is made writable, in case it is marked read-only.
        if (GetDriveClass(Source) == 1) SetFileReadOnly(Dest, false);
        return true;
    }
    Error = os::GetLastError();
    ErrorText = os::SysErrorMessage(Error);
    return false;
}

bool CopyFileChecked(const std::string& Source, const std::string& Dest, bool ShowError, bool SkipIfSame) {
    if (SkipIfSame && FilePresent(Dest) && !FilesDiffer(Source, Dest)) return true;
    uint32_t err = 0;
    std::string text;
    CopyFilePlain(Source, Dest, err, text);
    if (ShowError && err != 0)
        ReportFatalError("Fehler beim Kopieren von " + Source + " nach " + Dest + " Fehlercode:" + std::to_string(err),
                         text);
    return err == 0;
}

// When the files match, Error and ErrorText are cleared as after a successful copy, so callers
// cannot tell a skipped copy from one that was made.
void CopyFileIfChanged(const std::string& Source, const std::string& Dest, uint32_t& Error, std::string& ErrorText) {
    if (!FilePresent(Dest) || FilesDiffer(Source, Dest)) {
        CopyFilePlain(Source, Dest, Error, ErrorText);
        return;
    }
    Error = 0;
    ErrorText.clear();
}

// ================================================================= drives, folders, listings

uint8_t GetDriveClass(const std::string& Path) {
    if (Path.empty()) return 0;
    auto drive = CachedDriveOf(Path);
    if (!drive) return 0;
    // Taken only after CachedDriveOf has returned, since that function locks the same mutex.
    std::lock_guard<std::mutex> lock(gDriveMutex);
    auto it = gDriveClassCache.find(drive->Root);
    if (it != gDriveClassCache.end()) return it->second;
    uint8_t c = static_cast<uint8_t>(drive->Class);
    gDriveClassCache[drive->Root] = c;
    return c;
}

// The drive list and the classes are emptied under one lock, so that no class of an old drive list
// survives beside a new one.
void ResetDriveClassCache() {
    std::lock_guard<std::mutex> lock(gDriveMutex);
    gDriveClassCache.clear();
    gDrives.reset();
}

// The path may still be missing: the nearest existing folder above it is asked. A failed question
// gives 0, the same as a full disk.
int64_t GetDiskFree64(const std::string& Path) {
    int64_t freeBytes = 0, total = 0;
    if (!os::GetDiskFreeSpace(NearestExisting(Path), freeBytes, total)) return 0;
    return std::max<int64_t>(freeBytes, 0);
}

int32_t GetDiskSize32(const std::string& Path) {
    int64_t freeBytes = 0, total = 0;
    if (!os::GetDiskFreeSpace(NearestExisting(Path), freeBytes, total)) return 0;
    // Capped, so any disk of 2 GiB or more gives 2147483647. DirPresentCode only needs to know
    // whether the value is above 0.
    return static_cast<int32_t>(std::min<int64_t>(total, 2147483647));
}

namespace {
void FileListWalk(std::vector<std::string>& list, const std::string& dir, const std::vector<std::string>& exts,
                  const std::string& mask, bool fullPath, bool recursive) {
    os::TSearchRec r;
    // The mask applies to folders as well as files. With "*.txt" a recursive walk therefore enters
    // only those subfolders whose own names match it.
    for (uint32_t rc = os::FindFirst(JoinPath(dir, mask), 255, r); rc == 0; rc = os::FindNext(r)) {
        if (r.Name == "." || r.Name == "..") continue;
        if (r.Attr & os::faDirectory) {
            // Linked folders are not entered, so a link that points upwards cannot lead to endless
            // recursion.
            if (recursive && !(r.Attr & os::faSymLink))
                FileListWalk(list, JoinPath(dir, r.Name), exts, mask, fullPath, recursive);
            continue;
        }
        if (!exts.empty()) {
            std::string ext = UpperExt(r.Name);
            if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
        }
        list.push_back(fullPath ? JoinPath(dir, r.Name) : r.Name);
    }
}
}  // namespace

std::vector<std::string> GetFileList(const std::string& Dir, const std::string& ExtensionList,
                                     const std::string& Mask, bool FullPath, bool Recursive) {
    std::vector<std::string> exts;
    if (!ExtensionList.empty()) {
        size_t start = 0;
        for (;;) {
            size_t semi = ExtensionList.find(';', start);
            // In the last round semi is npos, and substr then takes everything that is left. The
            // entries carry their dot, as in ".txt;.csv". A trailing ";" adds an empty entry,
            // which matches files without an extension.
            exts.push_back(os::FoldCase(ExtensionList.substr(start, semi - start)));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    std::vector<std::string> list;
    FileListWalk(list, Dir, exts, Mask, FullPath, Recursive);
    return list;
}

void GetSubDirList(std::vector<std::string>& List, const std::string& Dir, bool Recursive, bool FullPath) {
    os::TSearchRec r;
    for (uint32_t rc = os::FindFirst(JoinPath(Dir, "*.*"), 255, r); rc == 0; rc = os::FindNext(r)) {
        if (r.Name == "." || r.Name == ".." || !(r.Attr & os::faDirectory)) continue;
        std::string full = JoinPath(Dir, r.Name);
        // Results are added to List, which is not emptied first, and a folder comes before its
        // subfolders. A linked folder is listed but not entered.
        List.push_back(FullPath ? full : r.Name);
        if (Recursive && !(r.Attr & os::faSymLink)) GetSubDirList(List, full, Recursive, FullPath);
    }
}

// Adds up the sizes of the matching files, with Mask also deciding which subfolders are entered.
// Filter sees the bare file name without its folder, and an empty Filter lets every file count. A
// folder that cannot be listed adds 0.
int64_t GetDirSize(const std::string& Dir, const std::string& Mask, const std::function<bool(const std::string&)>& Filter) {
    int64_t total = 0;
    os::TSearchRec r;
    for (uint32_t rc = os::FindFirst(JoinPath(Dir, Mask), 255, r); rc == 0; rc = os::FindNext(r)) {
        if (r.Name == "." || r.Name == "..") continue;
        if (r.Attr & os::faDirectory) {
            if (!(r.Attr & os::faSymLink)) total += GetDirSize(JoinPath(Dir, r.Name), Mask, Filter);
        } else if (!Filter || Filter(r.Name)) {
            total += r.Size;
        }
    }
    return total;
}

namespace {

// A unit is two to the power of shift bytes.
struct TSizeUnit {
    int shift;
    const char* name;
};
// Ordered from large to small, because SizeUnitOf takes the first unit that fits. Nothing above EB
// is needed: a 64-bit signed size stays below 8 EB.
const TSizeUnit kSizeUnits[] = {{60, "EB"}, {50, "PB"}, {40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};

// The largest unit that Size reaches; shift 0 and "bytes" below 1 KB.
TSizeUnit SizeUnitOf(int64_t Size) {
    for (const auto& u : kSizeUnits)
        if (Size >= (int64_t(1) << u.shift)) return u;
    return {0, "bytes"};
}

// "#.##" of the decimal text s: no trailing zeros, the framework's decimal separator, then the unit.
std::string SizeText(std::string s, const char* unit) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    // "2.00" has become "2." by now and loses the dot here, while "1.50" is already "1.5". The
    // input must contain a decimal point, since the removal of zeros would otherwise turn "100"
    // into "1".
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "0" || s == "-0") s.clear();
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    const std::string sep = LocaleDecimalSeparator();
    auto dot = s.find('.');
    if (dot != std::string::npos && !sep.empty()) s.replace(dot, 1, sep);
    return s + " " + unit;
}

}  // namespace

std::string FormatFileSizeText(int64_t Size) {
    // Needs its own answer, because SizeText turns a zero into an empty number.
    if (Size == 0) return "0 bytes";
    const TSizeUnit u = SizeUnitOf(Size);
    char buf[64];
    // to_chars writes a dot whatever the locale, and SizeText depends on that. 1536 gives "1.50"
    // and then "1.5 KB". The unit is chosen before rounding, so 1048575 comes out as "1024 KB" and
    // not as "1 MB".
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(Size) / std::ldexp(1.0, u.shift),
                                 std::chars_format::fixed, 2);
    return SizeText(std::string(buf, r.ptr), u.name);
}

// Never shows less than the true size: 1025 bytes give "1.01 KB", where FormatFileSizeText gives
// "1 KB". Below 1024 the number of bytes is exact and needs no rounding.
std::string FormatFileSizeTextUp(int64_t Size) {
    if (Size < 1024) return FormatFileSizeText(Size);
    const TSizeUnit u = SizeUnitOf(Size);
    // Hundredths of the unit, rounded up, in exact integers (a double loses bytes at these sizes).
    const unsigned __int128 unit = static_cast<unsigned __int128>(1) << u.shift;
    // Adding unit - 1 before the division rounds up: for 1025 bytes, (102500 + 1023) / 1024 is 101
    // hundredths. The 128-bit type is needed because Size * 100 can exceed 64 bits.
    const unsigned __int128 hundredths = (static_cast<unsigned __int128>(Size) * 100 + unit - 1) / unit;
    const auto whole = static_cast<unsigned long long>(hundredths / 100);
    const auto part = static_cast<unsigned>(hundredths % 100);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu.%02u", whole, part);
    return SizeText(buf, u.name);
}

namespace {
// The length is 9223372036854775806, one below the largest signed 64-bit value. Locking and
// unlocking share the constant because the released range has to be the locked one.
constexpr uint64_t kWholeFileLength = (uint64_t(2147483647) << 32) | 4294967294u;
}

// Returns 0 on success and the system's code on failure. Skip also gives 0 without any lock, so
// the matching UnlockWholeFile has to be called with the same value of Skip.
uint32_t LockWholeFile(os::FileHandle Handle, bool Skip) {
    if (Skip) return 0;
    return os::LockFileEx(Handle, true, false, 0, kWholeFileLength) ? 0 : os::GetLastError();
}

uint32_t UnlockWholeFile(os::FileHandle Handle, bool Skip) {
    if (Skip) return 0;
    return os::UnlockFileEx(Handle, 0, kWholeFileLength) ? 0 : os::GetLastError();
}

bool AlwaysTrue() { return true; }

// ================================================================= programs

void GetExeImageType(const std::string& FileName, uint8_t& ImageType, uint16_t& Subsystem) {
    os::FileHandle h = os::CreateFile(FileName, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
    if (h == os::INVALID_HANDLE_VALUE) {
        uint32_t e = os::GetLastError();
        throw EInOutError(os::SysErrorMessage(e), static_cast<int32_t>(e));
    }
    // Closes the handle on every way out, including the exceptions below.
    struct Closer {
        os::FileHandle h;
        ~Closer() { os::CloseHandle(h); }
    } closer{h};
    auto readAt = [&](int64_t offset, void* buf, int32_t n) {
        // Each read sets its own absolute position, so the order of reads does not matter. A short
        // read counts as failure.
        return os::SetFilePointerEx(h, offset, nullptr, os::FILE_BEGIN) && FileReadFully(h, buf, n) == n;
    };
    auto le16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
    auto le32 = [](const uint8_t* p) {
        // The top byte is widened to unsigned before the shift, since a value of 128 or more moved
        // by 24 bits does not fit a signed int.
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
    };
    uint8_t dos[64];
    if (!readAt(0, dos, 64)) throw EInOutError("Read beyond end of file", 100);
    if (dos[0] != 'M' || dos[1] != 'Z') throw EInOutError("Dos signature not present");
    uint32_t headerOffset = le32(dos + 60);
    uint8_t sig[4] = {0, 0, 0, 0};
    // An offset that leads past the end of the file is no error: the signature becomes 0, and the
    // file counts as type 1, a plain DOS program.
    uint16_t signature = readAt(headerOffset, sig, 4) ? le16(sig) : 0;
    Subsystem = 0;
    if (signature == 0x454C) {  // "LE"
        ImageType = 6;
    } else if (signature == 0x454E) {  // "NE"
        uint8_t target = 0;
        if (!readAt(int64_t(headerOffset) + 54, &target, 1)) throw EInOutError("Read beyond end of file", 100);
        ImageType = target == 1 ? 8 : target == 2 ? 2 : 5;
    } else if (signature == 0x4550) {  // "PE"
        ImageType = 0;
    } else {
        ImageType = 1;
    }
    if (ImageType != 0) return;
    uint8_t fileHeader[20];
    // The file header follows the 4 signature bytes. In its flags, 0x0002 marks an executable
    // image and 0x2000 a DLL, which is reported as type 7 without reading a subsystem.
    if (!readAt(int64_t(headerOffset) + 4, fileHeader, 20)) throw EInOutError("Read beyond end of file", 100);
    uint16_t characteristics = le16(fileHeader + 18);
    if (!(characteristics & 0x0002)) throw EInOutError("File is not executable");
    if (characteristics & 0x2000) {
        ImageType = 7;
        return;
    }
    uint8_t optional[224];
    // The optional header starts at 24, after the signature of 4 bytes and the file header of 20.
    // Its subsystem field lies at offset 68.
    if (!readAt(int64_t(headerOffset) + 24, optional, 224)) throw EInOutError("Read beyond end of file", 100);
    Subsystem = le16(optional + 68);
}

// Runs the program, feeds its output to Output and OnLine while it arrives, and returns its exit
// code. A file that is missing or cannot be run here raises EInOutError; a failed start returns 1
// and leaves ProcessId unchanged, so 1 alone does not prove that the program ran.
uint32_t RunProcessCaptured(const std::string& FileName, const std::vector<std::string>& Arguments,
                            std::vector<std::string>* Output, const TRunProcessLineEvent& OnLine,
                            int& ProcessId) {
    static const char* const kRunnable[] = {"", ".SH", ".EXE", ".COM", ".BAT", ".CMD"};
    std::string ext = UpperExt(FileName);
    if (std::find(std::begin(kRunnable), std::end(kRunnable), ext) == std::end(kRunnable))
        throw EInOutError(FileName + " has invalid file extension");
    if (!FilePresent(FileName)) throw EInOutError("Could not find file " + FileName);
    // Only native programs and scripts with an interpreter line run here.
    std::string resolved = os::ResolvePath(FileName);
    // Stays zero when the file cannot be opened or is empty, which then fails both tests below.
    // The extension alone is not enough: a ".EXE" passes the first check but needs an ELF or "#!"
    // start.
    char magic[4] = {0, 0, 0, 0};
    {
        os::FileHandle h = os::CreateFile(resolved, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
        if (h != os::INVALID_HANDLE_VALUE) {
            FileReadFully(h, magic, 4);
            os::CloseHandle(h);
        }
    }
    // The literal is in two parts because the E would otherwise be read as another hex digit of
    // the escape.
    bool elf = std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    bool script = magic[0] == '#' && magic[1] == '!';
    if ((!elf && !script) || ::access(resolved.c_str(), X_OK) != 0)
        throw EInOutError("Executable image is not a supported type");

    os::TCapturedProcess proc;
    if (!os::StartCaptured(resolved, Arguments, proc)) return 1;
    ProcessId = static_cast<int>(proc.Pid);
    LineCollector lines(Output, OnLine, ProcessId);
    char buf[257];
    for (long n; (n = os::ReadCaptured(proc, buf, sizeof buf)) > 0;) lines.Feed(buf, static_cast<size_t>(n));
    uint32_t code = os::FinishCaptured(proc, 5000);
    // Hands out a last line that had no line end; without this call it would be lost.
    lines.End();
    return code;
}

void InitializeFBasics() {
    TraceUnitInitStart("FBasics");
    // Drops whatever drive data was gathered before, so the drives are listed afresh at the next
    // question.
    ResetDriveClassCache();
    TraceUnitInitEnd();
}

}  // namespace quor
