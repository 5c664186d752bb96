#include "platform/zip/ZipWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>
#include <utility>

#include "platform/zip/ZipCodecs.h"
#include "platform/zip/ZipFormat.h"

namespace quor::zip::detail {

namespace {

// New entries larger than this are cut into chunks deflated in parallel; each chunk after the first
// is primed with the 32 KiB before it, so the ratio stays that of one stream.
constexpr std::uint64_t kChunk = 1 << 20;
constexpr std::size_t kWindow = 32 * 1024;
constexpr std::uint64_t kZip64Threshold = 0xFF000000u;  // leaves room for deflate's overhead
constexpr std::uint64_t kWindowBytes = 64ull << 20;

// Entries are marked as made on Unix: Info-ZIP then honours the UTF-8 flag and gives plain modes.
constexpr std::uint16_t kHostUnix = 3;
std::uint32_t UnixMode(bool dir) { return (dir ? 040755u : 0100644u) << 16; }

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Job {
    std::size_t entry = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool first = false;
    bool last = false;
    // results
    bool deflated = false;  // compressed; an encrypted chunk of a large entry still waits for its cipher
    bool done = false;
    std::string error;
    std::string out;
    std::uint32_t crc = 0;
    bool stored = false;
};

struct Entry {
    const ZipItem* item = nullptr;
    std::size_t firstJob = 0;
    std::size_t jobCount = 0;
    // The cipher of a large entry runs over its chunks in order, on whichever worker holds the
    // chain; guarded by the pool's lock, the cipher itself only touched by the holder.
    std::size_t cipherNext = 0;
    bool cipherBusy = false;
    bool failed = false;
    std::unique_ptr<PkCipher> cipher;
};

class Deflater {
public:
    explicit Deflater(int level) : shortChains_(level == 6) {
        std::memset(&z_, 0, sizeof z_);
        if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ZipError(ZipError::Kind::Io, "deflateInit failed");
    }
    // Answers the size of n bytes compressed on their own (no flush marker counted).
    std::size_t Probe(const std::uint8_t* in, std::size_t n, std::string& scratch) {
        deflateReset(&z_);
        scratch.resize(deflateBound(&z_, static_cast<uLong>(n)) + 64);
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = static_cast<uInt>(n);
        z_.next_out = reinterpret_cast<Bytef*>(scratch.data());
        z_.avail_out = static_cast<uInt>(scratch.size());
        deflate(&z_, Z_FINISH);
        return scratch.size() - z_.avail_out;
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses n bytes (primed with dict) into the deflater's own buffer, which is reused from job
    // to job so that no output buffer is allocated and cleared per chunk; answers the bytes made.
    std::pair<const char*, std::size_t> Run(const std::uint8_t* dict, std::size_t dictLen, const std::uint8_t* in,
                                            std::size_t n, bool last) {
        deflateReset(&z_);
        // The normal level follows hash chains of at most 96 entries instead of 128: about a fifth
        // less time for about one per cent more output. (A reset restores the level's values.)
        if (shortChains_) deflateTune(&z_, 8, 16, 128, 96);
        if (dictLen > 0) deflateSetDictionary(&z_, dict, static_cast<uInt>(dictLen));
        Reserve(deflateBound(&z_, static_cast<uLong>(n)) + 64);
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = static_cast<uInt>(n);
        std::size_t produced = 0;
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(buf_.get() + produced);
            z_.avail_out = static_cast<uInt>(cap_ - produced);
            int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
            produced = cap_ - z_.avail_out;
            if (last ? rc == Z_STREAM_END : (rc == Z_OK && z_.avail_in == 0 && z_.avail_out > 0)) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw ZipError(ZipError::Kind::Io, "deflate failed");
            Reserve(cap_ * 2, produced);
        }
        return {buf_.get(), produced};
    }

private:
    void Reserve(std::size_t n, std::size_t keep = 0) {
        if (n <= cap_) return;
        std::unique_ptr<char[]> bigger(new char[n]);
        if (keep) std::memcpy(bigger.get(), buf_.get(), keep);
        buf_ = std::move(bigger);
        cap_ = n;
    }

    bool shortChains_;
    z_stream z_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
};

// Reads len bytes at offset of a pending item into buf; answers an error text or empty.
std::string ReadItem(const ZipItem& item, std::uint64_t offset, std::size_t len, std::uint8_t* buf) {
    if (item.State == ItemState::AddFromStream) {
        const std::string& d = *item.Data;
        if (offset + len > d.size()) return "stream shorter than expected";
        if (len) std::memcpy(buf, d.data() + offset, len);
        return {};
    }
    int fd = ::open(item.DiskPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    std::string err;
    while (done < len) {
        ssize_t k = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
        if (k < 0) {
            if (errno == EINTR) continue;
            err = std::strerror(errno);
            break;
        }
        if (k == 0) {
            err = "the file became shorter while it was packed";
            break;
        }
        done += static_cast<std::size_t>(k);
    }
    ::close(fd);
    return err;
}

// Already compressed data (pictures, archives) costs deflate much time for nothing: a few samples
// of the chunk are tried with the fastest level, and when none of them shrinks the chunk is stored.
bool LooksIncompressible(const std::uint8_t* data, std::size_t n, Deflater& probe, std::string& scratch) {
    constexpr std::size_t kSample = 8 * 1024;
    if (n < 4 * kSample) return false;
    for (std::size_t at : {std::size_t(0), n / 2 - kSample / 2, n - kSample}) {
        if (probe.Probe(data + at, kSample, scratch) * 1000 < kSample * 985) return false;
    }
    return true;
}

// Appends data as stored deflate blocks (byte aligned, like the sync-flushed chunks around them).
void PutStoredBlocks(const std::uint8_t* data, std::size_t n, bool last, std::string& out) {
    out.clear();
    out.reserve(n + (n / 65535 + 1) * 5);
    do {
        const std::size_t k = std::min<std::size_t>(n, 65535);
        const bool final = last && k == n;
        const char head[5] = {char(final ? 1 : 0), char(k & 0xFF), char(k >> 8), char(~k & 0xFF), char((~k >> 8) & 0xFF)};
        out.append(head, 5);
        out.append(reinterpret_cast<const char*>(data), k);
        data += k;
        n -= k;
    } while (n > 0);
}

struct WorkerState {
    explicit WorkerState(int level) : deflater(level), probe(1) {}
    Deflater deflater;
    Deflater probe;
    std::vector<std::uint8_t> in;
    std::string scratch;
};

void RunJob(Job& job, const Entry& entry, const WriteSettings& s, WorkerState& w) {
    const ZipItem& item = *entry.item;
    std::size_t dictLen = static_cast<std::size_t>(std::min<std::uint64_t>(job.offset, kWindow));
    w.in.resize(dictLen + static_cast<std::size_t>(job.length));
    job.error = ReadItem(item, job.offset - dictLen, w.in.size(), w.in.data());
    if (!job.error.empty()) return;
    const std::uint8_t* data = w.in.data() + dictLen;
    const std::size_t length = static_cast<std::size_t>(job.length);
    job.crc = Crc32(0, data, length);
    const bool single = entry.jobCount == 1;
    const bool incompressible = LooksIncompressible(data, length, w.probe, w.scratch);
    if (length == 0 || (single && incompressible)) {
        job.stored = true;
        job.out.assign(reinterpret_cast<const char*>(data), length);
    } else if (incompressible) {
        PutStoredBlocks(data, length, job.last, job.out);
    } else {
        const auto [packed, size] = w.deflater.Run(w.in.data(), dictLen, data, length, job.last);
        job.out.assign(packed, size);
        if (single && job.out.size() >= length) {
            job.stored = true;
            job.out.assign(reinterpret_cast<const char*>(data), length);
        }
    }
    if (single && !s.password.empty()) {
        // The whole entry is here, so the job encrypts it too; the check byte is the CRC's top byte.
        std::string head(kCryptHeader, '\0');
        RandomBytes(reinterpret_cast<std::uint8_t*>(head.data()), kCryptHeader - 1);
        head[kCryptHeader - 1] = static_cast<char>(job.crc >> 24);
        PkCipher cipher(s.password);
        job.out.insert(0, head);
        cipher.Encrypt(reinterpret_cast<std::uint8_t*>(job.out.data()), job.out.size());
    }
}

// Encrypts one chunk of a large entry with the entry's running cipher; the first chunk gets the
// encryption header, whose check byte is the DOS time's high byte (the CRC follows later in the
// data descriptor).
void EncryptChunk(Job& job, Entry& entry, const WriteSettings& s) {
    if (entry.failed || !job.error.empty()) {
        entry.failed = true;
        return;
    }
    if (job.first) {
        entry.cipher = std::make_unique<PkCipher>(s.password);
        std::string head(kCryptHeader, '\0');
        RandomBytes(reinterpret_cast<std::uint8_t*>(head.data()), kCryptHeader - 1);
        head[kCryptHeader - 1] = static_cast<char>(entry.item->DosTime >> 8);
        job.out.insert(0, head);
    }
    entry.cipher->Encrypt(reinterpret_cast<std::uint8_t*>(job.out.data()), job.out.size());
    if (job.last) entry.cipher.reset();
}

// Worker pool private to one save: workers take jobs below the window limit the writer sets.
class Pool {
public:
    Pool(std::vector<Job>& jobs, std::vector<Entry>& entries, const WriteSettings& s, unsigned threads)
        : jobs_(jobs), entries_(entries), s_(s) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    // Lets workers start jobs below limit; wakes as many workers as there are new jobs.
    void Allow(std::size_t limit) {
        std::size_t added;
        {
            std::lock_guard<std::mutex> lock(m_);
            limit = std::min(limit, jobs_.size());
            if (limit <= limit_) return;
            added = limit - std::max(limit_, next_);
            limit_ = limit;
        }
        if (added >= workers_.size()) wake_.notify_all();
        else
            for (std::size_t i = 0; i < added; ++i) wake_.notify_one();
    }
    Job& Wait(std::size_t j) {
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return jobs_[j].done; });
        return jobs_[j];
    }

private:
    void Work() {
        WorkerState state(s_.level);
        for (;;) {
            std::size_t j;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || next_ < limit_; });
                if (stop_) return;
                j = next_++;
            }
            Job& job = jobs_[j];
            Entry& entry = entries_[job.entry];
            try {
                RunJob(job, entry, s_, state);
            } catch (const std::exception& e) {
                job.error = e.what();
            }
            if (entry.jobCount > 1 && !s_.password.empty()) {
                RunCipherChain(j);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                job.deflated = job.done = true;
            }
            done_.notify_all();
        }
    }

    // Marks chunk j compressed; when it is the next one its entry's cipher waits for, this worker
    // takes the chain and encrypts every chunk that is ready, in order.
    void RunCipherChain(std::size_t j) {
        Entry& entry = entries_[jobs_[j].entry];
        std::unique_lock<std::mutex> lock(m_);
        jobs_[j].deflated = true;
        if (entry.cipherBusy || entry.firstJob + entry.cipherNext != j) return;
        entry.cipherBusy = true;
        for (;;) {
            lock.unlock();
            Job& job = jobs_[j];
            try {
                EncryptChunk(job, entry, s_);
            } catch (const std::exception& e) {
                if (job.error.empty()) job.error = e.what();
                entry.failed = true;
            }
            lock.lock();
            job.done = true;
            done_.notify_all();
            ++j;
            if (++entry.cipherNext == entry.jobCount || !jobs_[j].deflated) break;
        }
        entry.cipherBusy = false;
    }

    std::vector<Job>& jobs_;
    std::vector<Entry>& entries_;
    const WriteSettings& s_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::size_t next_ = 0;
    std::size_t limit_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

struct Central {
    ZipItem item;
    std::string name;
};

void PutLocal(Output& out, const ZipItem& it, const std::string& name, bool zip64) {
    std::string h;
    Out o{h};
    bool descriptor = (it.Flags & kFlagDescriptor) != 0;
    o.u32(kLocalSig).u16(zip64 ? 45 : std::max<std::uint16_t>(it.VersionNeeded, 20)).u16(it.Flags).u16(it.Method);
    o.u16(it.DosTime).u16(it.DosDate).u32(descriptor ? 0 : it.Crc32);
    if (zip64) o.u32(kMax32).u32(kMax32);
    else o.u32(descriptor ? 0 : std::uint32_t(it.CompressedSize)).u32(descriptor ? 0 : std::uint32_t(it.UncompressedSize));
    o.u16(static_cast<std::uint32_t>(name.size())).u16(zip64 ? 20 : 0).bytes(name);
    if (zip64) o.u16(1).u16(16).u64(descriptor ? 0 : it.UncompressedSize).u64(descriptor ? 0 : it.CompressedSize);
    out.Write(h.data(), h.size());
}

void PutDescriptor(Output& out, const ZipItem& it, bool zip64) {
    std::string h;
    Out o{h};
    o.u32(kDescriptorSig).u32(it.Crc32);
    if (zip64) o.u64(it.CompressedSize).u64(it.UncompressedSize);
    else o.u32(std::uint32_t(it.CompressedSize)).u32(std::uint32_t(it.UncompressedSize));
    out.Write(h.data(), h.size());
}

void PutCentral(std::string& cd, const Central& c) {
    const ZipItem& it = c.item;
    bool bigU = it.UncompressedSize >= kMax32, bigC = it.CompressedSize >= kMax32, bigO = it.LocalHeaderOffset >= kMax32;
    std::string extra;
    Out x{extra};
    if (bigU || bigC || bigO) {
        std::string d;
        Out dd{d};
        if (bigU) dd.u64(it.UncompressedSize);
        if (bigC) dd.u64(it.CompressedSize);
        if (bigO) dd.u64(it.LocalHeaderOffset);
        x.u16(1).u16(static_cast<std::uint32_t>(d.size())).bytes(d);
    }
    bool zip64 = !extra.empty() || it.VersionNeeded >= 45;
    std::uint16_t needed = zip64 ? 45 : std::max<std::uint16_t>(it.VersionNeeded, 20);
    Out o{cd};
    std::uint16_t madeBy = static_cast<std::uint16_t>((it.VersionMadeBy & 0xFF00) | std::max<std::uint16_t>(it.VersionMadeBy & 0xFF, needed));
    o.u32(kCentralSig).u16(madeBy).u16(needed).u16(it.Flags).u16(it.Method).u16(it.DosTime).u16(it.DosDate);
    o.u32(it.Crc32).u32(bigC ? kMax32 : std::uint32_t(it.CompressedSize)).u32(bigU ? kMax32 : std::uint32_t(it.UncompressedSize));
    o.u16(static_cast<std::uint32_t>(c.name.size())).u16(static_cast<std::uint32_t>(extra.size())).u16(0).u16(0).u16(0);
    o.u32(it.ExternalAttributes).u32(bigO ? kMax32 : std::uint32_t(it.LocalHeaderOffset)).bytes(c.name).bytes(extra);
}

}  // namespace

void WriteZip(const std::vector<ZipItem>& items, const ByteSource* source, const WriteSettings& s, Output& out) {
    std::vector<Entry> entries;
    std::vector<Job> jobs;
    std::uint64_t totalWork = 0;
    for (const ZipItem& it : items) {
        Entry e;
        e.item = &it;
        if (it.State == ItemState::InArchive) {
            totalWork += it.CompressedSize;
        } else if (!it.IsDirectory()) {
            std::uint64_t size = it.State == ItemState::AddFromStream ? it.Data->size() : it.UncompressedSize;
            std::size_t count = static_cast<std::size_t>(std::max<std::uint64_t>(1, (size + kChunk - 1) / kChunk));
            e.firstJob = jobs.size();
            e.jobCount = count;
            for (std::size_t k = 0; k < count; ++k) {
                Job j;
                j.entry = entries.size();
                j.offset = k * kChunk;
                j.length = std::min<std::uint64_t>(kChunk, size - j.offset);
                j.first = k == 0;
                j.last = k + 1 == count;
                jobs.push_back(std::move(j));
            }
            totalWork += size;
        }
        entries.push_back(std::move(e));
    }
    unsigned threads = s.threads ? s.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(jobs.size(), 1)));
    // Jobs in flight ahead of the writer: at least a few per core, and as many as hold the next
    // kWindowBytes of input, so that many small files never leave cores idle while the writer waits
    // for one large chunk. Finished jobs keep only their compressed bytes.
    const std::size_t minWindow = 4 * threads + 8;
    std::vector<std::uint64_t> jobStart(jobs.size() + 1, 0);
    for (std::size_t j = 0; j < jobs.size(); ++j) jobStart[j + 1] = jobStart[j] + jobs[j].length + 256;
    std::size_t windowEnd = 0;
    auto limitFor = [&](std::size_t from) {
        windowEnd = std::max(windowEnd, from);
        while (windowEnd < jobs.size() &&
               (windowEnd < from + minWindow || jobStart[windowEnd + 1] - jobStart[from] <= kWindowBytes))
            ++windowEnd;
        return windowEnd;
    };
    Pool pool(jobs, entries, s, jobs.empty() ? 0 : threads);

    std::uint64_t workDone = 0;
    auto progress = [&](std::uint64_t add) {
        workDone += add;
        if (s.progress) s.progress(totalWork ? static_cast<int>(workDone * 100 / totalWork) : 100);
    };
    std::vector<Central> central;
    central.reserve(entries.size());
    std::vector<char> copyBuf;

    for (const Entry& e : entries) {
        const ZipItem& src = *e.item;
        Central c{src, src.StoredName};
        ZipItem& it = c.item;
        it.State = ItemState::InArchive;
        it.Data.reset();
        it.Flags = static_cast<std::uint16_t>((it.Flags & ~kFlagUtf8) | (IsAscii(c.name) ? 0 : kFlagUtf8));
        it.LocalHeaderOffset = out.Position();
        if (src.State == ItemState::InArchive && !IsAscii(c.name) && (it.VersionMadeBy >> 8) != kHostUnix) {
            // Info-ZIP takes names of DOS-made entries as OEM text despite the UTF-8 flag.
            it.VersionMadeBy = static_cast<std::uint16_t>((kHostUnix << 8) | (it.VersionMadeBy & 0xFF));
            if ((it.ExternalAttributes >> 16) == 0) it.ExternalAttributes |= UnixMode(src.IsDirectory());
        }
        if (src.State == ItemState::InArchive) {
            bool zip64 = it.CompressedSize >= kMax32 || it.UncompressedSize >= kMax32;
            if (zip64) it.VersionNeeded = 45;
            PutLocal(out, it, c.name, zip64);
            std::uint64_t pos = src.DataOffset, left = src.CompressedSize;
            // Sized to the largest entry copied, at most 1 MiB: small archives are saved often.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(src.CompressedSize, 1 << 20));
            if (copyBuf.size() < want) copyBuf.resize(want);
            while (left > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, copyBuf.size()));
                if (!source || source->ReadAt(pos, copyBuf.data(), n) != n)
                    throw ZipError(ZipError::Kind::Format, "Zip entry \"" + src.StoredName + "\" is truncated");
                out.Write(copyBuf.data(), n);
                pos += n;
                left -= n;
                progress(n);
            }
            if (it.Flags & kFlagDescriptor) PutDescriptor(out, it, zip64);
            central.push_back(std::move(c));
            continue;
        }
        it.VersionMadeBy = (kHostUnix << 8) | 20;
        it.VersionNeeded = 20;
        it.Crc32 = 0;
        it.CompressedSize = it.UncompressedSize = 0;
        if (src.IsDirectory()) {
            it.Method = 0;
            it.Flags &= kFlagUtf8;
            it.ExternalAttributes = 0x10 | UnixMode(true);
            if (c.name.back() != '/') c.name += '/';
            PutLocal(out, it, c.name, false);
            central.push_back(std::move(c));
            continue;
        }
        it.ExternalAttributes = 0x20 | UnixMode(false);
        const bool encrypt = !s.password.empty();
        const std::uint64_t start = out.Position();
        pool.Allow(limitFor(e.firstJob));
        if (e.jobCount == 1) {
            Job& j = pool.Wait(e.firstJob);
            pool.Allow(limitFor(e.firstJob + 1));
            if (!j.error.empty()) {
                s.failure(src, j.error);
                continue;
            }
            it.Method = j.stored ? 0 : 8;
            it.Flags = static_cast<std::uint16_t>((it.Flags & kFlagUtf8) | (encrypt ? kFlagEncrypted : 0));
            it.Crc32 = j.crc;
            it.UncompressedSize = j.length;
            it.CompressedSize = j.out.size();
            PutLocal(out, it, c.name, false);
            out.Write(j.out.data(), j.out.size());
            std::string().swap(j.out);
            progress(j.length);
            central.push_back(std::move(c));
            continue;
        }
        // A large entry: its chunks arrive in order, already encrypted by the workers; sizes and CRC
        // follow in a data descriptor.
        const std::uint64_t planned = src.State == ItemState::AddFromStream ? src.Data->size() : src.UncompressedSize;
        const bool zip64 = planned >= kZip64Threshold;
        if (zip64) it.VersionNeeded = 45;
        it.Method = 8;
        it.Flags = static_cast<std::uint16_t>((it.Flags & kFlagUtf8) | kFlagDescriptor | (encrypt ? kFlagEncrypted : 0));
        bool failed = false;
        for (std::size_t k = 0; k < e.jobCount; ++k) {
            std::size_t jn = e.firstJob + k;
            Job& j = pool.Wait(jn);
            pool.Allow(limitFor(jn + 1));
            if (failed) {
                std::string().swap(j.out);
                continue;
            }
            if (!j.error.empty()) {
                failed = true;
                out.Truncate(start);
                s.failure(src, j.error);
                continue;
            }
            if (k == 0) PutLocal(out, it, c.name, zip64);
            out.Write(j.out.data(), j.out.size());
            it.Crc32 = k == 0 ? j.crc : static_cast<std::uint32_t>(crc32_combine(it.Crc32, j.crc, static_cast<z_off_t>(j.length)));
            it.CompressedSize += j.out.size();
            it.UncompressedSize += j.length;
            std::string().swap(j.out);
            progress(j.length);
        }
        if (failed) continue;
        PutDescriptor(out, it, zip64);
        central.push_back(std::move(c));
    }

    const std::uint64_t cdStart = out.Position();
    std::string cd;
    for (const Central& c : central) {
        PutCentral(cd, c);
        if (cd.size() >= (1 << 20)) {
            out.Write(cd.data(), cd.size());
            cd.clear();
        }
    }
    out.Write(cd.data(), cd.size());
    const std::uint64_t cdSize = out.Position() - cdStart;
    const std::uint64_t count = central.size();
    std::string tail;
    Out o{tail};
    const bool zip64 = count >= kMax16 || cdStart >= kMax32 || cdSize >= kMax32;
    if (zip64) {
        const std::uint64_t end64 = out.Position();
        o.u32(kEnd64Sig).u64(kEnd64Size - 12).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(cdSize).u64(cdStart);
        o.u32(kEnd64LocatorSig).u32(0).u64(end64).u32(1);
    }
    o.u32(kEndSig).u16(0).u16(0);
    o.u16(count >= kMax16 ? kMax16 : std::uint32_t(count)).u16(count >= kMax16 ? kMax16 : std::uint32_t(count));
    o.u32(cdSize >= kMax32 ? kMax32 : std::uint32_t(cdSize)).u32(cdStart >= kMax32 ? kMax32 : std::uint32_t(cdStart)).u16(0);
    out.Write(tail.data(), tail.size());
    if (s.progress) s.progress(100);
}

}  // namespace quor::zip::detail
