/*
 * Implements the arithmetic, the geometric tests and the rounding of three-component vectors.
 * Methods that return a vector leave the object untouched, and in-place forms such as Normalize,
 * Negate and Sanitize assign that result back. Tolerant tests go through TDoubleTools, whose
 * EqualsEPS also polls the floating-point status, so a comparison here can trigger an error
 * report. Rounding without an explicit tolerance depends on the shared VectorSanitizeExponent.
 */
#include "base/Quor.Math.Tensors.Vectors.h"

#include <algorithm>
#include <cmath>

#include "base/Basics.Routines.h"
#include "base/Basics.Screen.h"
#include "base/Quor.Math.Exceptions.h"
#include "base/Quor.Math.h"
#include "base/winlog.h"

namespace quor {

namespace {

constexpr double kEps = 0.00001;
const char* const kType = "TVector3D";

}  // namespace

int32_t VectorSanitizeExponent = -5;

// Turns a tolerance into the power of ten used as rounding grid: 0.002 has a logarithm of about
// -2.7 and gives -3, while 1e-30 is held at -20.
int32_t SanitizeExponent(double aEps) {
    const double l = std::log10(aEps);
    if (std::isnan(l)) return -5;  // a negative or NaN tolerance has no grid; use the default
    return int32_t(std::clamp(RoundHalfEven(l), -20.0, 20.0));
}

void InitializeVectors() {
    TraceUnitInitStart("TVector3D.ClassCreate");
    VectorSanitizeExponent = SanitizeExponent(kEps);
    TraceUnitInitEnd();
}

double TVector3D::GetLength() const {
    return std::sqrt(x() * x() + y() * y() + z() * z());
}

// A vector that counts as zero has no direction to scale, so it becomes exactly zero whatever
// length is asked for.
void TVector3D::SetLength(double aValue) { *this = GetNormalized() * aValue; }

TVector3D TVector3D::GetNormalized() const {
    const double len = GetLength();
    // Lengths below kEps count as zero and give the zero vector, which avoids dividing by a
    // vanishing length.
    if (TDoubleTools::EqualsEPS(len, 0, kEps)) return {};
    return *this / len;
}

void TVector3D::Normalize() { *this = GetNormalized(); }

TVector3D TVector3D::GetNegated() const { return Create(-x(), -y(), -z()); }
void TVector3D::Negate() { *this = GetNegated(); }

void TVector3D::Add(const TVector3D& v) {
    for (int i = 0; i < 3; ++i) fComponents[i] += v.fComponents[i];
}

void TVector3D::Subtract(const TVector3D& v) { Add(v.GetNegated()); }

void TVector3D::Multiply(double s) {
    for (double& c : fComponents) c *= s;
}

// There is no exception for a zero divisor: IEEE division gives infinities or NaN and raises
// status flags that the next CheckFPU reports.
void TVector3D::Divide(double s) {
    for (double& c : fComponents) c /= s;
}

// Each component is compared by itself, so the tolerance describes a box around v, not a distance.
bool TVector3D::Equals(const TVector3D& v, double aEps) const {
    return TDoubleTools::EqualsEPS(x(), v.x(), aEps) && TDoubleTools::EqualsEPS(y(), v.y(), aEps) &&
           TDoubleTools::EqualsEPS(z(), v.z(), aEps);
}

bool TVector3D::Equals(const TVector3D& v) const { return Equals(v, kEps); }

double TVector3D::GetScalarProduct(const TVector3D& v) const {
    return x() * v.x() + y() * v.y() + z() * v.z();
}

TVector3D TVector3D::GetCrossProduct(const TVector3D& v) const {
    return Create(y() * v.z() - z() * v.y(), z() * v.x() - x() * v.z(), x() * v.y() - y() * v.x());
}

bool TVector3D::GetIsZero() const { return Equals(TVector3D{}); }

bool TVector3D::GetIsPerpendicularTo(const TVector3D& v, double aEps) const {
    // The tolerance applies to the raw product, which grows with both lengths, and not to the
    // angle.
    return TDoubleTools::EqualsEPS(GetScalarProduct(v), 0, aEps);
}

bool TVector3D::GetIsPerpendicularTo(const TVector3D& v) const { return GetIsPerpendicularTo(v, kEps); }

bool TVector3D::GetIsCollinearTo(const TVector3D& v, double aEpsilon) const {
    CheckFPU();
    // Tolerances closer to zero than kEps are raised to kEps, so passing 0 still gives a tolerant
    // test.
    const double eps = std::fabs(aEpsilon) < kEps ? kEps : aEpsilon;
    const TVector3D zero;
    if (Equals(zero, eps) || v.Equals(zero, eps))
        throw EMathException(kType, "GetIsCollinearTo", "ZeroVectors are not allowed as input.");
    // Polling before and after the cross product keeps errors raised by it apart from earlier
    // ones.
    CheckFPU();
    const bool r = GetCrossProduct(v).Equals(zero, eps);
    CheckFPU();
    return r;
}

double TVector3D::GetAngleBetween(const TVector3D& second) const {
    const double l1 = GetLength(), l2 = second.GetLength();
    // This uses the adjustable TDoubleTools::Epsilon, not kEps, so changing that value moves the
    // limit for a zero vector.
    if (TDoubleTools::Equals(l1, 0) || TDoubleTools::Equals(l2, 0))
        throw EMathException(kType, "GetAngleBetween", "Unable to calculate angle between zero vectors.");
    // Rounding can push the quotient of (nearly) parallel vectors just past +-1.
    const double q = std::clamp(GetScalarProduct(second) / (l2 * l1), -1.0, 1.0);
    return std::acos(q);
}

double TVector3D::GetSignedAngleBetween(const TVector3D& v, const TVector3D& axis) const {
    const double angle = GetAngleBetween(v);
    const TVector3D n = GetCrossProduct(v);
    const double d = n.GetScalarProduct(axis);
    // The cross product must lie along the axis. Parallel inputs make it nearly zero, and
    // GetIsCollinearTo then throws its own zero-vector exception.
    if (!n.GetIsCollinearTo(axis, kEps))
        throw EMathException(kType, "GetSignedAngleBetween",
                             "aAxis (" + axis.ToString() + ") is not a normal vector here.");
    return TDoubleTools::LessThan(d, 0) ? -angle : angle;
}

TVector3D TVector3D::GetSanitized() const {
    TVector3D r = *this;
    const double p = std::pow(10.0, VectorSanitizeExponent);
    // Scales to the grid, rounds to a whole number and scales back: with exponent -5, 1.234567
    // becomes 123456.7, then 123457, then 1.23457.
    for (double& c : r.fComponents) c = p * RoundHalfEven(c / p);
    return r;
}

TVector3D TVector3D::GetSanitized(double aEps) const {
    TVector3D r = *this;
    const double p = std::pow(10.0, SanitizeExponent(aEps));
    for (double& c : r.fComponents) c = p * RoundHalfEven(c / p);
    return r;
}

void TVector3D::Sanitize() { *this = GetSanitized(); }
void TVector3D::Sanitize(double aEps) { *this = GetSanitized(aEps); }

void TVector3D::RaiseIfNotNormalized() const {
    if (!TDoubleTools::EqualsEPS(GetLength(), 1, kEps))
        throw EMathException(kType, "RaiseIfNotNormalized", "Vector (" + ToString() + ") should be normalized.");
}

std::string TVector3D::ToString() const {
    return FloatToStrGeneral(x(), 8) + ", " + FloatToStrGeneral(y(), 8) + ", " + FloatToStrGeneral(z(), 8);
}

}  // namespace quor
