#pragma once
// Record files of the master-data tests: 12-byte records keyed by a 32-bit number.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "files/FCB.h"
#include "masterdata/st_base.h"

namespace quor::test {

#pragma pack(push, 1)
struct KeyRec {
    int32_t key;
    int32_t payload;
    int32_t pad;
};
#pragma pack(pop)

class KeyFile : public tStammFile {
public:
    KeyFile(const std::string& path, const std::string& name = "KEYS.DAT") : tStammFile(path, name, sizeof(KeyRec)) {}
    int32_t Gleich(const void* a, const void* b) override {
        int32_t x = static_cast<const KeyRec*>(a)->key, y = static_cast<const KeyRec*>(b)->key;
        return x == y ? 0 : (x < y ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override { return std::to_string(static_cast<const KeyRec*>(v)->key); }
};

inline KeyRec R(int32_t key, int32_t payload = 0) { return {key, payload, 0}; }

// The names in a folder, without the change counters that writers and readers sharing a record
// file keep beside it (".<NAME>.count").
inline std::set<std::string> FilesBesides(const std::filesystem::path& dir) {
    std::set<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (!(n.size() > 7 && n[0] == '.' && n.compare(n.size() - 6, 6, ".count") == 0)) r.insert(n);
    }
    return r;
}

// Both ways of laying views over a record file: the 64-bit default and the moving views.
constexpr TMappedFileViewPolicy kViewPolicies[] = {TMappedFileViewPolicy::WholeFile,
                                                   TMappedFileViewPolicy::MovingViews};
inline const char* PolicyName(TMappedFileViewPolicy p) {
    return p == TMappedFileViewPolicy::WholeFile ? "whole-file view" : "moving views";
}

// Mapped files created during its lifetime take the policy.
class ScopedViewPolicy {
public:
    explicit ScopedViewPolicy(TMappedFileViewPolicy p) : saved_(MappedFileDefaultViewPolicy) {
        MappedFileDefaultViewPolicy = p;
    }
    ~ScopedViewPolicy() { MappedFileDefaultViewPolicy = saved_; }
    ScopedViewPolicy(const ScopedViewPolicy&) = delete;
    ScopedViewPolicy& operator=(const ScopedViewPolicy&) = delete;

private:
    TMappedFileViewPolicy saved_;
};

// Both back ends of record files: one mapped view per thread (UseMMF on) and one record-file
// object per thread (off). Record-file suites run once for each.
class ScopedBackEnd {
public:
    explicit ScopedBackEnd(bool useMMF) : saved_(UseMMF.load()) { UseMMF = useMMF; }
    ~ScopedBackEnd() { UseMMF = saved_; }
    ScopedBackEnd(const ScopedBackEnd&) = delete;
    ScopedBackEnd& operator=(const ScopedBackEnd&) = delete;

private:
    bool saved_;
};
inline std::string BackEndName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Mapped" : "Fcb"; }
#define QUOR_BOTH_BACK_ENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(BackEnds, Suite, ::testing::Bool(), ::quor::test::BackEndName)

// Points the local temporary folder (below XDG_DATA_HOME) into a test folder for its lifetime.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::string& dir) {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~ScopedDataHome() {
        if (had_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace quor::test
