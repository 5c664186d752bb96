// The cost of one save of the small files programs share, where the writer lock and the backup
// generations weigh most: the XML master files (the test file, supplier.xml, CustKfm.xml), the
// customer colours, a settings change with its generations and a whole write with them, and the
// change log's writable open (plain, and one that sets an over-limit log aside).
//   bench_files_saves [saves a round [rounds [only]]]
// Each line: median and best over the rounds of the time per save (microseconds). `only`: the
// sections whose first words hold it ("settings", "whole", "supplier" ...), for counting the
// system calls of one road (strace -c).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "articles/Kfm.CustKfm.h"
#include "database/st_vcs.mdb.h"
#include "files/SharedFileChange.h"
#include "masterdata/StammXmlFixtures.h"
#include "masterdata/st_base.keys.h"
#include "suppliers/Supplier.h"
#include "suppliers/SupplierColor.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"
#include "xml/yqxml.h"

using namespace quor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

int gSaves = 200;
int gRounds = 5;
std::string gOnly;

bool Wanted(const char* section) { return gOnly.empty() || std::string(section).find(gOnly) != std::string::npos; }

// Runs setup once, then rounds of gSaves calls of save(i); prints microseconds per save.
void Time(const char* what, const std::function<void(int)>& save, int saves = -1) {
    if (saves < 0) saves = gSaves;
    std::vector<double> per;
    int i = 0;
    for (int r = 0; r < gRounds; ++r) {
        const auto t0 = Clock::now();
        for (int k = 0; k < saves; ++k) save(i++);
        per.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / saves);
    }
    std::sort(per.begin(), per.end());
    std::printf("%-52s median %9.1f us   best %9.1f us\n", what, per[per.size() / 2], per.front());
    std::fflush(stdout);
}

std::string Key(int i) { return "K" + std::to_string(1000000 + i); }

const TVCSStammfileInfoRec kArticles{"ART.DAT", 24, "Article"};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gSaves = std::max(1, std::atoi(argv[1]));
    if (argc > 2) gRounds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) gOnly = argv[3];
    test::TempDir dir("quor-bench-saves");
    std::printf("%d saves a round, %d rounds, in %s\n", gSaves, gRounds, dir.Path().c_str());

    // The test file: 200 entries, one changed a save.
    if (Wanted("test file")) {
        const std::string file = (dir / "test.xml").string();
        std::string doc = "<Root Version=\"1\">";
        for (int i = 0; i < 200; ++i)
            doc += "<Entry Key=\"" + Key(i) + "\"><Name>Profil " + std::to_string(i) + "</Name></Entry>";
        doc += "</Root>";
        test::WriteAll(file, test::Utf16File(doc));
        Time("test file (200 entries): change one, save", [&](int i) {
            auto f = TStammXmlBaseFile::Make<test::TestXmlFile>(file);
            f->OpenRw();
            f->WriteEnt(1 + i % 200, f->ReadEnt(1 + i % 200));
            f->Close();
        });
    }

    // supplier.xml: 50 suppliers; each save sorts one in and deletes the one two saves before.
    if (Wanted("supplier.xml")) {
        const std::string folder = (dir / "supp").string();
        fs::create_directories(folder);
        auto make = [&](const std::string& key) {
            auto s = std::make_shared<TSupplier>();
            s->SetKey(key);
            s->SetDescription("Lieferant " + key);
            return s;
        };
        {
            auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(folder);
            if (!f->FileExists()) f->createIfNotExists();
            f->OpenRw();
            for (int i = 0; i < 50; ++i) f->SortInEnt(make("S" + std::to_string(10 + i)));
            f->Close();
        }
        auto key = [](int i) { return "N" + std::to_string(10 + i % 90); };
        Time("supplier.xml (50 suppliers): sort one in, delete one", [&](int i) {
            auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(folder);
            f->OpenRw();
            if (!f->FindEnt(key(i), false)) f->SortInEnt(make(key(i)));
            if (i >= 2)
                if (auto e = f->FindEnt(key(i - 2), false)) f->DeleteEnt(e);
            f->Close();
        });
    }

    // CustKfm.xml: 200 overrides of one supplier, one description changed a save.
    if (Wanted("CustKfm.xml")) {
        const std::string folder = (dir / "kfm").string();
        fs::create_directories(folder);
        auto key = [](int i) { return "PAX " + std::to_string(i % 200); };
        {
            auto f = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(folder);
            if (!f->FileExists()) f->createIfNotExists();
            f->OpenRw();
            f->ConfigureFilters("PAX");
            for (int i = 0; i < 200; ++i) {
                auto o = std::make_shared<TCustomerKfmEntry>();
                o->SetKey(tStKey(key(i)));
                o->SetOverrideDescription(true);
                o->SetDescription("Artikel " + std::to_string(i));
                f->AddEnt(o);
            }
            f->Close();
        }
        Time("CustKfm.xml (200 overrides): change one, save", [&](int i) {
            auto f = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(folder);
            f->OpenRw();
            f->ConfigureFilters("PAX");
            if (auto e = std::dynamic_pointer_cast<TCustomerKfmEntry>(f->FindOverride(tStKey(key(i))))) {
                e->SetDescription("geaendert " + std::to_string(i));
                f->WriteEnt(e);
            }
            f->Close();
        });
    }

    // Customer colours: one supplier of 50 colours, one changed a save.
    if (Wanted("custcols.xml")) {
        const std::string path = (dir / "custcols.xml").string();
        TXmlFileCustomerSupplierColor::CreateDefaultInstance(path);
        auto colour = [](int n, const std::string& text) {
            auto c = std::make_shared<TCustomerSuppliercolor>();
            c->SetSupplierKey("S10");
            c->SetColorNumber(n);
            c->SetShortDescription("K" + std::to_string(n));
            c->SetDescription(text);
            c->SetRGBColor(n * 977);
            c->SetRGBColorValid(true);
            return c;
        };
        {
            TCustomerSupplierColorList list("S10");
            for (int c = 0; c < 50; ++c) list.Add(colour(1000 + c, "Kundenfarbe " + std::to_string(c)));
            list.SaveToStammFile();
        }
        TCustomerSupplierColorList list("S10");
        Time("custcols.xml (50 colours): change one, save", [&](int i) {
            list.findColor(1000 + i % 50)->SetDescription("geaendert " + std::to_string(i));
            list.SaveToStammFile();
        });
        TXmlFileCustomerSupplierColor::DestroyDefaultInstance();
    }

    // Settings: a change of the file as it is now, with its three backup generations.
    if (Wanted("settings")) {
        const std::string file = (dir / "YQGLB.XML").string();
        ChangeSettingsFile(file, "YQGLB", [](TQuorXMLNode& root) {
            for (int g = 0; g < 20; ++g) {
                TQuorXMLNode* n = root.AddChild("Gruppe" + std::to_string(g));
                for (int a = 0; a < 10; ++a) n->SetSingAttribute("Wert" + std::to_string(a), 1.5f * a, 3);
            }
        });
        Time("settings (20 groups): change one value, generations", [&](int i) {
            ChangeSettingsFile(file, "YQGLB", [i](TQuorXMLNode& root) {
                if (TQuorXMLNode* n = root.GetElementByTagName("Gruppe3")) n->SetSingAttribute("Wert1", 0.25f * i, 3);
            });
        });
    }
    if (Wanted("whole write")) {
        TSharedFileWrite how;
        how.Generations = StandardBackupGenerations;
        const std::string whole = (dir / "whole.xml").string();
        const std::string bytes(8192, 'w');
        Time("whole write (8 KB) with generations", [&](int) {
            uint32_t error = 0;
            WriteWholeSharedFile(whole, bytes, how, error);
        });
    }

    // The change log: a writable open that saves one record, plain and setting an over-limit log
    // aside (grown sparsely past 600 MiB).
    if (Wanted("change log")) {
        const std::string log = (dir / "vcs" / "VCSLOG.sqlite3").string();
        fs::create_directories(dir / "vcs");
        auto saveOne = [&](int i) {
            TVCSMDB db(log, false, false);
            db.CreateNewRecordRec(kArticles, Key(i))->SetField("comment", "c");
            db.Save();
        };
        saveOne(0);
        const int n = std::max(5, gSaves / 20);
        Time("change log: open, save one record", saveOne, n);
        // A log set aside takes a name by the second: each open waits for the next second, untimed.
        std::vector<double> aside;
        for (int k = 0; k < std::max(5, gRounds); ++k) {
            // time() is the clock the name is taken from (a coarse one).
            for (const time_t second = std::time(nullptr); std::time(nullptr) == second;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fs::resize_file(log, 629145600ull + 4096);
            const auto t0 = Clock::now();
            saveOne(k);
            aside.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        std::sort(aside.begin(), aside.end());
        std::printf("%-52s median %9.1f us   best %9.1f us\n", "change log: open setting a log aside, save one",
                    aside[aside.size() / 2], aside.front());
    }
    return 0;
}
