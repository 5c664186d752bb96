/*
 * Checks the replaceable hooks through which the program reports fatal errors, shows messages and
 * tests focus, along with the global fatal exception mode. Each test installs its own handlers or
 * relies on the defaults, then calls the public routine and looks at what arrived or was thrown.
 * Passing nullptr to a setter brings the default back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Basics.h"

namespace quor {
namespace {

// Restores the process-wide hooks and mode after each test.
class BasicsHooks : public ::testing::Test {
protected:
    void TearDown() override {
        SetFatalErrorHandler(nullptr);
        SetFatalExceptionMode(false);
        SetErrorMessageHook(nullptr);
        SetInfoMessageHook(nullptr);
        SetFocusTestHook(nullptr);
    }
};

TEST_F(BasicsHooks, DefaultHandlerRaisesMessageBlankDetail) {
    InitializeBasics();
    try {
        ReportFatalError("Cannot open", "");
        // Reached only if the default handler returned instead of throwing.
        FAIL();
    } catch (const TFatalException& e) {
        // Message and detail are joined by a blank even when the detail is empty, hence the
        // trailing one.
        EXPECT_EQ(e.Message(), "Cannot open ");
    }
    EXPECT_THROW(ReportFatalError("a", "b"), TFatalException);
    try {
        ReportFatalError("Zugriff verweigert", "Datei X");
    } catch (const TFatalException& e) {
        EXPECT_EQ(e.Message(), "Zugriff verweigert Datei X");
    }
}

TEST_F(BasicsHooks, InstalledHandlerGetsAllThreeValuesAndMayReturn) {
    std::vector<std::string> seen;
    const std::exception* got = nullptr;
    SetFatalErrorHandler([&](const std::string& m, const std::string& d, const std::exception* e) {
        seen = {m, d};
        got = e;
    });
    std::runtime_error cause("boom");
    // A handler that returns lets this call return too, so code after a reported error can still
    // run. The exception travels as a plain pointer and is valid only as long as cause lives.
    ReportFatalError("msg", "detail", &cause);
    EXPECT_EQ(seen, (std::vector<std::string>{"msg", "detail"}));
    EXPECT_EQ(got, &cause);
    // An empty handler restores the default.
    SetFatalErrorHandler(nullptr);
    EXPECT_THROW(ReportFatalError("x"), TFatalException);
}

TEST_F(BasicsHooks, FatalExceptionModeRoutines) {
    EXPECT_FALSE(EnableFatalExceptionMode());
    EXPECT_TRUE(EnableFatalExceptionMode());
    // SetFatalExceptionMode returns the mode just set, while EnableFatalExceptionMode returns the
    // previous one; the mode was true before this call.
    EXPECT_FALSE(SetFatalExceptionMode(false));
    EXPECT_FALSE(EnableFatalExceptionMode());
    EXPECT_TRUE(FatalExceptionMode());
    EXPECT_TRUE(SetFatalExceptionMode(true));
}

TEST_F(BasicsHooks, OptionalHooksAnswerFalseWhenMissing) {
    EXPECT_FALSE(ReportErrorMessage("Entry is already on server and cannot be deleted"));
    EXPECT_FALSE(CanFocusControl(nullptr, 1));
    // Without a hook the text is dropped silently and nothing is thrown.
    ShowInfoMessage("nobody listens", 0);

    std::string shown;
    SetErrorMessageHook([&](const std::string& t) {
        shown = t;
        return true;
    });
    SetInfoMessageHook([&](const std::string& t, uint8_t f) { shown = t + std::to_string(f); });
    // The null control reaches the hook unchanged, so the flag alone decides the answer here.
    SetFocusTestHook([](TControl*, uint8_t flag) { return flag == 1; });
    EXPECT_TRUE(ReportErrorMessage("e"));
    EXPECT_EQ(shown, "e");
    ShowInfoMessage("i", 7);
    EXPECT_EQ(shown, "i7");
    EXPECT_TRUE(CanFocusControl(nullptr, 1));
    EXPECT_FALSE(CanFocusControl(nullptr, 0));
}

}  // namespace
}  // namespace quor
