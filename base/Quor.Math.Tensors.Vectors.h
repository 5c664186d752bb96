#pragma once
// Three-dimensional vectors with tolerant comparisons.
#include <array>
#include <cstdint>
#include <string>

namespace quor {

struct TVector3D {
    static constexpr int X = 0, Y = 1, Z = 2;
    std::array<double, 3> fComponents{};

    static TVector3D Create() { return {}; }
    static TVector3D Create(double aX, double aY = 0, double aZ = 0) { return TVector3D{{aX, aY, aZ}}; }

    double x() const { return fComponents[X]; }
    double y() const { return fComponents[Y]; }
    double z() const { return fComponents[Z]; }

    void CloneFrom(const TVector3D& aOther) { *this = aOther; }
    TVector3D Clone() const { return *this; }

    double GetLength() const;
    void SetLength(double aValue);
    TVector3D GetNormalized() const;
    void Normalize();
    TVector3D GetNegated() const;
    void Negate();

    void Add(const TVector3D& aVector);
    void Subtract(const TVector3D& aVector);
    void Multiply(double aValue);
    void Divide(double aValue);

    bool Equals(const TVector3D& aVector, double aEps) const;
    bool Equals(const TVector3D& aVector) const;
    double GetScalarProduct(const TVector3D& aVector) const;
    TVector3D GetCrossProduct(const TVector3D& aVector) const;
    bool GetIsZero() const;
    bool GetIsPerpendicularTo(const TVector3D& aVector, double aEps) const;
    bool GetIsPerpendicularTo(const TVector3D& aVector) const;
    // EMathException when either vector is the zero vector.
    bool GetIsCollinearTo(const TVector3D& aVector, double aEpsilon) const;
    // Radians, 0 to pi; EMathException for a zero vector.
    double GetAngleBetween(const TVector3D& aSecondVector) const;
    // Negative when the turn from this vector to aVector runs clockwise about aAxis.
    double GetSignedAngleBetween(const TVector3D& aVector, const TVector3D& aAxis) const;

    TVector3D GetSanitized() const;
    TVector3D GetSanitized(double aEps) const;
    void Sanitize();
    void Sanitize(double aEps);

    void RaiseIfNotNormalized() const;
    std::string ToString() const;

    friend bool operator==(const TVector3D& a, const TVector3D& b) { return a.Equals(b); }
    friend TVector3D operator+(TVector3D a, const TVector3D& b) { a.Add(b); return a; }
    friend TVector3D operator-(TVector3D a, const TVector3D& b) { a.Subtract(b); return a; }
    friend TVector3D operator*(TVector3D a, double s) { a.Multiply(s); return a; }
    friend TVector3D operator*(double s, TVector3D a) { a.Multiply(s); return a; }
    friend TVector3D operator/(TVector3D a, double s) { a.Divide(s); return a; }
};
static_assert(sizeof(TVector3D) == 24);

// Nearest integer exponent of ten of aEps, limited to -20 ... 20.
int32_t SanitizeExponent(double aEps);
// The process-wide exponent of GetSanitized(); -5.
extern int32_t VectorSanitizeExponent;
// Start-up of the unit (the class constructor of TVector3D).
void InitializeVectors();

}  // namespace quor
