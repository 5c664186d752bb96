#pragma once
// The record a change across several files leaves beside them before its first write (an entry
// deletion, a price-variant change): an 8-byte kind, then fields (numbers 4-byte little-endian,
// texts with their length before them), then an 8-byte checksum of all that, so that a record
// cut short or damaged is told from a whole one. The record is made through os::WriteChangeRecord
// and held by an OFD write lock while its change runs.
#include <cstdint>
#include <string>
#include <string_view>

namespace quor::summedrecord {

class TWriter {
public:
    // kind: exactly 8 characters.
    explicit TWriter(std::string_view kind) : fOut(kind.substr(0, 8)) {}
    void Number(uint32_t v);
    void Text(const std::string& t);
    // The record's bytes, its checksum added.
    std::string Finish() const;

private:
    std::string fOut;
};

class TReader {
public:
    // False for anything but a whole record of this kind (empty, cut short, damaged).
    bool Open(const std::string& in, std::string_view kind);
    bool Number(uint32_t& v);
    bool Text(std::string& t);
    // Every field read.
    bool AtEnd() const { return fAt == fBody; }

private:
    const std::string* fIn = nullptr;
    std::size_t fBody = 0;
    std::size_t fAt = 0;
};

// The last part of a path (after '/' or '\').
std::string NameOf(const std::string& path);
// Flushes the folder of a path (a record's name made or removed).
void SyncFolderOf(const std::string& path);
// An OFD write lock over the whole record, not waited for: false while another open holds it.
bool LockRecord(int fd);
// Whether the name still leads to the open record.
bool NameLeadsTo(const std::string& name, int fd);
// The whole content of the open record (size bytes at the most).
std::string ReadRecord(int fd, std::size_t size);
// Writes bytes as the record `name` of the file open as guardedFd, locked from before the record
// has its name (so that no open takes it for an ended one); `held` is then an open of it that
// keeps the lock. False with the last error set, and nothing held.
bool WriteHeldRecord(const std::string& name, int guardedFd, const std::string& bytes, int& held);

// A descriptor closed at the end of its scope.
struct TFd {
    int fd = -1;
    TFd() = default;
    explicit TFd(int f) : fd(f) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd();
};

}  // namespace quor::summedrecord
