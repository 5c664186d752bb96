/*
 * Decodes the content of one zip entry and supplies the CRC, random bytes and traditional cipher
 * that encryption needs. MakeDecoder picks a Decoder by method number and hands it the Reader; the
 * decoder then pulls compressed bytes on demand while Read fills the caller's buffer, and 0 for a
 * non-empty buffer marks the end. The deflate, bzip2 and LZMA decoders share one input buffering
 * scheme, while WavPack pulls its input through stream callbacks and queues its output. Decoders
 * only run forward, and damage they notice is thrown as a ZipError that names the entry.
 */
#include "platform/zip/ZipCodecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <sys/random.h>
#include <wavpack/wavpack.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quor::zip::detail {

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;

// Entry i is the remainder of byte i under the reflected CRC-32 polynomial, reached in eight shift
// steps. For i = 128 seven steps merely shift it down to 1 and the eighth yields 0xEDB88320. The
// static is built on first use under C++'s own guard, so several worker threads may call this at
// once.
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

[[noreturn]] void Corrupt(const std::string& item, const std::string& what) {
    throw ZipError(ZipError::Kind::Format, "Corrupt data in zip entry \"" + item + "\": " + what);
}

// Hands reads straight to the Reader, so a short count from it reaches the caller unchanged.
class StoredDecoder : public Decoder {
public:
    explicit StoredDecoder(Reader in) : in_(std::move(in)) {}
    std::size_t Read(std::uint8_t* out, std::size_t n) override { return in_(out, n); }

private:
    Reader in_;
};

// Common buffering of compressed input for the stream decoders.
class BufferedDecoder : public Decoder {
protected:
    BufferedDecoder(Reader in, std::string item) : in_(std::move(in)), item_(std::move(item)), buf_(kInputChunk) {}
    // Refills the input buffer when empty; answers false at the end of the input.
    bool Fill() {
        // Unread bytes stay in place: a codec that stopped because its output was full finds the
        // rest here on the next Read.
        if (avail_ > 0) return true;
        if (eof_) return false;
        avail_ = in_(buf_.data(), buf_.size());
        next_ = buf_.data();
        // The end is remembered, so the Reader is not called again once it has answered 0.
        if (avail_ == 0) eof_ = true;
        return avail_ > 0;
    }
    Reader in_;
    std::string item_;
    std::vector<std::uint8_t> buf_;
    // next_ and avail_ delimit the unread part of buf_; whoever consumes input must move both by
    // the same amount.
    std::uint8_t* next_ = nullptr;
    std::size_t avail_ = 0;
    bool eof_ = false;
    // Set when a codec reports its end marker; later reads answer 0 even if input bytes are left
    // over.
    bool done_ = false;
};

class InflateDecoder : public BufferedDecoder {
public:
    InflateDecoder(Reader in, std::string item) : BufferedDecoder(std::move(in), std::move(item)) {
        std::memset(&z_, 0, sizeof z_);
        // Negative window bits select raw deflate, because zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw ZipError(ZipError::Kind::Io, "inflateInit failed");
    }
    ~InflateDecoder() override { inflateEnd(&z_); }
    std::size_t Read(std::uint8_t* out, std::size_t n) override {
        if (done_) return 0;
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        while (z_.avail_out > 0) {
            if (!Fill()) Corrupt(item_, "deflate stream ends early");
            z_.next_in = next_;
            z_.avail_in = static_cast<uInt>(avail_);
            int rc = inflate(&z_, Z_NO_FLUSH);
            // zlib lowers avail_in by what it took: with 65536 bytes offered and 1000 left, 64536
            // were used and next_ moves past them.
            std::size_t used = avail_ - z_.avail_in;
            next_ += used;
            avail_ -= used;
            if (rc == Z_STREAM_END) { done_ = true; break; }
            if (rc != Z_OK && rc != Z_BUF_ERROR) Corrupt(item_, z_.msg ? z_.msg : "bad deflate data");
            // Z_BUF_ERROR only means that no progress was possible. With input still waiting and
            // none of it taken, another round would be the same, so the loop would never end.
            if (rc == Z_BUF_ERROR && used == 0 && avail_ > 0) Corrupt(item_, "deflate stream stalls");
        }
        return n - z_.avail_out;
    }

private:
    z_stream z_;
};

class BZip2Decoder : public BufferedDecoder {
public:
    BZip2Decoder(Reader in, std::string item) : BufferedDecoder(std::move(in), std::move(item)) {
        std::memset(&bz_, 0, sizeof bz_);
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw ZipError(ZipError::Kind::Io, "bzip2 init failed");
    }
    ~BZip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }
    std::size_t Read(std::uint8_t* out, std::size_t n) override {
        if (done_) return 0;
        // avail_out is an unsigned int, so one call makes at most 1 GiB. Clamping n itself keeps
        // the difference returned below correct.
        n = std::min<std::size_t>(n, 1u << 30);
        bz_.next_out = reinterpret_cast<char*>(out);
        bz_.avail_out = static_cast<unsigned>(n);
        while (bz_.avail_out > 0) {
            // The end-of-stream marker follows the last block, so running out of input before
            // BZ_STREAM_END means that the entry was cut short.
            if (!Fill()) Corrupt(item_, "bzip2 stream ends early");
            bz_.next_in = reinterpret_cast<char*>(next_);
            bz_.avail_in = static_cast<unsigned>(avail_);
            int rc = BZ2_bzDecompress(&bz_);
            std::size_t used = avail_ - bz_.avail_in;
            next_ += used;
            avail_ -= used;
            if (rc == BZ_STREAM_END) { done_ = true; break; }
            if (rc != BZ_OK) Corrupt(item_, "bad bzip2 data");
        }
        return n - bz_.avail_out;
    }

private:
    bz_stream bz_;
};

// Zip's LZMA: 2 bytes version, 2 bytes property size, the properties, then a raw LZMA1 stream.
class LzmaDecoder : public BufferedDecoder {
public:
    LzmaDecoder(Reader in, std::string item, std::uint64_t expected)
        : BufferedDecoder(std::move(in), std::move(item)), remaining_(expected) {
        std::uint8_t head[4];
        ReadExact(head, 4);
        // Little-endian, so the bytes 05 00 give 5, the fixed size of LZMA1 properties. The
        // version in the first two bytes is not examined.
        std::size_t propSize = head[2] | (head[3] << 8);
        if (propSize != 5) Corrupt(item_, "unexpected LZMA properties");
        std::uint8_t props[5];
        ReadExact(props, 5);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK) Corrupt(item_, "bad LZMA properties");
        auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
        // The size comes from the entry and decides how much memory the decoder takes, hence the 1
        // GiB limit before it is set up. liblzma allocated the options with malloc, so they must
        // be freed before Corrupt throws.
        if (opt->dict_size > (1u << 30)) {
            free(opt);
            Corrupt(item_, "LZMA dictionary too large");
        }
        lzma_ret rc = lzma_raw_decoder(&s_, filters);
        // Freed ahead of the rc check, so that success and failure both release the options.
        free(filters[0].options);
        if (rc != LZMA_OK) throw ZipError(ZipError::Kind::Io, "LZMA decoder init failed");
    }
    ~LzmaDecoder() override { lzma_end(&s_); }
    std::size_t Read(std::uint8_t* out, std::size_t n) override {
        if (done_ || remaining_ == 0) return 0;
        // A raw LZMA1 stream may lack an end marker, so the declared size is what stops decoding.
        // With 10 bytes remaining and n = 4096, only 10 are asked for.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
        s_.next_out = out;
        s_.avail_out = n;
        while (s_.avail_out > 0) {
            bool more = Fill();
            s_.next_in = next_;
            s_.avail_in = avail_;
            // Running out of input is not yet an error, as the decoder may still hold output.
            // liblzma wants LZMA_FINISH repeated once it was given; the remembered end of input in
            // Fill ensures that.
            lzma_ret rc = lzma_code(&s_, more ? LZMA_RUN : LZMA_FINISH);
            std::size_t used = avail_ - s_.avail_in;
            next_ += used;
            avail_ -= used;
            if (rc == LZMA_STREAM_END) { done_ = true; break; }
            if (rc != LZMA_OK) Corrupt(item_, "bad LZMA data");
            // With no input left and room still in the output, the decoder is waiting for bytes
            // that will not come.
            if (!more && used == 0 && s_.avail_out > 0) Corrupt(item_, "LZMA stream ends early");
        }
        std::size_t got = n - s_.avail_out;
        remaining_ -= got;
        return got;
    }

private:
    // Copies across refills, since the Reader may deliver the header in pieces. Bytes after the
    // header stay buffered as the start of the LZMA stream.
    void ReadExact(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            if (!Fill()) Corrupt(item_, "LZMA header ends early");
            std::size_t k = std::min(n, avail_);
            std::memcpy(p, next_, k);
            p += k; n -= k; next_ += k; avail_ -= k;
        }
    }
    lzma_stream s_ = LZMA_STREAM_INIT;
    std::uint64_t remaining_;
};

// WavPack entry: the data is a WavPack stream whose decoded samples, framed by the stored wrapper
// (the original RIFF header and trailer), give the original file.
class WavPackDecoder : public Decoder {
public:
    WavPackDecoder(Reader in, std::string item) : in_(std::move(in)), item_(std::move(item)) {
        std::memset(&io_, 0, sizeof io_);
        io_.read_bytes = &ReadBytes;
        io_.get_pos = &GetPos;
        // The Reader only goes forward, so both seek callbacks fail and can_seek answers 0;
        // WavPack then treats the input as a plain stream.
        io_.set_pos_abs = [](void*, int64_t) { return -1; };
        io_.set_pos_rel = [](void*, int64_t, int) { return -1; };
        io_.push_back_byte = &PushBack;
        io_.get_length = [](void*) -> int64_t { return 0; };
        io_.can_seek = [](void*) { return 0; };
        char error[128] = {};
        wpc_ = WavpackOpenFileInputEx64(&io_, this, nullptr, error, OPEN_WRAPPER, 0);
        if (!wpc_) Corrupt(item_, std::string("bad WavPack data: ") + error);
        channels_ = WavpackGetNumChannels(wpc_);
        bytes_ = WavpackGetBytesPerSample(wpc_);
        // These limits bound the buffers in Decode: 4096 frames of 256 channels at 4 bytes make 4
        // MiB.
        if (channels_ <= 0 || channels_ > 256 || bytes_ < 1 || bytes_ > 4) Corrupt(item_, "unsupported WavPack format");
        // Decode writes little-endian PCM bytes, which would not reproduce files of these kinds.
        if (WavpackGetQualifyMode(wpc_) & (QMODE_BIG_ENDIAN | QMODE_DSD_AUDIO))
            throw ZipError(ZipError::Kind::Unsupported, "Unsupported WavPack format in \"" + item_ + "\"");
        // Queues the original header first, so that it precedes the samples.
        TakeWrapper();
    }
    ~WavPackDecoder() override { if (wpc_) WavpackCloseFile(wpc_); }
    std::size_t Read(std::uint8_t* out, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            // Queued bytes are drained before finished_ is tested; otherwise the trailer queued by
            // the last Decode would be lost.
            if (pos_ < pending_.size()) {
                std::size_t k = std::min(n - done, pending_.size() - pos_);
                std::memcpy(out + done, pending_.data() + pos_, k);
                pos_ += k; done += k;
                continue;
            }
            if (finished_) break;
            Decode();
        }
        return done;
    }

private:
    void TakeWrapper() {
        std::uint32_t k = WavpackGetWrapperBytes(wpc_);
        if (k > 0) {
            const std::uint8_t* p = WavpackGetWrapperData(wpc_);
            pending_.insert(pending_.end(), p, p + k);
            // Releasing the header here means that the later call at the end picks up only the
            // trailer.
            WavpackFreeWrapper(wpc_);
        }
    }
    void Decode() {
        // Read calls this only when the queue is drained, so clearing it drops nothing.
        pending_.clear();
        pos_ = 0;
        constexpr std::uint32_t kFrames = 4096;
        samples_.resize(std::size_t(kFrames) * channels_);
        std::uint32_t got = WavpackUnpackSamples(wpc_, samples_.data(), kFrames);
        // Zero frames means either the end or damage; the error count tells them apart before the
        // trailer is queued.
        if (got == 0) {
            if (WavpackGetNumErrors(wpc_) > 0) Corrupt(item_, "WavPack block errors");
            finished_ = true;
            TakeWrapper();  // the trailer arrives with the last block
            return;
        }
        if (WavpackGetNumErrors(wpc_) > 0) Corrupt(item_, "WavPack block errors");
        std::size_t count = std::size_t(got) * channels_;
        pending_.resize(count * bytes_);
        std::uint8_t* p = pending_.data();
        bool isFloat = (WavpackGetMode(wpc_) & MODE_FLOAT) != 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned arithmetic makes the wraparound and shifts well defined. A 16-bit sample of
            // -2 becomes the bytes FE FF; an 8-bit sample of -128 becomes 0 after adding 128.
            std::uint32_t v = static_cast<std::uint32_t>(samples_[i]);
            if (bytes_ == 1 && !isFloat) v += 128;  // WAV stores 8-bit samples unsigned
            for (int b = 0; b < bytes_; ++b) *p++ = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    // Delivers a pushed-back byte first, then loops because the Reader may return less than asked.
    // A result below count therefore means the end of the input.
    static int32_t ReadBytes(void* id, void* data, int32_t count) {
        auto* self = static_cast<WavPackDecoder*>(id);
        auto* out = static_cast<std::uint8_t*>(data);
        int32_t done = 0;
        if (count > 0 && self->pushed_ >= 0) {
            out[done++] = static_cast<std::uint8_t>(self->pushed_);
            self->pushed_ = -1;
        }
        while (done < count) {
            std::size_t k = self->in_(out + done, static_cast<std::size_t>(count - done));
            if (k == 0) break;
            done += static_cast<int32_t>(k);
        }
        self->read_ += done;
        return done;
    }
    static int64_t GetPos(void* id) { return static_cast<WavPackDecoder*>(id)->read_; }
    // Holds a single byte, with -1 for none, and refuses a second. The position steps back so that
    // GetPos agrees with what is read next.
    static int PushBack(void* id, int c) {
        auto* self = static_cast<WavPackDecoder*>(id);
        if (self->pushed_ >= 0) return EOF;
        self->pushed_ = c;
        self->read_--;
        return c;
    }

    Reader in_;
    std::string item_;
    WavpackStreamReader64 io_;
    WavpackContext* wpc_ = nullptr;
    int channels_ = 0;
    int bytes_ = 0;
    int pushed_ = -1;
    int64_t read_ = 0;
    bool finished_ = false;
    std::vector<int32_t> samples_;
    std::vector<std::uint8_t> pending_;
    std::size_t pos_ = 0;
};

}  // namespace

// Continues from crc, so data can be fed in pieces starting from 0. zlib's length is a uInt, so
// big buffers go in slices of at most 1 GiB: 2.5 GiB takes three calls.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t n) {
    const auto* p = static_cast<const Bytef*>(data);
    while (n > 0) {
        uInt k = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, p, k));
        p += k;
        n -= k;
    }
    return crc;
}

// Starts from the format's fixed keys and mixes in the password byte by byte. The keys then run on
// through the data, so each entry needs a fresh cipher and its bytes in order, encryption header
// first.
PkCipher::PkCipher(const std::string& password) : k0_(305419896u), k1_(591751049u), k2_(878082192u) {
    for (unsigned char c : password) Update(c);
}

// The order matters: k1_ takes the new k0_, and k2_ the new k1_. Encrypt and Decrypt repeat these
// steps inline, so all three must change together.
void PkCipher::Update(std::uint8_t c) {
    const auto& t = CrcTable();
    k0_ = t[(k0_ ^ c) & 0xFF] ^ (k0_ >> 8);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = t[(k2_ ^ (k1_ >> 24)) & 0xFF] ^ (k2_ >> 8);
}

// The loops keep the keys in locals: stores through the byte pointer could otherwise alias them
// and force a reload per byte.
void PkCipher::Encrypt(std::uint8_t* data, std::size_t n) {
    const std::uint32_t* t = CrcTable().data();
    std::uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (std::size_t i = 0; i < n; ++i) {
        // The key byte depends only on k2. For k2 = 0x34567890, s is 0x7892, s * (s ^ 1) is
        // 952740822 and the byte is 0xAB. The 16-bit mask keeps the product within 32 bits.
        const std::uint32_t s = (k2 | 2) & 0xFFFF;
        const std::uint8_t plain = data[i];
        data[i] = static_cast<std::uint8_t>(plain ^ ((s * (s ^ 1)) >> 8));
        k0 = t[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    k0_ = k0;
    k1_ = k1;
    k2_ = k2;
}

void PkCipher::Decrypt(std::uint8_t* data, std::size_t n) {
    const std::uint32_t* t = CrcTable().data();
    std::uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t s = (k2 | 2) & 0xFFFF;
        // The keys advance on plaintext in both directions, so the byte is recovered before the
        // update; using the encrypted byte would spoil all that follows.
        const std::uint8_t plain = static_cast<std::uint8_t>(data[i] ^ ((s * (s ^ 1)) >> 8));
        data[i] = plain;
        k0 = t[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    k0_ = k0;
    k1_ = k1;
    k2_ = k2;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on until n are filled, and throws
// rather than return a partly filled buffer.
void RandomBytes(std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        ssize_t k = getrandom(data, n, 0);
        if (k <= 0) throw ZipError(ZipError::Kind::Io, "no random bytes available");
        data += k;
        n -= static_cast<std::size_t>(k);
    }
}

// The LZMA and WavPack constructors already read from input, so damaged data can throw here,
// before the first Read. Only LZMA needs expected.
std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint16_t /*flags*/, Reader input,
                                     std::uint64_t expected, const std::string& itemName) {
    switch (method) {
    case 0: return std::make_unique<StoredDecoder>(std::move(input));
    case 8: return std::make_unique<InflateDecoder>(std::move(input), itemName);
    case 12: return std::make_unique<BZip2Decoder>(std::move(input), itemName);
    case 14: return std::make_unique<LzmaDecoder>(std::move(input), itemName, expected);
    case 97: return std::make_unique<WavPackDecoder>(std::move(input), itemName);
    default:
        throw ZipError(ZipError::Kind::Unsupported, "Unsupported compression method " + std::to_string(method) +
                                                        " in zip entry \"" + itemName + "\"");
    }
}

}  // namespace quor::zip::detail
