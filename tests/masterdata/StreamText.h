#pragma once
// Memory streams made from and read back as text, for the tests of the zip-backed stores.
#include <cstdint>
#include <string>

#include "platform/os/Streams.h"

namespace quor::test {

inline os::TMemoryStream Bytes(const std::string& s) {
    os::TMemoryStream m;
    if (!s.empty()) m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    return m;
}

// The whole content of a stream; "<nil>" for none.
inline std::string Text(os::TStream* s) {
    if (!s) return "<nil>";
    std::string out(static_cast<std::size_t>(s->Size()), '\0');
    s->SetPosition(0);
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

}  // namespace quor::test
