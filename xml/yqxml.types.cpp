/*
 * Cuts UTF-8 text at a byte limit, finds the active profile of a list, and gives the two large
 * settings records their defaulted copy, move and destruction.
 */
#include "xml/yqxml.types.h"

namespace quor {

TTechvorGlbXML::TTechvorGlbXML() = default;
TTechvorGlbXML::~TTechvorGlbXML() = default;
TTechvorGlbXML::TTechvorGlbXML(const TTechvorGlbXML&) = default;
TTechvorGlbXML::TTechvorGlbXML(TTechvorGlbXML&&) noexcept = default;
TTechvorGlbXML& TTechvorGlbXML::operator=(const TTechvorGlbXML&) = default;
TTechvorGlbXML& TTechvorGlbXML::operator=(TTechvorGlbXML&&) noexcept = default;

TTechvorUserXml::TTechvorUserXml() = default;
TTechvorUserXml::~TTechvorUserXml() = default;
TTechvorUserXml::TTechvorUserXml(const TTechvorUserXml&) = default;
TTechvorUserXml::TTechvorUserXml(TTechvorUserXml&&) noexcept = default;
TTechvorUserXml& TTechvorUserXml::operator=(const TTechvorUserXml&) = default;
TTechvorUserXml& TTechvorUserXml::operator=(TTechvorUserXml&&) noexcept = default;

std::string CutUtf8Bytes(const std::string& S, std::size_t MaxBytes) {
    if (S.size() <= MaxBytes) return S;
    // With "aé" (bytes 61 C3 A9) and a limit of 2, the byte at 2 is a continuation, so the cut
    // moves back to 1.
    std::size_t n = MaxBytes;
    // Back off over continuation bytes so that the cut falls between characters.
    while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
    return S.substr(0, n);
}

int32_t tTechVorPC::GetActiveProfileIndex() const {
    for (std::size_t i = 0; i < Profiles.size(); ++i)
        if (Profiles[i].Active) return static_cast<int32_t>(i);
    // Also reached for an empty list, so 0 need not be a usable index.
    return 0;
}

TProfileRecord tTechVorPC::GetActiveProfile() const {
    for (const auto& p : Profiles)
        if (p.Active) return p;
    // No fallback to the first profile here, unlike the index lookup.
    return {};
}

}  // namespace quor
