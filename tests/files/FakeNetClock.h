/*
 * Lets tests run the retry loop without real waiting: time moves on with each sleep, and the
 * fixture installs a fresh clock before a test and takes it out afterwards.
 */
#pragma once
#include "files/NetDialogTriggeringTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quor {

// Virtual time for the retry runner: a sleep advances the clock at once.
struct FakeNetClock : INetTaskClock {
    double now = 0;
    int sleeps = 0;
    std::function<void()> onSleep;
    double Now() override { return now; }
    void Sleep(double s) override {
        now += s;
        ++sleeps;
        // Called after the time has moved, so the hook sees the new value.
        if (onSleep) onSleep();
    }
};

class NetClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<FakeNetClock>();
        tNetDialogTriggeringTaskConfig::SetClock(clock);
        InitializeNetDialogTriggeringTask();
    }
    void TearDown() override { tNetDialogTriggeringTaskConfig::SetClock(nullptr); }
    std::shared_ptr<FakeNetClock> clock;
};

}  // namespace quor
