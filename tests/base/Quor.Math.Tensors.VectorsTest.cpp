/*
 * Checks the arithmetic, rounding, angles and text form of the 3D vector and its conversion to and
 * from the 2D coordinate. Components are compared one by one through ExpectVec, since the vector's
 * own equality allows a tolerance. Calls that should fail go through MessageOf, so the full text
 * with class and method name is compared.
 */
#include "base/Quor.Math.Tensors.Vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/Basics.Koord.h"
#include "base/Conversions.h"
#include "base/Quor.Math.Exceptions.h"

namespace quor {
namespace {

using V = TVector3D;
constexpr double kPi = std::numbers::pi;

// EXPECT_DOUBLE_EQ allows for the last few bits of rounding and treats -0.0 and 0.0 as equal.
void ExpectVec(const V& v, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(v.x(), x);
    EXPECT_DOUBLE_EQ(v.y(), y);
    EXPECT_DOUBLE_EQ(v.z(), z);
}

// Catches math exceptions only; the text returned otherwise makes a missing exception readable in
// the failure.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EMathException& e) {
        return e.Message();
    }
    return "(no exception)";
}

TEST(Vector3D, ArithmeticAndNormalising) {
    ExpectVec(V::Create(1, 2), 1, 2, 0);
    ExpectVec(V::Create(3, 4, 0).GetNormalized(), 0.6, 0.8, 0);
    // So short a vector counts as zero and becomes exactly zero instead of being scaled up. The
    // components are compared directly because == would also accept values near zero.
    EXPECT_TRUE(V::Create(0, 0, 0.000001).GetNormalized().fComponents == (std::array<double, 3>{0, 0, 0}));
    V v = V::Create(0, 3, 4);
    // The length is 5, so the components are doubled.
    v.SetLength(10);
    ExpectVec(v, 0, 6, 8);
    ExpectVec(V::Create(1, 2, 3) + V::Create(1, 1, 1), 2, 3, 4);
    ExpectVec(V::Create(1, 2, 3) - V::Create(1, 1, 1), 0, 1, 2);
    ExpectVec(2 * V::Create(1, 2, 3), 2, 4, 6);
    ExpectVec(V::Create(1, 2, 3) / 2, 0.5, 1, 1.5);
    ExpectVec(V::Create(1, 0, 0).GetCrossProduct(V::Create(0, 1, 0)), 0, 0, 1);
    EXPECT_EQ(V::Create(1, 2, 3).GetScalarProduct(V::Create(4, 5, 6)), 32);
    // The tolerance lies between these two cases: a difference of 0.000009 is still equal, 0.00001
    // is not.
    EXPECT_TRUE(V::Create(1, 1, 1) == V::Create(1.000009, 1, 1));
    EXPECT_FALSE(V::Create(1, 1, 1) == V::Create(1.00001, 1, 1));
    EXPECT_TRUE(V::Create(0.000001, 0, 0).GetIsZero());
    EXPECT_TRUE(V::Create(1, 0, 0).GetIsPerpendicularTo(V::Create(0, 5, 0)));
    EXPECT_NO_THROW(V::Create(0, 0, 1).RaiseIfNotNormalized());
    EXPECT_EQ(MessageOf([] { V::Create(1, 0.5, -2).RaiseIfNotNormalized(); }),
              "TVector3D.RaiseIfNotNormalized: Vector (1, 0.5, -2) should be normalized.");
}

TEST(Vector3D, Sanitizing) {
    EXPECT_EQ(SanitizeExponent(0.00001), -5);
    EXPECT_EQ(SanitizeExponent(0.003), -3);  // -2.52
    // The exponent is held between -20 and 20, and 0, which has no logarithm, gets the lower
    // bound.
    EXPECT_EQ(SanitizeExponent(1e-30), -20);
    EXPECT_EQ(SanitizeExponent(1e30), 20);
    EXPECT_EQ(SanitizeExponent(0), -20);
    // Without an argument the components are rounded to five decimals: 2.0000051 goes up to
    // 2.00001 and 1.000004 down to 1.
    const V s = V::Create(1.000004, 2.0000051, -0.0000049).GetSanitized();
    ExpectVec(s, 1.0, 2.00001, -0.0);
    // The sign of a negative component survives rounding to zero, which ExpectVec can't show.
    EXPECT_TRUE(std::signbit(s.z()));
    ExpectVec(V::Create(1.26, -1.5, 2.5).GetSanitized(1.0), 1, -2, 2);  // halves to even
    ExpectVec(V::Create(1.26, -1.24, 0).GetSanitized(0.1), 1.3, -1.2, 0);
}

TEST(Vector3D, Collinearity) {
    // Opposite directions count as collinear too.
    EXPECT_TRUE(V::Create(1, 0, 0).GetIsCollinearTo(V::Create(-2, 0, 0), 0));
    EXPECT_FALSE(V::Create(1, 0, 0).GetIsCollinearTo(V::Create(1, 1, 0), 0));
    EXPECT_EQ(MessageOf([] { V::Create(1, 0, 0).GetIsCollinearTo(V::Create(0, 0, 0), 0); }),
              "TVector3D.GetIsCollinearTo: ZeroVectors are not allowed as input.");
}

TEST(Vector3D, Angles) {
    const V ex = V::Create(1, 0, 0), ey = V::Create(0, 1, 0);
    EXPECT_DOUBLE_EQ(ex.GetAngleBetween(ey), kPi / 2);
    EXPECT_EQ(ex.GetAngleBetween(ex * 3), 0.0);
    EXPECT_DOUBLE_EQ(ex.GetAngleBetween(ex * -2), kPi);
    // Nearly parallel vectors whose quotient rounds past 1 still give an angle, not NaN.
    const V a = V::Create(0.1, 0.2, 0.3), b = a * 3;
    EXPECT_FALSE(std::isnan(a.GetAngleBetween(b)));
    EXPECT_FALSE(std::isnan(a.GetAngleBetween(b * -1)));
    // An arc cosine is NaN for an argument even slightly beyond 1 or -1. Many different lengths
    // are tried because the rounding differs from one to the next.
    for (int i = 1; i < 200; ++i) {
        const V u = V::Create(i * 0.1, i * 0.37, -i * 0.013);
        EXPECT_FALSE(std::isnan(u.GetAngleBetween(u * 7.3))) << i;
        EXPECT_FALSE(std::isnan(u.GetAngleBetween(u * -0.3))) << i;
    }
    EXPECT_EQ(MessageOf([&] { ex.GetAngleBetween(V::Create()); }),
              "TVector3D.GetAngleBetween: Unable to calculate angle between zero vectors.");

    // The cross product of ex and ey is (0, 0, 1). An axis pointing the same way gives a positive
    // angle, the opposite axis a negative one.
    EXPECT_DOUBLE_EQ(ex.GetSignedAngleBetween(ey, V::Create(0, 0, 1)), kPi / 2);
    EXPECT_DOUBLE_EQ(ex.GetSignedAngleBetween(ey, V::Create(0, 0, -1)), -kPi / 2);
    // ex lies in the plane of the two vectors, so it can't serve as their normal.
    EXPECT_EQ(MessageOf([&] { ex.GetSignedAngleBetween(ey, ex); }),
              "TVector3D.GetSignedAngleBetween: aAxis (1, 0, 0) is not a normal vector here.");
    // Parallel vectors have no normal: the collinearity test refuses the zero cross product.
    EXPECT_EQ(MessageOf([&] { ex.GetSignedAngleBetween(ex * 2, V::Create(0, 0, 1)); }),
              "TVector3D.GetIsCollinearTo: ZeroVectors are not allowed as input.");
}

TEST(Vector3D, ToStringGeneralFormat) {
    EXPECT_EQ(V::Create(1, 0.5, -2).ToString(), "1, 0.5, -2");
    // The format keeps eight significant digits and writes very small and very large numbers with
    // an exponent.
    EXPECT_EQ(V::Create(1.0 / 3, 1e-6, 1e20).ToString(), "0.33333333, 1E-6, 1E20");
    // The setting outlasts the test, so it is changed again at the end. It affects the decimal
    // sign alone; the components stay separated by a comma and a blank.
    SetLocaleDecimalSeparator(",");
    EXPECT_EQ(V::Create(1, 0.5, -2).ToString(), "1, 0,5, -2");
    SetLocaleDecimalSeparator("");
}

TEST(Koord, EqualityAndConversion) {
    EXPECT_FALSE(tKoord::Create(1, 1).Equal(tKoord::Create(1.00001, 1)));
    EXPECT_TRUE(tKoord::Create(1, 1).Equal(tKoord::Create(1.000009, 1)));
    // The caller gives the tolerance here: 0.05 is within 0.1, though far outside what Equal
    // accepts.
    EXPECT_TRUE(tKoord::Create(1, 1).EqualEPS(tKoord::Create(1.05, 1), 0.1));
    const tKoord k = tKoord::Create(V::Create(2, 3, 4));
    EXPECT_EQ(k.X, 2);
    EXPECT_EQ(k.Y, 3);
    // The coordinate has no third component, so the 4 is lost and z comes back as 0.
    ExpectVec(k.ToVector3D(), 2, 3, 0);
    // A type local to this test is accepted, so having X and Y members is enough. Both values are
    // exact in float, so widening them changes nothing.
    struct PointF { float X, Y; };
    EXPECT_EQ(tKoord::Create(PointF{1.5f, -2.5f}).Y, -2.5);
}

}  // namespace
}  // namespace quor
