/*
 * Checks the last-error store that hands an exception's text to a caller as UTF-16, the switch
 * that enables it, and the text made for the exception being handled. The store keeps its state
 * between calls, so the fixture brings it back to its start before and after each test. The usual
 * sequence is to ask for the size with no buffer, then to fetch the text, which also clears the
 * error. The last test goes through the exported functions of the shared library, loaded at run
 * time.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/Basics.h"
#include "base/PaviDll.Error.h"
#include "base/TextRoutines.h"
#include "base/pavi/PaviExports.h"

namespace quor {
namespace {

class EFoo : public Exception {
public:
    using Exception::Exception;
};

class LastError : public ::testing::Test {
protected:
    void SetUp() override { TErrorHandler::ClassCreate(); }
    void TearDown() override {
        TErrorHandler::ClassCreate();
        // The mode is set back by its own call, because a test may leave it switched on.
        SetFatalExceptionMode(false);
    }
};

TEST_F(LastError, HandedOutOnceWithItsSize) {
    TErrorHandler::SetFromException(EFoo("x"));
    EXPECT_EQ(TErrorHandler::ErrorText(), "EFoo: x");
    int32_t has = -1;
    // Without a buffer only the size is reported and the error is kept. "EFoo: x" has 7
    // characters, and with the terminator that makes 8 * 2 = 16 bytes.
    EXPECT_EQ(TErrorHandler::GetLastError(&has, nullptr, 0), 16);
    EXPECT_EQ(has, 1);
    EXPECT_TRUE(TErrorHandler::HasError());

    char16_t buf[9];
    // The filler shows how far the call writes: sizes are in bytes, so 16 of them fill 8 places
    // and the ninth must keep its '#'.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(TErrorHandler::GetLastError(&has, buf, 16), 16);
    EXPECT_EQ(std::u16string(buf, 9), std::u16string(u"EFoo: x\0#", 9));
    // Fetching the text has cleared the error, so nothing is left to report.
    EXPECT_EQ(TErrorHandler::GetLastError(&has, buf, 16), 0);
    EXPECT_EQ(has, 0);
}

TEST_F(LastError, NeverWritesPastTheGivenSize) {
    TErrorHandler::SetFromException(std::runtime_error("Zugriff verweigert"));
    int32_t has = 0;
    int32_t size = TErrorHandler::GetLastError(&has, nullptr, 0);
    // The text has 38 characters, which gives 2 * 38 + 2 = 78 bytes.
    ASSERT_EQ(size, 2 * static_cast<int32_t>(std::string("std::runtime_error: Zugriff verweigert").size()) + 2);
    std::u16string buf(static_cast<size_t>(size / 2), u'#');
    // One character short: the needed size is still returned, so the caller can try again with a
    // larger buffer.
    EXPECT_EQ(TErrorHandler::GetLastError(&has, buf.data(), size - 2), size);
    EXPECT_EQ(buf, std::u16string(buf.size(), u'#'));  // too small: untouched, error kept
    EXPECT_TRUE(TErrorHandler::HasError());
    EXPECT_EQ(TErrorHandler::GetLastError(nullptr, buf.data(), size), size);  // a null HasError is allowed
    EXPECT_EQ(Utf16ToUtf8(std::u16string_view(buf.data(), buf.size() - 1)), "std::runtime_error: Zugriff verweigert");
    EXPECT_FALSE(TErrorHandler::HasError());
}

TEST_F(LastError, NonAsciiTextIsUtf16) {
    TErrorHandler::SetFromException(EFoo("Datei \xC3\xA4"));
    char16_t buf[16] = {};
    // The 13 characters take 14 bytes in UTF-8, as the last one needs two; counting those would
    // give 30 instead of 28.
    EXPECT_EQ(TErrorHandler::GetLastError(nullptr, buf, sizeof buf), 2 * 13 + 2);  // characters, not bytes
    EXPECT_EQ(std::u16string(buf), u"EFoo: Datei ä");
}

TEST_F(LastError, EnableSavesAndRestoresFatalExceptionMode) {
    // The result is the state before the call, and a value other than 1 enables as well.
    EXPECT_FALSE(TErrorHandler::EnableLastError(5));
    EXPECT_TRUE(TErrorHandler::LastErrorEnabled());
    EXPECT_TRUE(FatalExceptionMode());
    EXPECT_TRUE(TErrorHandler::EnableLastError(1));
    // The first call had already switched the fatal mode on, so the second saved true, and that is
    // what comes back here.
    EXPECT_TRUE(TErrorHandler::EnableLastError(0));  // restores the mode saved by the second call
    EXPECT_TRUE(FatalExceptionMode());
    EXPECT_FALSE(TErrorHandler::LastErrorEnabled());

    TErrorHandler::ClassCreate();
    SetFatalExceptionMode(true);
    EXPECT_FALSE(TErrorHandler::EnableLastError(0));  // without an enabling call: the initial false
    EXPECT_FALSE(FatalExceptionMode());
}

TEST_F(LastError, StackTextOnlyWithTheOption) {
    TErrorHandler::SetFromException(EFoo("a"));
    EXPECT_EQ(TErrorHandler::StackText(), "");
    TErrorHandler::SetStackOption(true);
    TErrorHandler::SetFromException(EFoo("b"));
    // The content depends on the machine and the build, so only its presence is checked.
    EXPECT_NE(TErrorHandler::StackText(), "");
    TErrorHandler::Reset();
    EXPECT_EQ(TErrorHandler::StackText(), "");
}

TEST(CurrentExceptionText, DescribesTheHandledException) {
    EXPECT_EQ(CurrentExceptionText(), "");
    try {
        throw EFoo("Datei fehlt");
    } catch (...) {
        std::string t = CurrentExceptionText();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(t.rfind("Exception EFoo in Modul base_tests bei ", 0), 0u) << t;
        EXPECT_NE(t.find(".\r\nDatei fehlt.\r\n"), std::string::npos) << t;
    }
    try {
        throw std::runtime_error(std::string(2000, 'x') + ".");
    } catch (...) {
        std::string t = CurrentExceptionText();
        // The message alone has 2001 characters; the whole text is cut to 1024.
        EXPECT_EQ(t.size(), 1024u);
        EXPECT_EQ(t.find("x.."), std::string::npos);  // no second full stop
    }
}

// The exports as a host sees them: the shared library loaded on its own.
TEST(PaviExports, CallableThroughTheSharedLibrary) {
    // RTLD_NOW resolves the symbols while loading, so a missing one shows up here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols out of the lookup for others.
    void* lib = dlopen(QUOR_PAVI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto getLastError = reinterpret_cast<decltype(&pavi_GetLastError)>(dlsym(lib, "pavi_GetLastError"));
    auto enableLastError = reinterpret_cast<decltype(&pavi_EnableLastError)>(dlsym(lib, "pavi_EnableLastError"));
    ASSERT_NE(getLastError, nullptr);
    ASSERT_NE(enableLastError, nullptr);
    // Nothing else of the framework is visible from outside.
    EXPECT_EQ(dlsym(lib, "_ZN4quor13TErrorHandler5ResetEv"), nullptr);

    int32_t has = 7;
    char16_t buf[4] = {u'#', u'#', u'#', u'#'};
    // Without an error the result is 0 and the buffer stays untouched, though it would have room.
    EXPECT_EQ(getLastError(&has, buf, sizeof buf), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_FALSE(enableLastError(1));
    EXPECT_TRUE(enableLastError(1));
    EXPECT_TRUE(enableLastError(0));
    EXPECT_FALSE(FatalExceptionMode());  // the library keeps its own framework state
    dlclose(lib);
}

}  // namespace
}  // namespace quor
