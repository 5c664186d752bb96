/*
 * Checks that exceptions carry their message and class name, that the argument checks put the
 * argument's name into the text, and which values count as nil references.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Exception.h"
#include "base/Quor.Math.Exceptions.h"

namespace quor {
namespace {

class EFooError : public Exception {
public:
    using Exception::Exception;
};

TEST(Exception, CarriesMessageAndOwnClassName) {
    EFooError e("x");
    EXPECT_EQ(e.Message(), "x");
    EXPECT_STREQ(e.what(), "x");
    // The class is reported without its namespaces, while the standard exception below keeps its
    // "std::".
    EXPECT_EQ(e.ClassName(), "EFooError");
    EXPECT_EQ(ExceptionClassName(std::runtime_error("y")), "std::runtime_error");
}

TEST(Exception, ArgumentChecksNameTheArgument) {
    try {
        RaiseArgumentOutOfRange("index");
        // Reached only if the helper returns without raising, which would otherwise pass
        // unnoticed.
        FAIL();
    } catch (const EArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.Message(), "EArgumentOutOfRangeException: index");
    }
    try {
        RaiseArgumentNil("item");
        FAIL();
    } catch (const EArgumentNilException& e) {
        EXPECT_EQ(e.Message(), "EArgumentNullException: item");
    }
}

TEST(Exception, MathExceptionMessage) {
    EMathException e("TVector3D", "GetAngleBetween", "Unable to calculate angle between zero vectors.");
    EXPECT_EQ(e.Message(), "TVector3D.GetAngleBetween: Unable to calculate angle between zero vectors.");
}

// A plain record whose fields are all zero; it still is a value and not a nil reference, just like
// the number 0.
struct TGuidLike {
    uint32_t d1 = 0;
    uint16_t d2 = 0, d3 = 0;
};

TEST(Exception, IsNilReferenceOnlyForNullReferenceKinds) {
    int x = 0;
    EXPECT_FALSE(IsNilReference(TGuidLike{}));
    EXPECT_FALSE(IsNilReference(0));
    EXPECT_TRUE(IsNilReference(static_cast<int*>(nullptr)));
    EXPECT_FALSE(IsNilReference(&x));
    EXPECT_TRUE(IsNilReference(std::shared_ptr<int>()));
    EXPECT_FALSE(IsNilReference(std::make_shared<int>(1)));
    // A function object without a target counts as nil too.
    EXPECT_TRUE(IsNilReference(std::function<void()>()));
}

}  // namespace
}  // namespace quor
