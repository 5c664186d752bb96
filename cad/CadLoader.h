#pragma once
// The drawing loader: reads entities one at a time (header, extended record and everything that
// hangs off it) from a file object, a pak entry, a read callback or a stream, in every record
// version 0 to 5, packed or plain. Also the lookup of named XDATA values of block references.
//
// Hostile input: counts are checked against the remaining input before anything is allocated
// (where the source knows its size; otherwise lists grow as bytes actually arrive), negative
// counts are refused, nested XDATA entities are capped at cMaxXDataDepth, and a version the
// loader does not know is a failed read ("unreadable drawing"). A failed read frees what it
// attached to the record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cad/CAD.Definitions.h"

namespace quor {

namespace os {
class TStream;
}
class tFileInterface;
class tPakFileReader;

// Where the loader's bytes come from.
class tCadByteSource {
public:
    virtual ~tCadByteSource() = default;
    // Exactly count bytes (at most 65000); false when the source failed or ended.
    virtual bool Read(void* buffer, int32_t count) = 0;
    // Bytes left; -1 when the source does not know.
    virtual int64_t Remaining() const { return -1; }
    // True when no byte is left (a source that cannot tell answers false).
    virtual bool AtEnd() const { return false; }
};

class tCadLoader {
public:
    enum SourceKind : uint8_t { skNone = 0, skPak = 2, skCallback = 3, skFile = 4, skStream = 5 };
    using tReadCallback = std::function<bool(void* buffer, int32_t count)>;

    tCadLoader(int64_t version, bool packed);  // Init
    void SetSourceFile(tFileInterface* file);
    // A pak entry (CadLoader.Pak.cpp, which brings in the pak reader). A short entry is a failed read.
    void SetSourcePak(tPakFileReader* reader);
    void SetSourceCallback(tReadCallback read);
    void SetSourceStream(os::TStream* stream);
    void SetVersion(int64_t version, bool packed);
    void SetSourceOf(SourceKind kind, std::unique_ptr<tCadByteSource> source);

    // Fills count bytes, in pieces of at most 65000; false when the source failed or ended.
    bool ReadBytes(void* buffer, int64_t count);
    bool GetNormEnt(tCadRealEnt& h);
    // Slots gets the stored pointer slots (counts and presence flags).
    bool GetExtraEnt(tCadExtraEnt& e, tCadExtraSlots& slots);
    bool ReadTextPages(tCadExtraEnt& e);

    // Bytes left in the source; -1 when the source does not know.
    int64_t Remaining() const;
    // True when the source has no more bytes (a source that cannot tell answers false).
    bool AtEnd() const;
    // False (with a reason) when count elements of elemSize bytes cannot be in the input.
    bool CountFits(int64_t count, int64_t elemSize);
    bool VersionKnown() const { return fVersion >= 0 && fVersion <= 5; }
    int64_t Version() const { return fVersion; }
    bool Packed() const { return fPacked; }
    SourceKind Kind() const { return fKind; }
    tFileInterface* File() const { return fFile; }
    const std::string& LastError() const { return fLastError; }
    void Fail(const std::string& reason);

    // XDATA entities nest at most this deep.
    static constexpr int32_t cMaxXDataDepth = 32;
    int32_t fDepth = 0;

private:
    SourceKind fKind = skNone;
    std::unique_ptr<tCadByteSource> fSource;
    tFileInterface* fFile = nullptr;
    int64_t fVersion;
    bool fPacked;
    std::string fLastError;
};

// Reads one whole entity. On failure the record's attached objects are freed.
bool LoadExtendedData(tCadLoader& loader, tCadRealEnt& h, tCadExtraEnt& e);

// Named XDATA values of a block reference.
int32_t FindXData(const tCadExtraEnt& e, const std::string& name);
int32_t GetXData(const tCadExtraEnt& e, const std::string& name, uint8_t kind, os::TMemoryStream*& stream,
                 std::string& text, double& d, int32_t& i, bool& b);
int32_t GetXDataLong(const tCadExtraEnt& e, const std::string& name, bool& notFound);

class tCadPrefixList {
public:
    explicit tCadPrefixList(const tCadExtraEnt& e);  // Init
    int32_t GetLong(const std::string& name);
    bool LastFailed() const { return fFailed; }

private:
    uint8_t fUnused = 0;
    bool fFailed = false;
    tCadExtraEnt fRecord;
    std::string fPrefix;
    std::vector<std::string> fPrefixes;  // "PREFIXES"
};

}  // namespace quor
