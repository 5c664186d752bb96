// Shown to check_test_waits.py --expect: each road once, then forms the check lets through.
TEST(Waits, Roads) {
    EXPECT_TRUE(test::WaitFor([&] { return done; }, 2000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reloads == before && bound.elapsed() < 5000) Status.idle();
    EXPECT_EQ(test::RunPrograms({body}, std::chrono::seconds(30)), "");
    EXPECT_TRUE(answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready);
    for (int i = 0; i < 3000 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([&] {
        return painted;
    },
                        3000));
    if (fork() == 0) alarm(40);
    guard.start(3000);
    QTimer::singleShot(2000, [&] { lingered = true; });
}

TEST(Waits, LetThrough) {
    EXPECT_TRUE(test::WaitFor([&] { return done; }));
    test::WaitFor([] { return false; }, 30);  // a pause
    EXPECT_LT(Clock::now() - start, std::chrono::minutes(5));
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    EXPECT_EQ(test::RunPrograms({body}), "");
    const std::string out = test::AsNobody(
        [] { return std::string(); },
        std::chrono::milliseconds(300));  // not a verdict: the bound under test
    EXPECT_TRUE(answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    for (int i = 0; i < kHangMs && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The comment names none of it: WaitFor([&] { return x; }, 20) and now() + seconds(1).
    const char* text = "WaitFor([&] { return x; }, 20)";
    alarm(0);
    alarm(120);
    timer->start(5);
    guard.start(test::kHangMs);
}
