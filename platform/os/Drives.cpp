/*
 * Turns the kernel's mount table into a list of drives, each with a class, and answers which drive
 * holds a path, what class it has and how much room is left. A path is resolved first and then
 * matched against GetDrives(), which asks the installed provider or else reads the mount table
 * anew on each call. Free space and the file system name are asked of the kernel, so a replaced
 * drive list changes them only where an unknown type falls back to the list.
 */
#include "platform/os/Drives.h"

#include "platform/os/PathResolve.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace quor::os {
namespace {

std::mutex gProviderMutex;
DriveListProvider gProvider;

const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                       "ceph", "glusterfs", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2",
                                       "fuse.rclone", "lustre", "gfs2", "ocfs2"};
// Mounts of these types are left out of the list, by exact match. tmpfs is not among them, so a
// tmpfs on /dev/shm is listed as a RamDisk.
const std::set<std::string> kPseudo = {
    "proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "debugfs", "tracefs", "securityfs",
    "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs", "selinuxfs", "devtmpfs", "squashfs", "overlay_meta", "fuse.gvfsd-fuse",
    "fuse.portal", "nfsd", "ramfs_internal"};

// Octal escapes of the mount table ("\040" for a blank).
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash, else it is copied as it stands. For "\040"
        // stoi reads "040" in base 8 as 32, a blank; i += 3 and the loop's ++i then step past all
        // four characters.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The first pass finds whole disks. A partition has no entry directly under /sys/block, so the
// second pass tries the shortened name. A device found by neither, such as /dev/mapper/x, counts
// as not removable.
bool RemovableBlockDevice(const std::string& device) {
    if (device.rfind("/dev/", 0) != 0) return false;
    std::string name = device.substr(5);
    // Partitions belong to their disk: sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::ifstream in("/sys/block/" + name + "/removable");
        int v = 0;
        if (in >> v) return v == 1;
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
        // The prefix test keeps disks whose own name ends in p: sdp1 becomes sdp and stays so,
        // while mmcblk0p1 becomes mmcblk0p and then mmcblk0.
        if (!name.empty() && name.back() == 'p' && (name.rfind("mmcblk", 0) == 0 || name.rfind("nvme", 0) == 0))
            name.pop_back();
    }
    return false;
}

}  // namespace

DriveClass ClassifyMount(const std::string& device, const std::string& fsType) {
    // The file system type decides before the device does, so a disc in a drive that sysfs calls
    // removable is still CdRom.
    if (kRemote.count(fsType) || device.rfind("//", 0) == 0) return DriveClass::Remote;
    if (fsType == "iso9660" || fsType == "udf") return DriveClass::CdRom;
    if (fsType == "tmpfs" || fsType == "ramfs") return DriveClass::RamDisk;
    if (RemovableBlockDevice(device)) return DriveClass::Removable;
    return DriveClass::Fixed;
}

std::vector<TDrive> SystemDrives() {
    std::vector<TDrive> drives;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dev, mnt, type;
        if (!(ls >> dev >> mnt >> type)) continue;
        // Unescaped only after the split, as a blank in the mount point would otherwise end the
        // field early.
        mnt = Unescape(mnt);
        if (kPseudo.count(type) || mnt.rfind("/proc", 0) == 0 || mnt.rfind("/sys", 0) == 0) continue;
        if (mnt.rfind("/dev", 0) == 0 && mnt != "/dev/shm") continue;
        if (mnt.rfind("/run", 0) == 0 && mnt.rfind("/run/media", 0) != 0) continue;
        if (!seen.insert(mnt).second) {
            // A later mount on the same point hides the earlier one.
            for (auto& d : drives)
                if (d.Root == mnt) d = TDrive{mnt, ClassifyMount(dev, type), type};
            continue;
        }
        drives.push_back(TDrive{mnt, ClassifyMount(dev, type), type});
    }
    return drives;
}

std::vector<TDrive> GetDrives() {
    DriveListProvider p;
    {
        // The provider is copied under the lock and called outside it, so it may take its time or
        // call SetDriveListProvider without a deadlock.
        std::lock_guard<std::mutex> lock(gProviderMutex);
        p = gProvider;
    }
    return p ? p() : SystemDrives();
}

void SetDriveListProvider(DriveListProvider provider) {
    std::lock_guard<std::mutex> lock(gProviderMutex);
    gProvider = std::move(provider);
}

std::optional<TDrive> DriveOfPath(const std::string& path) {
    std::string p = ResolvePath(path);
    std::optional<TDrive> best;
    for (auto& d : GetDrives()) {
        std::string root = d.Root;
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        // The character after the root must be a slash, so /mnt/ab is not under /mnt/a. The root
        // "/" has no such character to test and takes every absolute path.
        bool under = root == "/" ? (!p.empty() && p[0] == '/')
                                 : (p == root || (p.rfind(root, 0) == 0 && p.size() > root.size() && p[root.size()] == '/'));
        if (under && (!best || root.size() > best->Root.size())) best = d;
    }
    return best;
}

DriveClass GetDriveTypeOfPath(const std::string& path) {
    auto d = DriveOfPath(path);
    return d ? d->Class : DriveClass::None;
}

bool GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
    struct statvfs vfs;
    freeBytes = totalBytes = 0;
    std::string p = ResolvePath(path);
    if (p.empty() || ::statvfs(p.c_str(), &vfs) != 0) return false;
    // f_bavail leaves out the blocks reserved for root, and both counts are in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes.
    freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    totalBytes = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
    return true;
}

std::string FileSystemNameOfType(unsigned long fsType) {
    switch (fsType) {
    case 0x4d44: return "FAT32";          // vfat / msdos
    case 0x5346544e: return "NTFS";       // ntfs3 / ntfs
    case 0x2011BAB0: return "exFAT";
    // ext2 and ext3 share this number, so they are reported as ext4 too.
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case 0x9660: return "CDFS";
    case 0x15013346: return "UDF";
    case 0x794c7630: return "overlay";
    default: return {};
    }
}

std::string GetFileSystemName(const std::string& path) {
    struct statfs fs;
    std::string p = ResolvePath(path);
    if (p.empty() || ::statfs(p.c_str(), &fs) != 0) return {};
    std::string name = FileSystemNameOfType(static_cast<unsigned long>(fs.f_type));
    if (!name.empty()) return name;
    // Fall back to the mount table's name.
    auto d = DriveOfPath(p);
    return d ? d->FileSystemType : std::string();
}

}  // namespace quor::os
