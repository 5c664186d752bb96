#pragma once
// The settings tests' fixture: a program folder with its preference folder, the local work
// folder under the test's folder, and the warning box captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/PATHES.h"
#include "support/TempDir.h"
#include "xml/yqxml.h"

namespace quor::test {

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string savedDataHome;
    std::vector<std::string> messages;

    void SetUp() override {
        SetPathProg(tmp.Path().string());
        std::filesystem::create_directories(tmp / "pref");
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
        setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        SettingsWarningMessageHook = [this](const std::string& m) { messages.push_back(m); };
        UserPrefFolderProvider = [this] { return (tmp / "pref" / "").string(); };
        ResetSettingsCache();
    }
    void TearDown() override {
        ResetSettingsCache();
        SettingsWarningMessageHook = {};
        UserPrefFolderProvider = [] { return GetPathUserPref(); };
        if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }
    std::string Global() const { return (tmp / "pref" / "YQGLB.XML").string(); }
};

}  // namespace quor::test
