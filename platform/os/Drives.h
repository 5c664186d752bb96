#pragma once
// Drives on Linux: the roots of mounted file systems with a drive class taken from the mount
// table and /sys/block/*/removable. The list can be replaced, so that tests use temporary trees.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor::os {

// Values as the file layer's drive classes.
enum class DriveClass : uint8_t {
    None = 0,
    CdRom = 1,
    Remote = 2,
    RemovableAB = 3,
    Fixed = 4,
    Removable = 5,
    RamDisk = 6,
};

struct TDrive {
    std::string Root;            // mount point, "/" first
    DriveClass Class = DriveClass::None;
    std::string FileSystemType;  // as the mount table names it ("ext4", "vfat", "nfs4" …)
};

using DriveListProvider = std::function<std::vector<TDrive>()>;

// The drives of the system: real file systems only (no proc, sysfs, cgroup …).
std::vector<TDrive> SystemDrives();
// The current list (the replacement when one is set, else SystemDrives()).
std::vector<TDrive> GetDrives();
// An empty provider restores the system list.
void SetDriveListProvider(DriveListProvider provider);

// The drive whose root is the longest prefix of path (resolved first).
std::optional<TDrive> DriveOfPath(const std::string& path);
// Class of the drive that holds path; None when no drive holds it.
DriveClass GetDriveTypeOfPath(const std::string& path);

// Free and total bytes of the file system that holds path (statvfs); false on failure.
bool GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes);
// The file system's name as Windows would report it ("FAT32", "NTFS", "exFAT", else the Linux
// type name such as "ext4"); empty on failure.
std::string GetFileSystemName(const std::string& path);

// The Windows-style name of a statfs file-system type; empty when unknown.
std::string FileSystemNameOfType(unsigned long fsType);

// Classification of one mount-table line, exposed for tests.
DriveClass ClassifyMount(const std::string& device, const std::string& fsType);

}  // namespace quor::os
