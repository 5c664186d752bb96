// Programs and workstations saving supplier.xml and CustKfm.xml at once through their own file
// classes, back to back and at random overlaps: each save adds an entry of its own (alternately
// under the program's own supplier and one all of them share) and changes its program's counter
// entry. Every acknowledged save is in the file afterwards, once. QUOR_FULL_SWEEPS=1 runs 200
// saves a program, the default a sample of 50. On every medium users save on (a share that hides
// one workstation's locks from another, one that forwards them, an exFAT stick, a disk), saves
// that also delete what they added before keep every acknowledged change and bring nothing back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "articles/Kfm.CustKfm.h"
#include "base/Basics.h"
#include "masterdata/st_base.keys.h"
#include "suppliers/Supplier.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace master_files_together {

namespace fs = std::filesystem;

const int kSaves = SweepCount(200, 50);
// A program's bound: each save reads the whole file, so 200 saves take far more than four times 50.
const std::chrono::milliseconds kBound = FullSweeps() ? std::chrono::minutes(30) : kForkedProgramBound;
constexpr int kMaxPrograms = 3;

struct Acknowledged {
    std::atomic<int> saves[kMaxPrograms];
    std::atomic<int> ready{0};
};

enum class Timing { BackToBack, RandomOverlaps };

// Sets the entry of a key to a text (sorted in when missing).
using Setter = std::function<void(const std::string& key, const std::string& text)>;
// Deletes the entry of a key.
using Remover = std::function<void(const std::string& key)>;
// What one save does between opening the file and closing it.
using Body = std::function<void(const Setter&, const Remover&)>;

// One kind of file: its entries' keys, one save and what the whole file holds (key to text).
struct Kind {
    const char* name;
    std::function<std::string(int p, int i)> newKey;  // save i of program p
    std::function<std::string(int p)> counterKey;
    std::function<void(const std::string& folder, const Body& body)> save;
    std::function<std::multimap<std::string, std::string>(const std::string& folder)> holds;
};

// Supplier keys are three characters: the program's letter and save i in base 36, odd saves
// under the program's letter, even ones under "X".
std::string Base36(int v, int width) {
    std::string s(static_cast<size_t>(width), '0');
    for (int k = width - 1; k >= 0; --k, v /= 36) s[static_cast<size_t>(k)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
    return s;
}

const Kind kSupplier{
    "supplier.xml",
    [](int p, int i) { return (i % 2 ? std::string(1, char('A' + p)) : std::string("X")) + Base36(p * 400 + i, 2); },
    [](int p) { return "Z" + std::to_string(p) + "C"; },
    [](const std::string& folder, const Body& body) {
        auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(folder);
        if (!f->FileExists()) f->createIfNotExists();
        f->OpenRw();
        body([&](const std::string& key, const std::string& text) {
            if (auto e = std::dynamic_pointer_cast<TSupplier>(f->FindEnt(key, false))) {
                e->SetDescription(text);
                f->WriteEnt(e);
                return;
            }
            auto s = std::make_shared<TSupplier>();
            s->SetKey(key);
            s->SetDescription(text);
            f->SortInEnt(s);
        }, [&](const std::string& key) {
            if (auto e = f->FindEnt(key, false)) f->DeleteEnt(e);
        });
        f->Close();
    },
    [](const std::string& folder) {
        auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(folder);
        std::multimap<std::string, std::string> out;
        const int n = f->GetSize();
        for (int i = 1; i <= n; ++i) {
            auto s = std::dynamic_pointer_cast<TSupplier>(f->ReadEnt(i));
            if (s) out.emplace(s->GetKey(), s->GetDescription());
        }
        f->Close();
        return out;
    }};

// Article keys: the supplier's three characters, then the article.
const Kind kCustKfm{
    "CustKfm.xml",
    [](int p, int i) {
        return (i % 2 ? "PA" + std::to_string(p) : std::string("XYZ")) + " " + std::to_string(p) + "-" + std::to_string(i);
    },
    [](int p) { return "XYZ c" + std::to_string(p); },
    [](const std::string& folder, const Body& body) {
        auto f = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(folder);
        if (!f->FileExists()) f->createIfNotExists();
        f->OpenRw();
        body([&](const std::string& key, const std::string& text) {
            f->ConfigureFilters(ExtractSupplierKeyStr(key));
            if (auto e = std::dynamic_pointer_cast<TCustomerKfmEntry>(f->FindOverride(tStKey(key)))) {
                e->SetDescription(text);
                f->WriteEnt(e);
                return;
            }
            auto o = std::make_shared<TCustomerKfmEntry>();
            o->SetKey(tStKey(key));
            o->SetOverrideDescription(true);
            o->SetDescription(text);
            f->AddEnt(o);
        }, [&](const std::string& key) {
            f->ConfigureFilters(ExtractSupplierKeyStr(key));
            if (auto e = f->FindOverride(tStKey(key))) f->DeleteEnt(e);
        });
        f->Close();
    },
    [](const std::string& folder) {
        auto f = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(folder);
        f->FilterAllEntries();
        std::multimap<std::string, std::string> out;
        const int n = f->GetSize();
        for (int i = 1; i <= n; ++i) {
            auto o = std::dynamic_pointer_cast<TCustomerKfmEntry>(f->ReadEnt(i));
            if (o) out.emplace(o->GetPrimary(), o->GetDescription());
        }
        f->Close();
        return out;
    }};

const Kind* const kKinds[] = {&kSupplier, &kCustKfm};

// One program: kSaves saves, each acknowledged once Close returned.
std::string Saves(const Kind& kind, const std::string& folder, int p, int programs, Timing timing,
                  Acknowledged* acks) {
    acks->ready.fetch_add(1);
    while (acks->ready.load() < programs) std::this_thread::yield();
    std::mt19937 rng(static_cast<unsigned>(7130 + p));
    for (int i = 1; i <= kSaves; ++i) {
        try {
            kind.save(folder, [&](const Setter& set, const Remover&) {
                set(kind.newKey(p, i), "save " + std::to_string(i));
                set(kind.counterKey(p), std::to_string(i));
                if (timing == Timing::RandomOverlaps) ::usleep(rng() % 1500);
            });
        } catch (const std::exception& e) {
            return "save " + std::to_string(i) + " failed: " + e.what();
        }
        acks->saves[p] = i;
        if (timing == Timing::RandomOverlaps) ::usleep(rng() % 800);
    }
    return "";
}

// What the file holds against what was acknowledged: every save of every program once, each
// counter at its program's last save, and nothing else.
std::string Missing(const Kind& kind, const std::string& folder, int programs, const Acknowledged& acks) {
    const auto held = kind.holds(folder);
    std::string out;
    size_t expected = 0;
    for (int p = 0; p < programs; ++p) {
        const std::string ps = std::to_string(p);
        int lost = 0, doubled = 0;
        for (int i = 1; i <= acks.saves[p]; ++i) {
            const auto k = held.count(kind.newKey(p, i));
            lost += k == 0;
            doubled += k > 1;
        }
        if (lost || doubled)
            out += "program " + ps + ": " + std::to_string(lost) + " of " + std::to_string(acks.saves[p].load()) +
                   " saves lost, " + std::to_string(doubled) + " doubled; ";
        const auto c = held.equal_range(kind.counterKey(p));
        const std::string want = std::to_string(acks.saves[p].load());
        if (std::distance(c.first, c.second) != 1 || c.first->second != want)
            out += "program " + ps + ": counter " + (c.first != c.second ? c.first->second : "missing") + " (" +
                   std::to_string(std::distance(c.first, c.second)) + " entries) after " + want + " saves; ";
        expected += static_cast<size_t>(acks.saves[p].load()) + (acks.saves[p] > 0);
    }
    if (held.size() != expected)
        out += std::to_string(held.size()) + " entries in the file, " + std::to_string(expected) + " saved; ";
    return out;
}

class MasterFilesSavesTogether : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    TempDir dir{"masterfiles-together"};
};

TEST_F(MasterFilesSavesTogether, ProgramsSavingAtOnceKeepEveryAcknowledgedSave) {
    for (const Kind* kind : kKinds) {
        for (const int programs : {2, 3}) {
            for (const Timing timing : {Timing::BackToBack, Timing::RandomOverlaps}) {
                const std::string label = std::string(kind->name) + ", " + std::to_string(programs) + " programs, " +
                                          (timing == Timing::BackToBack ? "back to back" : "random overlaps");
                SCOPED_TRACE(label);
                const fs::path folder = dir / (std::to_string(programs) + "-" + std::to_string(static_cast<int>(timing)) +
                                               "-" + kind->name);
                fs::create_directories(folder);
                auto* acks = SharedBlock<Acknowledged>();
                ASSERT_NE(acks, nullptr);
                std::vector<std::function<std::string()>> bodies;
                for (int p = 0; p < programs; ++p)
                    bodies.push_back([&, p] { return Saves(*kind, folder.string(), p, programs, timing, acks); });
                EXPECT_EQ(RunPrograms(bodies, kBound), "");
                EXPECT_EQ(Missing(*kind, folder.string(), programs, *acks), "");
                for (const auto& e : fs::directory_iterator(folder))
                    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
            }
        }
    }
}

// Two workstations, each with its own mount of the share, save at random overlaps while a program
// on the server's own disk saves too.
TEST_F(MasterFilesSavesTogether, TwoWorkstationsOnAShareKeepEveryAcknowledgedSave) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    for (const Kind* kind : kKinds) {
        SCOPED_TRACE(kind->name);
        const fs::path share = dir / (std::string("share-") + kind->name);
        fs::create_directories(share);
        auto* acks = SharedBlock<Acknowledged>();
        ASSERT_NE(acks, nullptr);
        auto workstation = [&](int p) {
            return [&, p]() -> std::string {
                const fs::path mnt = dir / ("ws" + std::to_string(p) + "-" + kind->name);
                return OnOwnShareMount(share, mnt, [&] {
                    return Saves(*kind, mnt.string(), p, 3, Timing::RandomOverlaps, acks);
                });
            };
        };
        const std::string out = RunPrograms({workstation(0), workstation(1), [&]() -> std::string {
                                                 return Saves(*kind, share.string(), 2, 3, Timing::RandomOverlaps, acks);
                                             }},
                                            kBound);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Missing(*kind, share.string(), 3, *acks), "");
    }
}


// Three programs on each medium: on a share two workstations (machines of their own, each with
// its own mount) and a program on the server's disk. Save i of a program adds its entry i, deletes
// its entry i - 2 and sets its counter: afterwards each program's last two entries stand once,
// none it deleted is back, its counter is its last save. QUOR_FULL_SWEEPS=1 runs 100 saves a
// program, the default a sample.
enum class Medium { ShareHidingLocks, ShareForwardingLocks, ExfatStick, Disk };

const int kSortInSaves = SweepCount(100, 25);

std::string AddDeleteSaves(const Kind& kind, const std::string& folder, int p, int programs, Acknowledged* acks) {
    acks->ready.fetch_add(1);
    while (acks->ready.load() < programs) std::this_thread::yield();
    std::mt19937 rng(static_cast<unsigned>(7135 + p));
    for (int i = 1; i <= kSortInSaves; ++i) {
        try {
            kind.save(folder, [&](const Setter& set, const Remover& remove) {
                set(kind.newKey(p, i), "save " + std::to_string(i));
                if (i > 2) remove(kind.newKey(p, i - 2));
                set(kind.counterKey(p), std::to_string(i));
                ::usleep(rng() % 1000);
            });
        } catch (const std::exception& e) {
            return "save " + std::to_string(i) + " failed: " + e.what();
        }
        acks->saves[p] = i;
        ::usleep(rng() % 500);
    }
    return "";
}

std::string LostOrBack(const Kind& kind, const std::string& folder, int programs, const Acknowledged& acks) {
    const auto held = kind.holds(folder);
    std::string out;
    size_t expected = 0;
    for (int p = 0; p < programs; ++p) {
        const int n = acks.saves[p];
        int lost = 0, back = 0, doubled = 0;
        for (int i = 1; i <= n; ++i) {
            const auto k = held.count(kind.newKey(p, i));
            if (i >= n - 1) {
                lost += k == 0;
                doubled += k > 1;
            } else {
                back += k > 0;
            }
        }
        if (lost || back || doubled)
            out += "program " + std::to_string(p) + " after " + std::to_string(n) + " saves: " + std::to_string(lost) +
                   " lost, " + std::to_string(back) + " back, " + std::to_string(doubled) + " doubled; ";
        const auto c = held.equal_range(kind.counterKey(p));
        if (n > 0 && (std::distance(c.first, c.second) != 1 || c.first->second != std::to_string(n)))
            out += "program " + std::to_string(p) + ": counter " + (c.first != c.second ? c.first->second : "missing") +
                   " after " + std::to_string(n) + " saves; ";
        expected += static_cast<size_t>(std::min(n, 2)) + (n > 0);
    }
    if (held.size() != expected)
        out += std::to_string(held.size()) + " entries in the file, " + std::to_string(expected) + " expected; ";
    return out;
}

struct MediumCase {
    Medium medium;
    const Kind* kind;
    const char* label;
};
const MediumCase kMediumCases[] = {
    {Medium::ShareHidingLocks, &kSupplier, "share hiding locks"},
    {Medium::ShareHidingLocks, &kCustKfm, "share hiding locks"},
    {Medium::ShareForwardingLocks, &kSupplier, "share forwarding locks"},
    {Medium::ExfatStick, &kSupplier, "exFAT stick"},
    {Medium::Disk, &kSupplier, "disk"},
};

// Each medium a case of its own: three programs saving a hundred times each take a while.
class SavesThatAddAndDelete : public MasterFilesSavesTogether, public ::testing::WithParamInterface<size_t> {};

TEST_P(SavesThatAddAndDelete, HoldOnEveryMedium) {
    {
        const MediumCase& c = kMediumCases[GetParam()];
        const std::string label = std::string(c.label) + ", " + c.kind->name;
        SCOPED_TRACE(label);
        const fs::path base = dir / ("medium-" + std::to_string(GetParam()));
        fs::create_directories(base);
        auto* acks = SharedBlock<Acknowledged>();
        ASSERT_NE(acks, nullptr);
        const Kind& kind = *c.kind;
        std::string out, checked;
        auto onFolder = [&](const fs::path& folder) {
            std::vector<std::function<std::string()>> bodies;
            for (int p = 0; p < 3; ++p)
                bodies.push_back([&, p] { return AddDeleteSaves(kind, folder.string(), p, 3, acks); });
            return RunPrograms(bodies, kBound);
        };
        switch (c.medium) {
            case Medium::ShareHidingLocks:
            case Medium::ShareForwardingLocks: {
                if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
                const bool forward = c.medium == Medium::ShareForwardingLocks;
                const fs::path share = base / "share";
                fs::create_directories(share);
                auto workstation = [&](int p) {
                    return [&, p]() -> std::string {
                        const fs::path mnt = base / ("ws" + std::to_string(p));
                        return OnOwnShareMount(
                            share, mnt, [&] { return AddDeleteSaves(kind, mnt.string(), p, 3, acks); }, forward,
                            forward ? std::string() : "workstation" + std::to_string(p));
                    };
                };
                out = RunPrograms({workstation(0), workstation(1),
                                   [&] { return AddDeleteSaves(kind, share.string(), 2, 3, acks); }},
                                  kBound);
                if (out.find("skip: ") == std::string::npos) checked = LostOrBack(kind, share.string(), 3, *acks);
                break;
            }
            case Medium::ExfatStick:
                out = OnExfatStick(
                    base, "32K", 64,
                    [&](const fs::path& mnt, const CacheDropper&) {
                        const std::string ran = onFolder(mnt);
                        return ran.empty() ? LostOrBack(kind, mnt.string(), 3, *acks) : ran;
                    },
                    false, kBound * 2);
                break;
            case Medium::Disk:
                out = onFolder(base);
                checked = LostOrBack(kind, base.string(), 3, *acks);
                break;
        }
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << label << ": " << out;
        EXPECT_EQ(out, "");
        EXPECT_EQ(checked, "");
    }
}
INSTANTIATE_TEST_SUITE_P(Media, SavesThatAddAndDelete, ::testing::Range<size_t>(0, std::size(kMediumCases)));

}  // namespace master_files_together
}  // namespace
