// The loader's pak-entry source, apart so that only its users bring in the pak reader.
#include <algorithm>

#include "cad/CadLoader.h"
#include "files/stklst.io.h"

namespace quor {

namespace {

class tPakSource : public tCadByteSource {
public:
    explicit tPakSource(tPakFileReader* r) : fPak(r) {}
    bool Read(void* buffer, int32_t count) override {
        int32_t read = 0;
        return fPak && fPak->ReadBytes(buffer, static_cast<uint16_t>(count), read) && read == count;
    }
    int64_t Remaining() const override {
        if (!fPak || !fPak->EntryStream()) return -1;
        auto* s = fPak->EntryStream();
        return std::max<int64_t>(0, s->Size() - s->Position());
    }
    bool AtEnd() const override { return fPak == nullptr || fPak->Eof(); }

private:
    tPakFileReader* fPak;
};

}  // namespace

void tCadLoader::SetSourcePak(tPakFileReader* reader) { SetSourceOf(skPak, std::make_unique<tPakSource>(reader)); }

}  // namespace quor
