#pragma once
// A file layer under SQLite for the tests: it counts every step that changes a file (create,
// write, truncate, sync, delete) and, from a chosen step on, stops the process there (SIGKILL) or
// fails the write as a full disk does. Installed as SQLite's default for the span of a scope.
#include <signal.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>

namespace quor::test {

class SqliteFaultVfs {
public:
    // Counts from 0; KillAt > 0 kills the process right before step KillAt, FullFrom > 0 fails
    // every write from step FullFrom on with SQLITE_FULL.
    static inline long Steps = 0;
    static inline long KillAt = 0;
    static inline long FullFrom = 0;

    SqliteFaultVfs() {
        sqlite3_initialize();
        fBase = sqlite3_vfs_find(nullptr);
        fVfs = *fBase;
        fVfs.zName = "quor-fault";
        fVfs.szOsFile = static_cast<int>(sizeof(File)) + fBase->szOsFile;
        fVfs.pAppData = fBase;
        fVfs.xOpen = Open;
        fVfs.xDelete = Delete;
        Steps = 0;
        sqlite3_vfs_register(&fVfs, 1);
    }
    ~SqliteFaultVfs() {
        sqlite3_vfs_unregister(&fVfs);
        sqlite3_vfs_register(fBase, 1);
        KillAt = FullFrom = 0;
    }
    SqliteFaultVfs(const SqliteFaultVfs&) = delete;
    SqliteFaultVfs& operator=(const SqliteFaultVfs&) = delete;

    // One step that changes a file; false when it is to fail as a full disk.
    static bool Step() {
        ++Steps;
        if (KillAt > 0 && Steps == KillAt) ::raise(SIGKILL);
        return !(FullFrom > 0 && Steps >= FullFrom);
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_vfs* Base(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        if (flags & SQLITE_OPEN_CREATE) Step();
        int rc = Base(v)->xOpen(Base(v), name, file->real, flags, outFlags);
        file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
        return rc;
    }
    static int Delete(sqlite3_vfs* v, const char* name, int sync) {
        Step();
        return Base(v)->xDelete(Base(v), name, sync);
    }
    static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), p, n, o); }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        if (!Step()) return SQLITE_FULL;
        return Real(f)->pMethods->xWrite(Real(f), p, n, o);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 s) {
        if (!Step()) return SQLITE_FULL;
        return Real(f)->pMethods->xTruncate(Real(f), s);
    }
    static int Sync(sqlite3_file* f, int flags) {
        Step();
        return Real(f)->pMethods->xSync(Real(f), flags);
    }
    static int Size(sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); }
    static int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
    static int CheckReserved(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
    static int Control(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int Characteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

    // Version 1: no shared memory and no mapped pages, which a log with a rollback journal never uses.
    static inline const sqlite3_io_methods kMethods = {1,     Close,      Read,          Write,   Truncate,
                                                       Sync,  Size,       Lock,          Unlock,  CheckReserved,
                                                       Control, SectorSize, Characteristics, nullptr, nullptr,
                                                       nullptr, nullptr,  nullptr,       nullptr};
    sqlite3_vfs* fBase = nullptr;
    sqlite3_vfs fVfs{};
};

}  // namespace quor::test
