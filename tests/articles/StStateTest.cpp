// The profile-position set: construction, operators, texts.
#include <gtest/gtest.h>

#include "articles/StState.h"
#include "base/Basics.h"
#include "base/System.h"

using namespace quor;

namespace {

// Exercises tStState, a set of positions held in two signed 32-bit words, Lo and Hi: how it is
// built, read as one number and as names, combined and searched. The expected values show that Hi
// continues where Lo ends, while arithmetic treats the two words apart.
TEST(StState, ConstructionAndValue) {
    tStState s(5, -1);
    EXPECT_EQ(s.Lo, 5);
    EXPECT_EQ(s.Hi, 0);
    tStState f(-1, 1);
    // Lo at -1 has its 32 bits set and Hi adds bit 32, which makes 33 ones.
    EXPECT_EQ(f.Value(), (uint64_t{1} << 33) - 1);
    EXPECT_EQ(f.ToNames(), "FasoStatShutterWings,");
    EXPECT_EQ(tStState(0, (1 << 3) | (1 << 4)).ToNames(), "HSTInneneckeMaster,ShutterFixed,");
    EXPECT_EQ(tStState((1 << 18) | 1, 1 << 20).ToNames(), "HSTFlUeber|Sonder1,Tfli,,");
    EXPECT_EQ(tStState::FromOld(7), tStState(7, 0));
    EXPECT_EQ(tStState(-1, 0).AsOldTypeConstantValue(), -1);
    EXPECT_EQ(tStState(3, 0).ToString(), "3");
}

TEST(StState, NewTypeAsOldConstantIsReportedAndGivesZero) {
    std::string reported;
    // The handler is global, so the previous one is put back before the result is checked.
    auto previous = SetFatalErrorHandler([&](const std::string& m, const std::string&, const std::exception*) { reported = m; });
    EXPECT_EQ(tStState(5, 1).AsOldTypeConstantValue(), 0);
    SetFatalErrorHandler(previous);
    EXPECT_EQ(reported, "Konstant für den Status: Wsti,Tfli,ShutterWings, Ist nicht alter Typ.");
}

TEST(StState, OperatorsWordByWord) {
    tStState a(6, 1), b(3, 2);
    // Lo: 6 | 3 is 7, 6 & 3 is 2, 6 + 3 is 9; Hi is worked out separately.
    EXPECT_EQ(a | b, tStState(7, 3));
    EXPECT_EQ(a & b, tStState(2, 0));
    EXPECT_EQ((~tStState(0, 0)).Lo, -1);
    EXPECT_EQ(a + b, tStState(9, 3));
    tStState d = a - b;
    EXPECT_EQ(d.Lo, 3);
    EXPECT_EQ(d.Hi, -1);  // no borrow between the words
    EXPECT_THROW(tStState(2147483647, 0) + tStState(1, 0), EIntOverflow);
}

TEST(StState, OneStatusAndBinaryPicture) {
    tStState bit2(1 << 2, 0);
    // Starting from bit 2, bit 0 is passed over and bit 5 returned. From Lo's last bit the answer
    // comes out of Hi.
    EXPECT_EQ(bit2.OneStatus(tStState(1 | (1 << 5), 0)), tStState(1 << 5, 0));
    EXPECT_EQ(bit2.OneStatus(tStState()), tStState());
    EXPECT_EQ(tStState(1 << 31, 0).OneStatus(tStState(0, 4)), tStState(0, 4));
    EXPECT_EQ(StateToBinaryString(tStState(1, 0)),
              "Lo: 0000 0000 0000 0000 0000 0000 0000 0001 Hi: 0000 0000 0000 0000 0000 0000 0000 0000");
}

}  // namespace
