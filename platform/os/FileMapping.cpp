/*
 * Builds Windows-style file mappings on mmap. A mapping object records only a descriptor, a size
 * and whether writing is allowed, and each view is a shared mmap made from that record. The length
 * munmap needs is kept in a process-wide table keyed by view address and guarded by one mutex, so
 * a view can be released by its address alone, even after its mapping object is gone.
 */
#include "platform/os/FileMapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/os/WinError.h"

namespace quor::os {

struct TFileMappingObject {
    // Borrowed: CloseFileMapping deletes the object but leaves this descriptor open.
    FileHandle File;
    int64_t Size;
    bool Writable;
};

namespace {

std::mutex gViewsLock;
std::map<void*, std::size_t>& Views() {
    static std::map<void*, std::size_t> views;
    return views;
}

}  // namespace

uint32_t AllocationGranularity() { return 65536; }

MappingHandle CreateFileMapping(FileHandle File, uint32_t Protect, int64_t Size) {
    struct stat st;
    if (File < 0 || ::fstat(File, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (Size <= 0) Size = static_cast<int64_t>(st.st_size);
    if (Size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return new TFileMappingObject{File, Size, (Protect & PAGE_READWRITE) != 0};
}

bool CloseFileMapping(MappingHandle Mapping) {
    if (!Mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete Mapping;
    return true;
}

void* MapViewOfFile(MappingHandle Mapping, uint32_t Access, int64_t Offset, std::size_t Length) {
    if (!Mapping || Offset < 0 || Offset % AllocationGranularity() != 0 || Offset >= Mapping->Size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool write = (Access & FILE_MAP_WRITE) != 0;
    if (write && !Mapping->Writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The check above leaves at least one byte behind Offset. With Size 100000 and Offset 65536, a
    // Length of 0 becomes 34464, and anything longer is refused below.
    if (Length == 0) Length = static_cast<std::size_t>(Mapping->Size - Offset);
    if (static_cast<int64_t>(Length) > Mapping->Size - Offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int prot = PROT_READ | (write ? PROT_WRITE : 0);
    void* p = ::mmap(nullptr, Length, prot, MAP_SHARED, Mapping->File, static_cast<off_t>(Offset));
    if (p == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> g(gViewsLock);
    Views()[p] = Length;
    return p;
}

bool UnmapViewOfFile(void* View) {
    std::size_t len;
    {
        std::lock_guard<std::mutex> g(gViewsLock);
        auto it = Views().find(View);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        len = it->second;
        // Erased before munmap: once the pages are gone another thread may be given the same
        // address, and a later erase would drop that thread's new entry.
        Views().erase(it);
    }
    if (::munmap(View, len) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace quor::os
