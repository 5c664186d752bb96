#include "xml/yqxml.types.h"

namespace quor {

std::string CutUtf8Bytes(const std::string& S, std::size_t MaxBytes) {
    if (S.size() <= MaxBytes) return S;
    std::size_t n = MaxBytes;
    // Back off over continuation bytes so that the cut falls between characters.
    while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
    return S.substr(0, n);
}

int32_t tTechVorPC::GetActiveProfileIndex() const {
    for (std::size_t i = 0; i < Profiles.size(); ++i)
        if (Profiles[i].Active) return static_cast<int32_t>(i);
    return 0;
}

TProfileRecord tTechVorPC::GetActiveProfile() const {
    for (const auto& p : Profiles)
        if (p.Active) return p;
    return {};
}

}  // namespace quor
