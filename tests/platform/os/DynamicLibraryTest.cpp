/*
 * Loads the C math library through TDynamicLibrary by its full path and calls into it, then checks
 * that bad files and bare names are refused.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>

#include "platform/os/DynamicLibrary.h"
#include "support/TempDir.h"

namespace quor::os {
namespace {

// Asks the loader which file holds cos, so no library path is fixed here. The typed pointer picks
// the double overload; the result is empty if the lookup fails.
std::string LibmPath() {
    Dl_info info{};
    double (*f)(double) = &std::cos;
    if (!dladdr(reinterpret_cast<void*>(f), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(DynamicLibrary, LoadsByPathAndFindsEntries) {
    const std::string libm = LibmPath();
    ASSERT_FALSE(libm.empty());
    TDynamicLibrary lib;
    ASSERT_TRUE(lib.Load(libm)) << lib.LastError();
    auto cosine = lib.Entry<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_entry_here"), nullptr);
    EXPECT_FALSE(lib.LastError().empty());
    lib.Unload();
    EXPECT_FALSE(lib.Loaded());
    EXPECT_EQ(lib.Symbol("cos"), nullptr);
}

TEST(DynamicLibrary, FailuresAndNoSearch) {
    test::TempDir tmp;
    TDynamicLibrary lib;
    EXPECT_FALSE(lib.Load((tmp / "missing.so").string()));
    EXPECT_FALSE(lib.LastError().empty());
    EXPECT_FALSE(lib.Load(tmp.Write("fake.so", "no ELF here").string()));
    EXPECT_FALSE(lib.Load(""));
    // A bare name is taken in the current folder, never searched on the library path.
    const std::string bare = std::filesystem::path(LibmPath()).filename().string();
    // The loader itself would accept this name, since libm is already loaded, so a refusal shows
    // the name was not passed on bare.
    EXPECT_FALSE(lib.Load(bare));
}

}  // namespace
}  // namespace quor::os
