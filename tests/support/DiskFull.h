#pragma once
// A full disk for the span of a scope: after `bytes` more bytes written through platform/os every
// write fails with ERROR_DISK_FULL.
#include "platform/os/Files.h"

#include <cstdint>

namespace quor::test {

class DiskFullAfter {
public:
    explicit DiskFullAfter(int64_t bytes) { os::SetWriteBudgetForTests(bytes); }
    ~DiskFullAfter() { os::SetWriteBudgetForTests(-1); }
    DiskFullAfter(const DiskFullAfter&) = delete;
    DiskFullAfter& operator=(const DiskFullAfter&) = delete;
};

}  // namespace quor::test
