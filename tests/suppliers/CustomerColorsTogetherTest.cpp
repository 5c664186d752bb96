// Programs and workstations saving customer colours into one custcols.xml at once, back to back
// and at random overlaps: each save loads one supplier's colours, adds a colour and, for the
// supplier all of them share, changes its own colour there. Every acknowledged colour and the last
// acknowledged change of each program are in the file afterwards.
// QUOR_FULL_SWEEPS=1 runs 200 saves a program, the default a sample of 50 (the whole suite stays
// within its time-out on a loaded machine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/Basics.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "suppliers/SupplierColor.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace custcols_together {

namespace fs = std::filesystem;

const int kSaves = SweepCount(200, 50);
constexpr int kMaxPrograms = 3;
const char* const kShared = "XYZ";

struct Acknowledged {
    std::atomic<int> saves[kMaxPrograms];
    std::atomic<int> counter[kMaxPrograms];  // the program's own colour of the shared supplier
    std::atomic<int> ready{0};
};

std::string Own(int p) { return "P" + std::to_string(p); }
// Odd saves go to the program's own supplier, even ones to the shared one.
std::string SupplierOf(int i, int p) { return i % 2 ? Own(p) : kShared; }
int NewColour(int p, int i) { return 100 + p * 1000 + i; }
int CounterColour(int p) { return 10 + p; }

struct Instance {
    explicit Instance(const std::string& path) { TXmlFileCustomerSupplierColor::CreateDefaultInstance(path); }
    ~Instance() { TXmlFileCustomerSupplierColor::DestroyDefaultInstance(); }
};

std::string Saves(const std::string& path, int p, int programs, bool overlaps, Acknowledged* acks) {
    Instance instance(path);
    acks->ready.fetch_add(1);
    while (acks->ready.load() < programs) std::this_thread::yield();
    std::mt19937 rng(static_cast<unsigned>(133 + p));
    for (int i = 1; i <= kSaves; ++i) {
        try {
            TCustomerSupplierColorList list(SupplierOf(i, p));
            if (overlaps) ::usleep(rng() % 1500);
            auto c = std::make_shared<TCustomerSuppliercolor>();
            c->SetSupplierKey(list.SupplierKey());
            c->SetColorNumber(NewColour(p, i));
            c->SetDescription("save " + std::to_string(i));
            list.Add(c);
            if (list.SupplierKey() == kShared) {
                auto own = list.findColor(CounterColour(p));
                if (!own) {
                    own = std::make_shared<TCustomerSuppliercolor>();
                    own->SetSupplierKey(kShared);
                    own->SetColorNumber(CounterColour(p));
                    list.Add(own);
                }
                own->SetDescription(std::to_string(i));
            }
            list.SaveToStammFile();
        } catch (const std::exception& e) {
            return "save " + std::to_string(i) + " failed: " + e.what();
        }
        if (SupplierOf(i, p) == kShared) acks->counter[p] = i;
        acks->saves[p] = i;
        if (overlaps) ::usleep(rng() % 800);
    }
    return "";
}

std::string Missing(const std::string& path, int programs, const Acknowledged& acks) {
    Instance instance(path);
    TCustomerSupplierColorList shared(kShared);
    std::string out;
    for (int p = 0; p < programs; ++p) {
        TCustomerSupplierColorList own(Own(p));
        int lost = 0;
        for (int i = 1; i <= acks.saves[p]; ++i)
            lost += !(i % 2 ? own : shared).findColor(NewColour(p, i));
        if (lost) out += Own(p) + ": " + std::to_string(lost) + " of " + std::to_string(acks.saves[p].load()) + " colours lost; ";
        const auto counter = shared.findColor(CounterColour(p));
        const std::string want = std::to_string(acks.counter[p].load());
        if (!counter || counter->GetDescription() != want)
            out += Own(p) + ": its colour of " + kShared + " reads " + (counter ? counter->GetDescription() : "nothing") +
                   " after save " + want + "; ";
    }
    const int colours = [&] {
        int n = shared.Count();
        for (int p = 0; p < programs; ++p) n += TCustomerSupplierColorList(Own(p)).Count();
        return n;
    }();
    int expected = 0;
    for (int p = 0; p < programs; ++p) expected += acks.saves[p] + (acks.counter[p] > 0);
    if (colours != expected) out += std::to_string(colours) + " colours in the file, " + std::to_string(expected) + " saved; ";
    return out;
}

class CustomerColorsTogether : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    TempDir dir{"custcols-together"};
};

TEST_F(CustomerColorsTogether, ProgramsSavingAtOnceKeepEveryAcknowledgedColour) {
    for (const int programs : {2, 3}) {
        for (const bool overlaps : {false, true}) {
            SCOPED_TRACE(std::to_string(programs) + " programs, " + (overlaps ? "random overlaps" : "back to back"));
            const std::string path =
                (dir / ("custcols-" + std::to_string(programs) + (overlaps ? "-o" : "-b") + ".xml")).string();
            auto* acks = SharedBlock<Acknowledged>();
            ASSERT_NE(acks, nullptr);
            std::vector<std::function<std::string()>> bodies;
            for (int p = 0; p < programs; ++p)
                bodies.push_back([&, p] { return Saves(path, p, programs, overlaps, acks); });
            EXPECT_EQ(RunPrograms(bodies), "");
            EXPECT_EQ(Missing(path, programs, *acks), "");
            EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str()), 0);
        }
    }
}

// Two workstations, each with its own mount of the share, and a program on the server's disk: on a
// share whose server keeps the locks, and on one that hides one workstation's locks from another.
TEST_F(CustomerColorsTogether, TwoWorkstationsOnAShareKeepEveryAcknowledgedColour) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    for (const bool forwardLocks : {true, false}) {
        SCOPED_TRACE(forwardLocks ? "locks forwarded" : "locks hidden");
        const fs::path share = dir / (forwardLocks ? "share" : "share-hiding");
        fs::create_directories(share);
        const std::string onServer = (share / "custcols.xml").string();
        auto* acks = SharedBlock<Acknowledged>();
        ASSERT_NE(acks, nullptr);
        auto workstation = [&](int p) {
            return [&, p]() -> std::string {
                const fs::path mnt = dir / ((forwardLocks ? "ws" : "wsh") + std::to_string(p));
                return OnOwnShareMount(
                    share, mnt, [&] { return Saves((mnt / "custcols.xml").string(), p, 3, true, acks); }, forwardLocks,
                    forwardLocks ? std::string() : "workstation" + std::to_string(p));
            };
        };
        const std::string out = RunPrograms(
            {workstation(0), workstation(1), [&]() -> std::string { return Saves(onServer, 2, 3, true, acks); }});
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Missing(onServer, 3, *acks), "");
    }
}

}  // namespace custcols_together
}  // namespace
