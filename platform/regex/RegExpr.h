#pragma once
// Regular expressions in the Perl dialect over UTF-8 text. The default modifiers are those the
// framework's callers expect: case-sensitive, "." also matches line breaks, greedy, "^" and "$"
// at the ends of the whole text only.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor {

class ERegExpr : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TRegExprModifiers {
    bool CaseInsensitive = false;  // i
    bool DotAll = true;            // s
    bool Greedy = true;            // g (off: quantifiers are lazy)
    bool MultiLine = false;        // m
    bool Extended = false;         // x
};

class TRegExpr {
public:
    TRegExpr();
    explicit TRegExpr(std::string_view expression, TRegExprModifiers modifiers = {});
    ~TRegExpr();
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;
    TRegExpr(TRegExpr&&) noexcept;
    TRegExpr& operator=(TRegExpr&&) noexcept;

    // Compiles at once; a bad expression raises ERegExpr with the offset and the reason.
    void SetExpression(std::string_view expression);
    const std::string& Expression() const { return fExpression; }
    void SetModifiers(const TRegExprModifiers& m);
    const TRegExprModifiers& Modifiers() const { return fModifiers; }

    // Searches the text from its start; true on a match. The text is copied, so the match
    // accessors stay valid after the argument is gone.
    bool Exec(std::string_view text);
    // Searches again behind the last match (an empty match moves one character on).
    bool ExecNext();
    // Groups: 0 the whole match, 1.. the sub-expressions. Positions are byte offsets from 0 in
    // the text; -1 for a group that did not take part.
    int32_t SubExprMatchCount() const;
    int64_t MatchPos(int32_t group = 0) const;
    int64_t MatchLen(int32_t group = 0) const;
    std::string Match(int32_t group = 0) const;

    // Every match replaced; with substitution on, "$0".."$9" and "${n}" in the replacement
    // name groups.
    std::string Replace(std::string_view text, std::string_view replacement, bool useSubstitution = false);

    // One-shot helper.
    static bool ExecRegExpr(std::string_view expression, std::string_view text);

private:
    struct TImpl;
    void Compile();
    bool Run(std::size_t start, bool notEmptyAtStart);
    std::unique_ptr<TImpl> fImpl;
    std::string fExpression;
    TRegExprModifiers fModifiers;
};

}  // namespace quor
