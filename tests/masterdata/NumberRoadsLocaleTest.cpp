// The framework's number roads written under one process locale and read back under another (a
// German desktop's "de_DE.UTF-8" and "C", each way): every file, statement and key holds the
// value with a point, and the value read back is the one written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "base/QuorRTTI.h"
#include "database/dbSQLBuilder.h"
#include "masterdata/QCZServiceStub.h"
#include "masterdata/QczServiceFixture.h"
#include "masterdata/QuorCadZip.Resource.QczService.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "support/ProcessLocale.h"
#include "support/TempDir.h"
#include "xml/QuorXmlSerializer.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::ScopedProcessLocale;

constexpr const char* kC = "C";
constexpr const char* kDe = test::kGermanLocale;

// Saved and loaded through the descriptor from SettingsDesc, unlike TRoadProps, which goes through
// the RTTI registry.
struct TRoadSettings {
    double Factor = 0;
};
struct TRoadProps {
    double Ratio = 0;
};

// SetUp calls this before each test, but the class registry lasts for the whole process, so the
// registration is done just once.
void RegisterRoadProps() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The setter receives a long double and narrows it to the double that the property holds.
        RegisterRttiClass<TRoadProps>("TRoadProps")
            .Float("Ratio", TFloatType::ftDouble, [](const TRoadProps& o) { return o.Ratio; },
                   [](TRoadProps& o, long double v) { o.Ratio = double(v); });
    });
}

// Binary mode keeps the bytes as stored, which Utf16Ascii relies on. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
// The ASCII of a UTF-16LE file (its byte-order mark left out).
std::string Utf16Ascii(const std::string& raw) {
    std::string out;
    // Starts behind the two bytes of the mark and takes the low byte of each pair: FF FE 31 00 32
    // 00 gives "12". An odd last byte is ignored.
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) out += raw[i];
    return out;
}

// One road: Write stores the value under the writer's locale and gives what was stored (a file's
// text, a statement, a key); Read gives the value back from it under the reader's locale.
struct TRoad {
    // Its first three characters become part of the working directory's name, so they must differ
    // from road to road.
    const char* Name;
    std::function<std::string(double, const fs::path&)> Write;
    // Returns a negative marker, -1 or -2, when nothing was found; a value under test must
    // therefore never equal one of these.
    std::function<double(const std::string&, const fs::path&)> Read;
    std::string Expected;  // what the store must hold for 1234.5
};

class NumberRoads : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::FakeQczService server;
    TQczServiceSettings savedSettings;

    void SetUp() override {
        // The service settings are global, so they are kept before the fake server's address
        // replaces them and are put back in TearDown.
        savedSettings = QczServiceSettings();
        TQczServiceSettings s;
        s.Address = server.Address();
        SetQczServiceSettings(s);
        RegisterRoadProps();
    }
    void TearDown() override { SetQczServiceSettings(savedSettings); }

    // The web-service road captures this to reach the fake server, so the returned roads must not
    // outlive the fixture.
    std::vector<TRoad> Roads() {
        std::vector<TRoad> roads;
        roads.push_back({"SQL literal",
                         [](double v, const fs::path&) {
                             TDBSQLBuilder b("T");
                             b.StartInsert();
                             b.AddReal("r", v);
                             // The second column makes a decimal comma fatal: "1234,5, 7" would be
                             // three values for two columns. It also gives the reading side a key
                             // to select by.
                             b.AddInteger("n", 7);
                             return b.Statement();
                         },
                         [](const std::string& sql, const fs::path&) {
                             sqlite3* db = nullptr;
                             // An in-memory database is new with each open, so creating table T
                             // never meets an older one.
                             sqlite3_open(":memory:", &db);
                             char* err = nullptr;
                             // Table and insert run in one call; the statement under test comes
                             // last and so needs no closing semicolon.
                             const int rc = sqlite3_exec(db, ("CREATE TABLE T (r REAL, n INTEGER);" + sql).c_str(),
                                                         nullptr, nullptr, &err);
                             EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
                             sqlite3_free(err);
                             // Stays -1 if the insert failed or no row matches.
                             double out = -1;
                             sqlite3_stmt* st = nullptr;
                             sqlite3_prepare_v2(db, "SELECT r FROM T WHERE n = 7", -1, &st, nullptr);
                             if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_double(st, 0);
                             // Finalized before the close, because SQLite refuses to close a
                             // connection that still has a prepared statement.
                             sqlite3_finalize(st);
                             sqlite3_close(db);
                             return out;
                         },
                         "INSERT INTO T (r, n) values (1234.5, 7)"});
        roads.push_back({"XML attribute",
                         [](double v, const fs::path& dir) {
                             const std::string file = (dir / "attr.xml").string();
                             auto x = TQuorXMLNeu::CreateNew(file, "ROOT", "UTF-8", true);
                             x->DocumentNode()->AddChild("E")->SetDoubAttribute("d", v);
                             EXPECT_TRUE(x->SaveToFile("", false, false));
                             const std::string raw = ReadAll(file);
                             // Cuts the element out of the file, from "<E " up to and including
                             // its "/>"; the 2 is the length of that ending.
                             return raw.substr(raw.find("<E "), raw.find("/>") + 2 - raw.find("<E "));
                         },
                         [](const std::string&, const fs::path& dir) {
                             // Ignores the text handed over and parses the file itself, so it
                             // depends on getting the same directory as the writing side.
                             TQuorXMLNeu back((dir / "attr.xml").string(), "ROOT", "UTF-8", nullptr);
                             TQuorXMLNode* e = back.DocumentNode()->GetElementByTagName("E");
                             return e ? e->GetDoubAttribute("d") : -1.0;
                         },
                         "<E d=\"1234.5\"/>"});
        roads.push_back({"settings object",
                         [](double v, const fs::path& dir) {
                             const std::string file = (dir / "settings.xml").string();
                             auto x = TQuorXMLNeu::CreateNew(file, "ROOT", "UTF-8", true);
                             TRoadSettings s;
                             s.Factor = v;
                             // Saved below the document node; the reading side finds it again
                             // under the descriptor's root name, "Settings".
                             TQuorXMLSerializer<TRoadSettings>(SettingsDesc()).SaveObject(s, x->DocumentNode());
                             EXPECT_TRUE(x->SaveToFile("", false, false));
                             const std::string raw = ReadAll(file);
                             const auto at = raw.find("Factor=");
                             // Factor=" is 8 characters long, so the search for the closing quote
                             // starts at the value. Without the attribute the whole file text is
                             // returned, and the failed comparison then shows it.
                             return at == std::string::npos ? raw : raw.substr(at, raw.find('"', at + 8) + 1 - at);
                         },
                         [](const std::string&, const fs::path& dir) {
                             TQuorXMLNeu back((dir / "settings.xml").string(), "ROOT", "UTF-8", nullptr);
                             TRoadSettings s;
                             TQuorXMLNode* e = back.DocumentNode()->GetElementByTagName("Settings");
                             if (!e) return -1.0;
                             TQuorXMLSerializer<TRoadSettings>(SettingsDesc()).LoadObject(s, e);
                             return s.Factor;
                         },
                         "Factor=\"1234.5\""});
        roads.push_back({"property (framework separator \".\")",
                         [](double v, const fs::path&) {
                             TRoadProps o;
                             o.Ratio = v;
                             // The list works on the object behind the pointer, so o has to
                             // outlive it.
                             TdvRTTIList list(&o);
                             return list.ItemsByName("Ratio")->Value();
                         },
                         [](const std::string& text, const fs::path&) {
                             TRoadProps o;
                             TdvRTTIList list(&o);
                             // Goes through the registered setter into o, which is why the result
                             // is taken from the object and not from the list.
                             list.ItemsByName("Ratio")->SetValue(text);
                             return o.Ratio;
                         },
                         "1234.5"});
        roads.push_back({"container key and index",
                         [](double v, const fs::path& dir) {
                             TIndexXmlDb db;
                             auto e = std::make_unique<TIndexXmlDbEntry>("ABC 123", "G1",
                                                                         TIndexXmlDbEntry::GenerateMime("ABC 123"));
                             // The entry holds a float. The tested values are exact in that type
                             // as well; one like 0.1 would come back changed and fail the equality
                             // check.
                             e->system_MaterialGroup = static_cast<float>(v);
                             // Taken before the entry is moved into the container, after which e
                             // is null.
                             const std::string key = e->GetLookupKey();
                             db.Add(std::move(e));
                             db.SaveToXml((dir / "Index.Xml").string());
                             const std::string ascii = Utf16Ascii(ReadAll(dir / "Index.Xml"));
                             const auto at = ascii.find("MaterialGroup=");
                             // MaterialGroup=" is 15 characters long, so the search for the
                             // closing quote begins behind the opening one. Key and attribute are
                             // joined with a space for the reading side to split.
                             return key + " " + ascii.substr(at, ascii.find('"', at + 15) + 1 - at);
                         },
                         [](const std::string& stored, const fs::path& dir) {
                             TIndexXmlDb back;
                             back.LoadFromXml((dir / "Index.Xml").string());
                             const auto& dict = back.GetEntryDict();
                             // The search starts at 4 because the key has a space of its own at
                             // index 3, in "ABC 123". For 1234.5 the separator is at 22, behind
                             // "ABC 123_RMG1234.500000".
                             const auto it = dict.find(stored.substr(0, stored.find(' ', 4)));
                             if (it == dict.end()) return -1.0;  // the key written is not the key read
                             return static_cast<double>(it->second->system_MaterialGroup);
                         },
                         "ABC 123_RMG1234.500000 MaterialGroup=\"1234.5\""});
        roads.push_back({"web-service stub",
                         [this](double v, const fs::path&) {
                             // The answer is set up before the call that will fetch it.
                             server.Answer("AddDrawingRef", test::FakeQczService::Ok());
                             AddDrawingRefRequest r;
                             r.GuidFileName = "G";
                             r.SystemMaterialGroup = v;
                             GetIQCZService()->AddDrawingRef(r);
                             // The last request is the one just made; earlier rounds used the same
                             // server.
                             const auto reqs = server.Requests();
                             for (const auto& f : reqs.back().Fields) {
                                 // A field is text with parts ended by semicolons, so the cut runs
                                 // from the name to the next one and yields
                                 // "SystemMaterialGroup=1234.5".
                                 const auto at = f.find("SystemMaterialGroup=");
                                 if (at != std::string::npos) return f.substr(at, f.find(';', at) - at);
                             }
                             return std::string("(no SystemMaterialGroup sent)");
                         },
                         [this](const std::string& sent, const fs::path&) {
                             // Only the part behind the equals sign goes into the reply, so the
                             // client has to parse the very digits it sent.
                             const std::string text = sent.substr(sent.find('=') + 1);
                             server.Answer("GetEntryList",
                                           test::FakeQczService::Ok("<a:ResultList><a:QCZZipEntryRequest>"
                                                                    "<a:GuidFileName>G</a:GuidFileName>"
                                                                    "<a:SystemMaterialGroup>" + text +
                                                                    "</a:SystemMaterialGroup>"
                                                                    "</a:QCZZipEntryRequest></a:ResultList>"));
                             const auto list = GetIQCZService()->GetEntryList(GetEntryListRequest{}).ResultList;
                             // -2 means the entry came without a value, -1 that there was no
                             // entry.
                             return list && !list->empty() ? list->front().SystemMaterialGroup.value_or(-2) : -1.0;
                         },
                         "SystemMaterialGroup=1234.5"});
        return roads;
    }

    // Static, so the lambdas can use it without capturing the fixture; the descriptor is built on
    // first use and then shared. Its names "Settings" and "Factor" must match those the settings
    // road searches for.
    static const TClassDescriptor& SettingsDesc() {
        static const TClassDescriptor d =
            TClassBuilder<TRoadSettings>("TRoadSettings").RootName("Settings").Double("Factor", &TRoadSettings::Factor).Build();
        return d;
    }
};

TEST_F(NumberRoads, WrittenUnderOneLocaleReadUnderTheOtherWithAPoint) {
    SetLocaleDecimalSeparator(".");  // the framework's own setting: what a user shows is not in question here
    // With the same locale on both sides, a comma would be read back correctly and go unnoticed by
    // the value check; the pattern check below is what catches it.
    const struct {
        const char* Writer;
        const char* Reader;
    } pairs[] = {{kDe, kC}, {kC, kDe}, {kDe, kDe}};
    for (const auto& road : Roads()) {
        for (const auto& p : pairs) {
            // A plain fraction, a negative value below one, and a whole number. All three are
            // exact in binary, so comparing with == is justified.
            for (const double v : {1234.5, -0.25, 2.0}) {
                SCOPED_TRACE(std::string(road.Name) + ": " + p.Writer + " -> " + p.Reader);
                // The directory depends on road and writer only, for example "SQLC"; later values
                // overwrite the files of earlier ones.
                const fs::path dir = tmp / (std::string(road.Name).substr(0, 3) + p.Writer);
                fs::create_directories(dir);
                std::string stored;
                {
                    // The inner block ends the writer's locale before the reader's is set, so the
                    // two never overlap.
                    ScopedProcessLocale writer(p.Writer, true);
                    stored = road.Write(v, dir);
                }
                // The exact text is known for this value only; the other two are covered by the
                // pattern and the value read back.
                if (v == 1234.5) {
                    EXPECT_EQ(stored, road.Expected);
                }
                // Looks for a comma directly between digits. The list separator in "(1234.5, 7)"
                // is followed by a space and does not match.
                EXPECT_FALSE(std::regex_search(stored, std::regex("[0-9],[0-9]"))) << stored;
                ScopedProcessLocale reader(p.Reader, true);
                EXPECT_EQ(road.Read(stored, dir), v) << stored;
            }
        }
    }
    SetLocaleDecimalSeparator("");
}

// The process locale of the test programs is the German one, so that every test meets what a
// German user's program meets.
TEST(ProcessLocale, TestsRunUnderAGermanProcessLocale) {
    // The variable only has to exist; its content is not looked at.
    if (std::getenv("QUOR_TEST_C_LOCALE")) GTEST_SKIP() << "run under C on purpose";
    // With a null locale, setlocale changes nothing and returns the name in force.
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), kDe);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);  // the C library's own conversion follows it
    EXPECT_EQ(std::string(buf), "1,5");
}

}  // namespace
}  // namespace quor
