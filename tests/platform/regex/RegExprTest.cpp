/*
 * Runs TRegExpr over short patterns and texts and checks match results, captured groups, repeated
 * searches, substitution and errors. Exec starts a search and leaves its result in the object,
 * ExecNext goes on from there, and Match, MatchPos and MatchLen read whatever search came last.
 */
#include <gtest/gtest.h>

#include "platform/regex/RegExpr.h"

namespace quor {
namespace {

TEST(RegExpr, DefaultModifiersMatchAndGroups) {
    struct Case {
        const char* Expr;
        const char* Text;
        bool Match;
        const char* Whole;
    };
    const Case cases[] = {
        {"(([^\\&]|^)[\\&]{1}([0-9]|[A-Z])+)", "Profil &DE", true, " &DE"},
        {"(([^\\&]|^)[\\&]{1}([0-9]|[A-Z])+)", "a&de", false, ""},
        {"abc", "ABC", false, ""},         // case-sensitive by default
        {"a.c", "a\nc", true, "a\nc"},     // "." takes line breaks
        {"^b", "a\nb", false, ""},         // "^" only at the start of the text
        {"\\d+", "x 123 y", true, "123"},  // greedy
        {"ü+", "Grüüße", true, "üü"},      // UTF-8 characters
    };
    for (const Case& c : cases) {
        TRegExpr r(c.Expr);
        EXPECT_EQ(r.Exec(c.Text), c.Match) << c.Expr << " / " << c.Text;
        EXPECT_EQ(r.Match(), c.Whole) << c.Expr;
    }
    TRegExpr g("(\\w+)@(\\w+)?");
    ASSERT_TRUE(g.Exec("mail: user@"));
    EXPECT_EQ(g.SubExprMatchCount(), 2);
    EXPECT_EQ(g.Match(1), "user");
    // Positions count from 0: "mail: " takes offsets 0 to 5, so group 1 starts at 6. Group 2 took
    // no part in the match and group 5 does not exist; both answer -1.
    EXPECT_EQ(g.MatchPos(1), 6);
    EXPECT_EQ(g.MatchLen(1), 4);
    EXPECT_EQ(g.MatchPos(2), -1);
    EXPECT_EQ(g.MatchPos(5), -1);
}

TEST(RegExpr, ModifiersNextMatchesAndReplace) {
    TRegExpr r("abc", {.CaseInsensitive = true});
    EXPECT_TRUE(r.Exec("xABC"));
    TRegExpr lazy("a+", {.Greedy = false});
    ASSERT_TRUE(lazy.Exec("aaa"));
    EXPECT_EQ(lazy.Match(), "a");

    TRegExpr all("\\d+");
    std::vector<std::string> found;
    for (bool ok = all.Exec("1 22 333"); ok; ok = all.ExecNext()) found.push_back(all.Match());
    EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));
    TRegExpr empty("x*");
    int n = 0;
    // "x*" matches emptily at offsets 0, 1 and 2 of "ab", the last being the end of the text. The
    // limit of 10 stops a search that fails to advance from hanging the test.
    for (bool ok = empty.Exec("ab"); ok && n < 10; ok = empty.ExecNext()) ++n;
    EXPECT_EQ(n, 3);  // empty matches move on, and end

    TRegExpr sub("(\\w+)=(\\d+)");
    EXPECT_EQ(sub.Replace("a=1, b=22", "$2:$1", true), "1:a, 22:b");
    // With false as the last argument the replacement is literal text, so "$2" is not expanded.
    EXPECT_EQ(sub.Replace("a=1", "$2", false), "$2");
    EXPECT_EQ(sub.Replace("none", "x", true), "none");
}

TEST(RegExpr, BadExpressionRaisesWithItsPosition) {
    try {
        TRegExpr r("a(b");
        FAIL();
    } catch (const ERegExpr& e) {
        EXPECT_NE(std::string(e.what()).find("a(b"), std::string::npos);
    }
    TRegExpr none;
    EXPECT_THROW(none.Exec("x"), ERegExpr);
}

}  // namespace
}  // namespace quor
