// The everyday spellings of a create a maintainer writes; the check names each line.
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libxml/xmlwriter.h>

// Keeps O_CREAT out of sight at the calls that use these flags.
#define NEW_FILE_FLAGS (O_RDWR | O_CREAT | O_TRUNC)
// Hides the open call as well as its flags from the place of use.
#define OPEN_FOR_LOG(name) ::open(name, NEW_FILE_FLAGS, 0644)
namespace stdfs = std::filesystem;

void Everyday(const QString& name, const std::string& path, const char* mode, int dir) {
    QFile plain(name);
    // WriteOnly alone makes a missing file and empties an existing one.
    plain.open(QFile::WriteOnly);
    QFile truncated(name);
    truncated.open(QIODeviceBase::WriteOnly | QIODeviceBase::Truncate);
    QFile both(name);
    // ReadWrite also makes a missing file, but keeps existing content.
    both.open(QFile::ReadWrite);
    QDir d;
    d.mkdir("sub");
    QFile e(name);
    e.copy(name + ".copy");
    // The mode is known only at run time, so this may create or merely read.
    FILE* f = fopen(path.c_str(), mode);
    int fd = ::open(path.c_str(), NEW_FILE_FLAGS, 0644);
    int logFd = OPEN_FOR_LOG(path.c_str());
    std::filebuf buffer;
    buffer.open(path, std::ios::out | std::ios::binary);
    QTemporaryDir scratch;
    QLockFile lock(name + ".lock");
    stdfs::copy(path, path + ".copy");
    // O_TMPFILE makes a file without a name in the folder; linkat then names it, with
    // AT_EMPTY_PATH making it act on the descriptor itself.
    int anonymous = ::open(".", O_TMPFILE | O_WRONLY, 0600);
    linkat(anonymous, "", dir, "named", AT_EMPTY_PATH);
    symlink(path.c_str(), "pointer");
    link(path.c_str(), "second");
    xmlTextWriterPtr writer = xmlNewTextWriterFilename(path.c_str(), 0);
}

// Reads, and names that only look like a road.
void Reads(const QString& name, const std::string& path, QDir& folder) {
    QFile in(name);
    in.open(QIODevice::ReadOnly);
    FILE* r = fopen(path.c_str(), "rb");
    std::filebuf buffer;
    // With in alone, a missing file makes the open fail.
    buffer.open(path, std::ios::in);
    bool linked = folder.exists("sub");
    std::string copyName = stdfs::path(path).filename().string();
    int readOnly = ::open(path.c_str(), O_RDONLY);
    std::string symlinkTarget, mode;
}
