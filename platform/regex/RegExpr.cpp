// Wraps PCRE2's 8-bit interface, whose code unit width must be defined before pcre2.h is included.
// Compile builds the pattern and its match data; Exec copies the text and looks for the first
// match, and ExecNext goes on from the end of the last one. Both search through Run, which leaves
// the result in the match data and in Matched, where MatchPos, MatchLen and Match read it. Replace
// is built on the same calls, so it overwrites the current subject and match. Positions and
// lengths are in bytes, not characters.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/RegExpr.h"

#include <pcre2.h>

namespace quor {

struct TRegExpr::TImpl {
    pcre2_code* Code = nullptr;
    pcre2_match_data* Data = nullptr;
    std::string Subject;
    bool Matched = false;
    ~TImpl() {
        if (Data) pcre2_match_data_free(Data);
        if (Code) pcre2_code_free(Code);
    }
};

TRegExpr::TRegExpr() : fImpl(std::make_unique<TImpl>()) {}

TRegExpr::TRegExpr(std::string_view expression, TRegExprModifiers modifiers)
    : fImpl(std::make_unique<TImpl>()), fExpression(expression), fModifiers(modifiers) {
    Compile();
}

TRegExpr::~TRegExpr() = default;
// Moving leaves the source with a null fImpl, so it must be assigned to or given a new expression
// before it is used for matching again.
TRegExpr::TRegExpr(TRegExpr&&) noexcept = default;
TRegExpr& TRegExpr::operator=(TRegExpr&&) noexcept = default;

void TRegExpr::SetExpression(std::string_view expression) {
    fExpression = expression;
    Compile();
}

void TRegExpr::SetModifiers(const TRegExprModifiers& m) {
    fModifiers = m;
    // Options are fixed when a pattern is compiled, so a change needs a new compile; before the
    // first expression they are only stored.
    if (fImpl->Code) Compile();
}

void TRegExpr::Compile() {
    // The pattern must be valid UTF-8, but the text need not be: with PCRE2_MATCH_INVALID_UTF, bad
    // bytes in it simply match nothing instead of ending the search with an error.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (fModifiers.CaseInsensitive) options |= PCRE2_CASELESS;
    if (fModifiers.DotAll) options |= PCRE2_DOTALL;
    if (!fModifiers.Greedy) options |= PCRE2_UNGREEDY;
    if (fModifiers.MultiLine) options |= PCRE2_MULTILINE;
    if (fModifiers.Extended) options |= PCRE2_EXTENDED;
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(fExpression.data()), fExpression.size(), options,
                                     &err, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw ERegExpr("TRegExpr: " + std::string(reinterpret_cast<const char*>(buf)) + " at offset " +
                       std::to_string(offset) + " in \"" + fExpression + "\"");
    }
    // The new state is completed before it replaces the old one, so after a throw the earlier
    // compiled pattern is still in place. impl owns code from here on and frees it if the match
    // data cannot be made. The swap also drops the subject and the match, so ExecNext returns
    // false until the next Exec.
    auto impl = std::make_unique<TImpl>();
    impl->Code = code;
    impl->Data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!impl->Data) throw ERegExpr("TRegExpr: out of memory");
    fImpl = std::move(impl);
}

bool TRegExpr::Run(std::size_t start, bool notEmptyAtStart) {
    if (!fImpl->Code) throw ERegExpr("TRegExpr: no expression");
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(fImpl->Subject.data());
    // Used after an empty match: first ask for a non-empty match at exactly this place, since an
    // ordinary search would find the same empty one again without end.
    uint32_t options = notEmptyAtStart ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    int rc = pcre2_match(fImpl->Code, subject, fImpl->Subject.size(), start, options, fImpl->Data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH && notEmptyAtStart) {
        // No non-empty match right here: go on one character behind.
        std::size_t next = start + 1;
        while (next < fImpl->Subject.size() && (static_cast<unsigned char>(fImpl->Subject[next]) & 0xC0) == 0x80) ++next;
        if (next > fImpl->Subject.size()) {
            fImpl->Matched = false;
            return false;
        }
        return Run(next, false);
    }
    // The match data was sized from the pattern, so 0 (too little room for the groups) does not
    // occur. Negative values other than no match are real faults, such as a match limit reached,
    // and raise.
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(rc, buf, sizeof buf);
            fImpl->Matched = false;
            throw ERegExpr("TRegExpr: " + std::string(reinterpret_cast<const char*>(buf)));
        }
        fImpl->Matched = false;
        return false;
    }
    fImpl->Matched = true;
    return true;
}

bool TRegExpr::Exec(std::string_view text) {
    fImpl->Subject.assign(text);
    return Run(0, false);
}

bool TRegExpr::ExecNext() {
    if (!fImpl->Matched) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->Data);
    const std::size_t end = ov[1];
    // An empty match must not be found twice. With "x*" on "ab" the matches are empty at 0, 1 and
    // 2: each time Run finds nothing longer in place and moves one character on, and at 2, the end
    // of the text, the search stops.
    if (ov[0] == ov[1]) {
        if (end >= fImpl->Subject.size()) {
            fImpl->Matched = false;
            return false;
        }
        return Run(end, true);
    }
    return Run(end, false);
}

int32_t TRegExpr::SubExprMatchCount() const {
    if (!fImpl->Code) return 0;
    uint32_t n = 0;
    pcre2_pattern_info(fImpl->Code, PCRE2_INFO_CAPTURECOUNT, &n);
    return static_cast<int32_t>(n);
}

int64_t TRegExpr::MatchPos(int32_t group) const {
    if (!fImpl->Matched || group < 0 || group > SubExprMatchCount()) return -1;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->Data);
    // A group that took no part in the match gives -1, while one that matched nothing gives its
    // position and length 0. Match returns an empty string for both.
    if (ov[2 * group] == PCRE2_UNSET) return -1;
    return static_cast<int64_t>(ov[2 * group]);
}

int64_t TRegExpr::MatchLen(int32_t group) const {
    if (MatchPos(group) < 0) return -1;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->Data);
    return static_cast<int64_t>(ov[2 * group + 1] - ov[2 * group]);
}

std::string TRegExpr::Match(int32_t group) const {
    int64_t pos = MatchPos(group);
    if (pos < 0) return {};
    return fImpl->Subject.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(MatchLen(group)));
}

std::string TRegExpr::Replace(std::string_view text, std::string_view replacement, bool useSubstitution) {
    std::string out;
    if (!Exec(text)) return std::string(text);
    const std::string subject = fImpl->Subject;
    std::size_t copied = 0;
    do {
        const std::size_t pos = static_cast<std::size_t>(MatchPos());
        out.append(subject, copied, pos - copied);
        if (!useSubstitution) {
            out.append(replacement);
        } else {
            for (std::size_t i = 0; i < replacement.size(); ++i) {
                char c = replacement[i];
                // "$1" to "$9" and "$0" take a single digit, so "$12" is group 1 followed by "2";
                // group 12 is written "${12}". A '$' that starts neither form is copied as it
                // stands, and a group the pattern lacks inserts nothing.
                if (c == '$' && i + 1 < replacement.size()) {
                    int32_t group = -1;
                    std::size_t len = 0;
                    if (replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
                        group = replacement[i + 1] - '0';
                        len = 2;
                    } else if (replacement[i + 1] == '{') {
                        auto close = replacement.find('}', i + 2);
                        if (close != std::string_view::npos && close > i + 2) {
                            group = 0;
                            // The limit keeps the number far inside int32_t: at most 99999 * 10 +
                            // 9 = 999999. A further digit, or anything that is not a digit, gives
                            // -1, and the text is then copied literally.
                            for (std::size_t k = i + 2; k < close && group >= 0; ++k)
                                group = (replacement[k] >= '0' && replacement[k] <= '9' && group < 100000)
                                            ? group * 10 + (replacement[k] - '0')
                                            : -1;
                            len = close - i + 1;
                        }
                    }
                    if (group >= 0) {
                        out += Match(group);
                        // The loop's own ++i makes up the last step: for "${12}" len is 5, so i
                        // moves by 4 here.
                        i += len - 1;
                        continue;
                    }
                }
                out += c;
            }
        }
        // Text between matches is copied on the next round and the rest after the loop. Replacing
        // "x*" in "ab" by "-" gives "-a-b-".
        copied = pos + static_cast<std::size_t>(MatchLen());
    } while (ExecNext());
    out.append(subject, copied, std::string::npos);
    return out;
}

bool TRegExpr::ExecRegExpr(std::string_view expression, std::string_view text) {
    // The expression is compiled on each call; for repeated use, keep a TRegExpr and call Exec.
    TRegExpr r(expression);
    return r.Exec(text);
}

}  // namespace quor
