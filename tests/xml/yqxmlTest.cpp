/*
 * Checks how global settings (root YQGLB) and user settings (root YQ) get from XML into their
 * records, including which source is used when a file is missing or damaged. The file tests build
 * on SettingsFileTest and its temporary folder and collected messages; the getters share one
 * cached record, so a changed file is seen only after ResetSettingsCache. The group tests need no
 * settings file: they parse literal text through Doc and hand its root node to the read functions,
 * or write a filled record to XML text and compare what is read back. Expected defaults often
 * differ between a group that is missing and one that is present without attributes, so both cases
 * are tested.
 */
#include "xml/yqxml.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/Basics.Languages.h"
#include "base/Conversions.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "xml/SettingsFixture.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

using test::SettingsFileTest;


// Each text has its own timeout, so one number tells which source was used: 77 is the main file,
// 55 the backup and 30 the built-in default.
const char* const kGoodGlobal = R"(<?xml version="1.0"?><YQGLB><SSO ssotimeout="77"/></YQGLB>)";
const char* const kGoodBackup = R"(<?xml version="1.0"?><YQGLB><SSO ssotimeout="55"/></YQGLB>)";
// Not well-formed: SSO is never closed and the last tag lacks its closing bracket. The 9 must
// therefore never turn up in a record.
const char* const kBroken = "<YQGLB><SSO ssotimeout=\"9\"></YQGLB";

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndNoMessage) {
    const TTechvorGlbXML* g = GetGlobalSettings();
    EXPECT_TRUE(messages.empty());
    TQuorXMLNode* node = nullptr;
    std::string used;
    bool isNew = false;
    // Even without a file the caller gets a usable document, with an empty root element and the
    // path where the file would be.
    TQuorXMLNeu* doc = OpenGlobalSettingsXml("", "", node, used, isNew);
    EXPECT_EQ(doc->DocumentNode()->TagName(), "YQGLB");
    EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0);
    EXPECT_EQ(used, Global());
    EXPECT_EQ(g->sso.ssoShutdownTimeout, 30);
    EXPECT_EQ(g->sso.ssoShutdownType, sso_never_shutdown);
    // The single byte 1 marks that no calculation is set. XML 1.0 does not allow that character,
    // so the file form needs another spelling for it.
    EXPECT_EQ(g->kalk.StandardKalkdat, "\x01");
    EXPECT_FLOAT_EQ(g->ausdrucke.BarcodeRatio, 2.0f);
    EXPECT_FALSE(fs::exists(Global())) << "nothing writes the settings file";
}

TEST_F(SettingsFileTest, CorruptFileRecoversFromTheBackupWithoutWritingTheInstallation) {
    tmp.Write("pref/YQGLB.XML", kBroken);
    tmp.Write("pref/YQGLB.xml.bak", kGoodBackup);
    const TTechvorGlbXML* g = GetGlobalSettings();
    EXPECT_EQ(g->sso.ssoShutdownTimeout, 55);
    ASSERT_EQ(messages.size(), 1u);
    // Recovery takes place in a work copy, and the message names that copy rather than the
    // installed file.
    const std::string work = SettingsWorkCopyPath(Global());
    EXPECT_EQ(messages[0], "Die Einstellungen in der Datei \"" + work +
                               "\" waren ungültig.\rAus diesem Grund wurde die letzte Sicherung geladen!");
    EXPECT_EQ(tmp.Read("pref/YQGLB.XML"), kBroken) << "the installation is only read";
    EXPECT_FALSE(fs::exists(tmp / "pref" / "YQGLB.xml.err"));
    // The damaged text is kept next to the work copy with the ending .xml.err, while the work copy
    // itself receives the backup's content.
    std::filesystem::path err(work);
    err.replace_extension(".xml.err");
    EXPECT_EQ(tmp.Read(fs::relative(err, tmp.Path())), kBroken);
    EXPECT_EQ(tmp.Read(fs::relative(work, tmp.Path())), kGoodBackup);
}

// Damaged files whose repair attempt fails as well (an entity that the fix-up replaces, with
// another fault left) recover from the backup like any other damage; so does a damaged backup
// recover to defaults.
TEST_F(SettingsFileTest, FileThatTheRepairCannotSaveRecoversFromTheBackup) {
    // XML itself does not define &euro;, so the text needs a replacement there before it can
    // parse. The cut-off closing tag is still wrong after that.
    const char* const kEuroAndCut = "<YQGLB><SSO ssotimeout=\"9\" name=\"5 &euro;\"></YQGLB";
    tmp.Write("pref/YQGLB.XML", kEuroAndCut);
    tmp.Write("pref/YQGLB.xml.bak", kGoodBackup);
    const TTechvorGlbXML* g = nullptr;
    ASSERT_NO_THROW(g = GetGlobalSettings());
    EXPECT_EQ(g->sso.ssoShutdownTimeout, 55);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].ends_with("\rAus diesem Grund wurde die letzte Sicherung geladen!"));

    // Without this reset the getter would return the record from the first half. Now the main file
    // and the backup are both damaged, which must still give a single message and the default of
    // 30.
    ResetSettingsCache();
    messages.clear();
    tmp.Write("pref/YQGLB.xml.bak", kEuroAndCut);
    ASSERT_NO_THROW(g = GetGlobalSettings());
    EXPECT_EQ(g->sso.ssoShutdownTimeout, 30);
    ASSERT_EQ(messages.size(), 1u);
}

// Programs starting at once on a damaged file with a good backup: every one of them runs on the
// backup's settings, whatever the others do to the shared work copy meanwhile.
TEST_F(SettingsFileTest, ProgramsRecoveringAtOnceAllRunOnTheBackup) {
    tmp.Write("pref/YQGLB.XML", kBroken);
    tmp.Write("pref/YQGLB.xml.bak", kGoodBackup);
    const int starts = test::SweepCount(150, 40);
    // Returns an empty string on success and a description otherwise; RunPrograms is expected to
    // give back an empty string when no program complains.
    auto program = [&]() -> std::string {
        int defaults = 0;
        for (int i = 0; i < starts; ++i) {
            // A cache created anew in each turn makes each load go to the files, as a freshly
            // started program would.
            std::unique_ptr<TQuorXMLNeu> cache;
            TQuorXMLNode* node = nullptr;
            TQuorXMLNeu* doc = LoadSettingsXmlWithBackup(cache, "YQGLB", Global(), node, "");
            // A missing document, root or SSO element counts as a start on the defaults, just like
            // a wrong timeout, and is not dereferenced.
            TQuorXMLNode* sso = doc && doc->DocumentNode() ? doc->DocumentNode()->GetElementByTagName("SSO") : nullptr;
            defaults += !sso || sso->GetIntAttribute("ssotimeout") != 55;
        }
        return defaults ? std::to_string(defaults) + " of " + std::to_string(starts) + " starts ran on the defaults" : "";
    };
    // The same function is passed three times, so three programs compete for one work copy.
    EXPECT_EQ(test::RunPrograms({program, program, program}), "");
    EXPECT_EQ(tmp.Read("pref/YQGLB.XML"), kBroken) << "the installation is only read";
}

// A settings file that is a named pipe is refused at once: the program starts on the backup.
TEST_F(SettingsFileTest, NamedPipeInPlaceOfTheFileIsRefusedAtOnce) {
    // Opening a named pipe for reading normally blocks until a writer appears. The getter
    // therefore runs in a program of its own, where a stall cannot hold up the test itself.
    ASSERT_EQ(::mkfifo(Global().c_str(), 0666), 0);
    tmp.Write("pref/YQGLB.xml.bak", kGoodBackup);
    auto start = [&]() -> std::string {
        return GetGlobalSettings()->sso.ssoShutdownTimeout == 55 ? "" : "not the backup's settings";
    };
    EXPECT_EQ(test::RunPrograms({start}), "");
}

TEST_F(SettingsFileTest, CorruptFileWithoutBackupGivesDefaults) {
    tmp.Write("pref/YQGLB.XML", kBroken);
    const TTechvorGlbXML* g = GetGlobalSettings();
    EXPECT_EQ(g->sso.ssoShutdownTimeout, 30);
    ASSERT_EQ(messages.size(), 1u);
    // Without a backup the message ends differently: it reports restored defaults, not a loaded
    // backup.
    EXPECT_TRUE(messages[0].ends_with("\rDie Standardeinstellungen wurden wiederhergestellt."));
}

TEST_F(SettingsFileTest, RecordIsReadOnceAndShared) {
    tmp.Write("pref/YQGLB.XML", kGoodGlobal);
    const TTechvorGlbXML* first = GetGlobalSettings();
    // The file now says 55, but neither the record nor the document behind it is read again, so
    // both checks below still find 77.
    tmp.Write("pref/YQGLB.XML", kGoodBackup);
    EXPECT_EQ(GetGlobalSettings(), first);
    EXPECT_EQ(first->sso.ssoShutdownTimeout, 77);
    TQuorXMLNode* node = nullptr;
    std::string used;
    // Starts as true so that the later check proves the call has set it to false.
    bool isNew = true;
    OpenGlobalSettingsXml("", "SSO", node, used, isNew);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(node->GetIntAttribute("ssotimeout"), 77) << "the cached document";
}

TEST_F(SettingsFileTest, UserRecordWithOutOfRangeCountIsStillPublished) {
    tmp.Write("pref/YQUSER.XML", R"(<YQ ControlFont=""><HM count="150" Button1="4" Button100="9"/></YQ>)");
    tmp.Write("pref/YQGLB.XML", kGoodGlobal);
    const TTechvorUserXml* u = GetUserSettings();
    ASSERT_NE(u, nullptr);
    // The stored count of 150 is limited to 100. Button numbers are used directly as array
    // indexes, so Button100 lands in Buttons[100].
    EXPECT_EQ(u->HM.DontShowButtons.count, 100);
    EXPECT_EQ(u->HM.DontShowButtons.Buttons[100], 9);
    EXPECT_EQ(u->controlFont, "MS SANS SERIF");
    // Getting the same pointer again shows that the out-of-range count did not stop the record
    // from being cached.
    EXPECT_EQ(GetUserSettings(), u);
}

// ---- groups read from documents ----

struct Doc {
    // Owns the document. Nodes obtained through Root() belong to it and must not be used after the
    // Doc is gone.
    std::unique_ptr<TQuorXMLNeu> x;
    explicit Doc(const std::string& root) : x(TQuorXMLNeu::CreateNew("", root, "UTF-16", true)) {}
    static Doc Parse(const std::string& text) {
        // The root name given here is only a placeholder, since loading the text replaces the
        // content. A text that fails to load is reported, but the test goes on, because EXPECT
        // does not stop it.
        Doc d("X");
        EXPECT_TRUE(d.x->LoadXMLData(text, false));
        return d;
    }
    TQuorXMLNode* Root() const { return x->DocumentNode(); }
};

TTechvorGlbXML ReadGlobal(const std::string& xml) {
    TTechvorGlbXML g;
    // The temporary Doc lives until the end of this statement, so its root node is valid during
    // the call. Storing the node in a variable first would leave it dangling.
    ReadGlobalSettingsFrom(Doc::Parse(xml).Root(), g);
    return g;
}

TTechvorGlbXML FilledGlobal() {
    TTechvorGlbXML g;
    // A null node means that the group is missing, so the record starts with the reader's
    // defaults. A value set below proves something only if it differs from its default: a field
    // neither written nor read back would otherwise still compare equal.
    ReadGlobalSettingsFrom(nullptr, g);
    g.companylanguage = 3;
    g.UseCalcFabUnit = true;
    // The brace lists fill the fields in declaration order, so inserting a field into one of these
    // records shifts the values after it.
    g.InetArea.Proxy = {8080, true, "proxyuser", TSettingsSecret("pr0xy pass"), "proxy.local", 4};
    // The 'ä' makes the round trip cover a secret with text outside ASCII.
    g.InetArea.Account = {"acc", TSettingsSecret("äccount-secret")};
    g.InetArea.NATKeepAliveEnabled = true;
    g.ActiveDirectoryArea = {true, "LDAP://dc", "person", "mail"};
    g.ProfilBest.valid = true;
    g.ProfilBest.Sheet = "Tabelle1";
    g.ProfilBest.Kopf["Objektname"] = "B2";
    g.ProfilBest.Items["Profil"]["Nummer"] = "C";
    g.GlasBest.Extra["MaxGlasses"] = "12";
    g.BeschlagBest.Items["Artikel"]["Farbe"] = "F";
    g.ZubehoerBest.Items["Artikel"]["BezStk"] = "Q";
    g.MaterialBest.Items["Glas"]["AufbBez"] = "G";
    g.DichtRaBest.Kopf["MaxArtikel"] = "40";
    g.Zuschnittsliste.Items["Zuschnitt"]["HolzMassX"] = "X9";
    g.glaskalk.Items["Glas"]["AufbBez"] = "H";
    g.rechnung.Kopf["MwSt"] = "M";
    g.rechnung.Kopf["Kunde9"] = "K9";
    g.rechnung.Items["Pos"]["kurzbeschreibung"] = "D";
    g.kalk.StandardKalkdat = "KALK1";
    g.kalk.AutoUpdateApportionCosts = false;
    g.kalk.LohnInKalkdat[21] = true;
    g.kalk.LohnFertigung[15] = "L15";
    g.kalk.UmlageKosten = uk_subentries;
    g.kalk.kostenarten[3] = {12, "Lohn", kaz_Lohn, true};
    // Two entries, because one exists by default even when the file stores none. Only with a
    // second entry does the round trip show that the length of the list is kept.
    g.kalk.excel.resize(2);
    g.kalk.excel[1].bez = "Zweite";
    g.kalk.excel[1].Places["Vorlage"] = "k.xlsx";
    g.kalk.excel[1].alle["Holzprofile"] = "C7";
    g.kalk.excel[1].Parts["Montage"]["h"] = "D9";
    for (auto& s : g.kalk.excel) s.index = 31;
    g.fOfferOption.LayoutFontName = "Arial";
    g.fOfferOption.LayoutFontSize = 10.5;
    g.fOfferOption.OfferAreaDiscount[23] = -5;
    g.fOfferOption.OfferNoSeperateHeadline = oofh_halbeLeerzeile;
    g.AlternDatenImport.HauptnummerSysHerst = 8;
    g.vcs.SupplierID = 17;
    g.vcs.hersteller = {{"m1", "k1"}, {"m2", "k2"}};
    g.tobit = {"srv", "file"};
    g.Saege[2].Ungleich4590LaengerUm = 2.5f;
    g.Saege[2].WinkelUeber.winkel = 45;
    g.Saege[2].SpannnlagenDB = "db";
    g.Saege[2].pixely = 600;
    g.Materialdarstellung[md_MatPutz] = {true, 255, 3, 0.25f, 45};
    g.ift.password = TSettingsSecret("ift-pw");
    g.ift.ClientId = "cid";
    g.schnittstellen.Dates["TRZ"] = "2024-01-02";
    g.XMLArticleExport.DRAWINGSSCALE = 5;
    g.XMLArticleExport.FILTER = ikef_own;
    g.Zarqold.FTPPassword = TSettingsSecret("ftp-pw");
    g.Zarqold.EMAILPassword = TSettingsSecret("mail-pw");
    g.Zarqold.TarvonMarke = "XY";
    g.Zarqold.CurrentOrderCount = 4;
    g.Zarqold.LastOrderDate = 45000.25;
    g.cid[17] = {4, 5, "Tür", "T"};
    g.sso = {10, sso_ask_shutdown};
    g.ee.bemstyle = bm_Linien;
    g.ee.SymbolLinePatternOutsideAway = 3;
    g.ee._FasPlan = ept_ansa;
    g.ee._FensPlan = ept_rahmen;  // a stored 0 reads as a plan type
    g.ee.JobtextBez[5] = "J5";
    g.ee.JobtextValid[2] = true;
    g.ee.VerarbeitungsortNamen[0] = "Werk";
    g.ee.FertNamen.fasri[10] = "R";
    g.ee.Zeit_bis_Sicher = -2;
    g.ausdrucke.TabellenAsTabs = true;
    g.ausdrucke.BezRabatte[3] = "R4";
    g.ausdrucke.IstZuschlag[0] = true;
    g.ausdrucke.UWertausgabeUKFormat = uwa_US;
    g.ausdrucke.BarcodeRatio = 3.5f;
    g.ausdrucke.Wasserzeichen = "W";
    g.pbz.CncMachiningsMarker = "*";
    g.pbz.BetriebsstandardValid = true;
    g.pbz.Stations[15] = {{1, 1, 2}, {-3, 2, 255}};
    g.pbz.excludes = {{"H", {7, 0, 9}}};
    g.pbz.sccamnr = {{"h", "o", "n", "b"}};
    g.firmenkopf = {1, 2, 3, 4, 5};
    g.dichtautomat.lemuthdichtnr[8] = "D8";
    g.eckpresse = {ept_EP424, "v"};
    g.clearTempDate = 45001.5;
    g.GlasImport.datacols[86] = 3;
    g.GlasImport.datacolsvalid[0] = true;
    g.APItemTypes[43] = 9;
    g.EURO = "EUR";
    g.Opti2D = {4, false, true, 0.75f, true};
    g.ReportOwnAddress = 2;
    g.ProjectVars = {{"A", true, 3, "o"}, {"", false, 0, ""}};
    g.convert = {true, 2};
    g.mobile = {"http://m", {{"dev", "1", TAppType::CalculationApp}}};
    g.doorfillingconfigurator[10].Token = TSettingsSecret("tok");
    g.doorfillingconfigurator[10].Url = "u";
    g.GlassesConfigurators[2] = {TSettingsSecret("key"), true};
    g.decisionfinder = {"n", TSettingsSecret("dpw"), "url", -2};
    g.formatting.DefaultInchWithFraction = true;
    g.WindowHwSizeLimtCharts = {"s", "v"};
    g.InfoServer.InfoServerUrl = "http://i";
    g.InfoServer.InfoServerFpcSerien = {{"{0A1B2C3D-0000-1111-2222-333344445555}"_guid, "KEY", "pkg", 1, -1}};
    g.WaremaConfigurator = {"client", TSettingsSecret("csecret"), TApiInstance::Live, TApiLanguage::French};
    return g;
}

TEST(GlobalSettingsGroupsTest, EveryGroupRoundTripsThroughXml) {
    const TTechvorGlbXML g = FilledGlobal();
    Doc d("YQGLB");
    WriteGlobalSettingsTo(*d.Root(), g);
    // Through the text form too, as a file would hold it.
    std::string text;
    // Joining the lines and parsing them again also exercises escaping and encoding, which
    // comparing the nodes in memory would miss.
    for (const auto& l : d.x->XMLText()) text += l + "\n";
    TTechvorGlbXML back;
    ReadGlobalSettingsFrom(Doc::Parse(text).Root(), back);
    // These single comparisons only narrow down a failure to its group. The comparison of the
    // whole records at the end is the one that covers a newly added group, provided its operator==
    // includes it.
    EXPECT_EQ(back.InetArea, g.InetArea);
    EXPECT_EQ(back.kalk.kostenarten, g.kalk.kostenarten);
    EXPECT_EQ(back.kalk.excel.size(), g.kalk.excel.size());
    // Bounded by both sizes, so that a wrong entry count is reported by the check above and does
    // not lead to an index past the end.
    for (std::size_t i = 0; i < back.kalk.excel.size() && i < g.kalk.excel.size(); ++i) {
        EXPECT_EQ(back.kalk.excel[i].Places, g.kalk.excel[i].Places) << i;
        EXPECT_EQ(back.kalk.excel[i].alle, g.kalk.excel[i].alle) << i;
        EXPECT_EQ(back.kalk.excel[i].Parts, g.kalk.excel[i].Parts) << i;
        EXPECT_EQ(back.kalk.excel[i].index, g.kalk.excel[i].index) << i;
    }
    EXPECT_EQ(back.kalk.StandardKalkdat, g.kalk.StandardKalkdat);
    EXPECT_EQ(back.kalk.LohnFertigung, g.kalk.LohnFertigung);
    EXPECT_EQ(back.kalk.LohnInKalkdat, g.kalk.LohnInKalkdat);
    EXPECT_EQ(back.kalk, g.kalk);
    EXPECT_EQ(back.fOfferOption, g.fOfferOption);
    EXPECT_EQ(back.pbz, g.pbz);
    EXPECT_EQ(back.Zarqold, g.Zarqold);
    EXPECT_EQ(back.ProjectVars, g.ProjectVars);
    EXPECT_EQ(back.ee, g.ee);
    EXPECT_EQ(back.ee.FertNamen, g.ee.FertNamen);
    EXPECT_EQ(back.ausdrucke, g.ausdrucke);
    EXPECT_TRUE(back == g);
}

TEST(GlobalSettingsGroupsTest, SecretsAreStoredAsTheDesignApplicationReadsThem) {
    const TTechvorGlbXML g = FilledGlobal();
    Doc d("YQGLB");
    WriteGlobalSettingsTo(*d.Root(), g);
    TQuorXMLNode* proxy = d.Root()->GetElementByTagName("Inetarea")->GetElementByTagName("PROXY");
    // The stored forms differ by attribute: the proxy password is Base64 text, while FTPPassword
    // is written as it is. A change to either form would break the exchange of settings with the
    // other application.
    EXPECT_EQ(DecodeBase64(proxy->GetTextAttribute("PASSWORD")), "pr0xy pass");
    EXPECT_EQ(d.Root()->GetElementByTagName("Zarq")->GetTextAttribute("FTPPassword"), "ftp-pw");
    // The mask does not follow the length: ten characters become eight asterisks. Only an empty
    // secret gives an empty mask.
    EXPECT_EQ(g.InetArea.Proxy.Password.Masked(), "********");
    EXPECT_EQ(TSettingsSecret().Masked(), "");
}

TEST(GlobalSettingsGroupsTest, DefaultsForMissingAttributesAndMissingGroups) {
    // The same groups are read once as empty elements and once not at all. For SSO, an empty
    // element gives a timeout of 0 because the attribute is missing, while a missing element gives
    // 30.
    const TTechvorGlbXML present = ReadGlobal(
        "<YQGLB><AngebotOptionen/><Kalkulation/><Opti2D/><SSO/><Audrucke/><Zarq/><XMLArticleExport/>"
        "<Decisionhelper/><Formatting/></YQGLB>");
    const TTechvorGlbXML missing = ReadGlobal("<YQGLB/>");
    // AngebotOptionen without children is all zero; missing, it has its layout defaults.
    EXPECT_EQ(present.fOfferOption, TGlbXmlOfferOption{});
    EXPECT_EQ(missing.fOfferOption.OfferLayoutProfilSystem, 1);
    EXPECT_EQ(missing.fOfferOption.OfferAreaLayout[22], 3);
    EXPECT_EQ(missing.fOfferOption.OfferAreaLayout[23], 1);
    // The list is never left empty by an empty Kalkulation element: one entry is created.
    ASSERT_EQ(present.kalk.excel.size(), 1u);
    EXPECT_TRUE(present.kalk.AutoUpdateApportionCosts);
    EXPECT_EQ(present.kalk.StandardKalkdat, "\x01");
    EXPECT_TRUE(present.Opti2D.drehbar);
    EXPECT_TRUE(missing.Opti2D.drehbar);
    EXPECT_EQ(present.sso.ssoShutdownTimeout, 0);
    EXPECT_EQ(missing.sso.ssoShutdownTimeout, 30);
    EXPECT_FLOAT_EQ(present.ausdrucke.DefaultResidualLength, 1000);
    EXPECT_TRUE(present.ausdrucke.optiBildImmerDarstellen);
    EXPECT_FALSE(present.ausdrucke.LagerListeLinienDurch);
    EXPECT_TRUE(missing.ausdrucke.LagerListeLinienDurch);
    EXPECT_EQ(present.Zarqold.NextOrderNo, 1);
    EXPECT_TRUE(present.Zarqold.PartDelivAllowed);
    EXPECT_EQ(present.Zarqold.CurrentOrderCount, 1);
    // An empty Zarq element yields an empty text, and the default FW appears only when the whole
    // element is missing.
    EXPECT_EQ(present.Zarqold.TarvonMarke, "");
    EXPECT_EQ(missing.Zarqold.TarvonMarke, "FW");
    EXPECT_EQ(present.XMLArticleExport.DRAWINGSSCALE, 1);
    EXPECT_EQ(present.decisionfinder.Port, 0);
}

TEST(GlobalSettingsGroupsTest, ReadingRules) {
    const std::string cut = std::string(29, 'a') + "ä";  // the 'ä' would straddle byte 30
    const TTechvorGlbXML g = ReadGlobal(
        "<YQGLB><Kalkulation StandardKalkdat='_'><Kostenart7 Nummer='0' Text='" + cut +
        "'/><Kostenart8 Text='" + std::string(29, 'b') + "é'/></Kalkulation>"
        "<Audrucke BarcodeRatio='-1'/><APItemTypes><itemtype type='44' value='5'/><itemtype type='0' value='6'/>"
        "</APItemTypes><ProjectVars><ProjectVars1 OrigText='A'/><ProjectVars2 OrigText=''/></ProjectVars>"
        "<ProjectVarsNew><ProjectVariable OrigText=''/></ProjectVarsNew><EURO dispname='EURO'/>"
        "<baz><settings/><betriebsstandard><prio><hochzeit><a cncid='1' prio='0'/><a cncid='70000'/>"
        "<a cncid='3' prio='0' toolset='300'/><a cncid='4' prio='0'/></hochzeit></prio></betriebsstandard></baz>"
        "<Inetarea><PROXY PASSWORD='" + EncodeBase64("geheim") + "'/></Inetarea></YQGLB>");
    // The underscore is the stored spelling of the marker for no calculation and turns back into
    // the byte 1.
    EXPECT_EQ(g.kalk.StandardKalkdat, "\x01");
    // A stored number of 0 is replaced by the number in the element's name, here 7 from
    // Kostenart7.
    EXPECT_EQ(g.kalk.kostenarten[7].nummer, 7);
    // The limit is 30 bytes. The 29 letters and the two-byte 'ä' make 31, and since a cut at 30
    // would leave half a character, all of 'ä' is dropped.
    EXPECT_EQ(g.kalk.kostenarten[7].text, std::string(29, 'a')) << "never cut inside a character";
    EXPECT_EQ(g.kalk.kostenarten[8].text, std::string(29, 'b'));
    // A negative ratio is not taken over and gives way to the default.
    EXPECT_FLOAT_EQ(g.ausdrucke.BarcodeRatio, 2.0f);
    EXPECT_EQ(g.APItemTypes[0], 6);
    EXPECT_EQ(g.ProjectVars.size(), 2u);
    // The stored currency name EURO is read as EUR.
    EXPECT_EQ(g.EURO, "EUR");
    // Out-of-range entries are left out; the positions still count.
    ASSERT_EQ(g.pbz.Stations[15].size(), 2u);
    // A prio of 0 is replaced by the entry's position in the list. The second entry (cncid 70000)
    // and the third (toolset 300) are dropped, yet the fourth keeps position 4 and so gets prio 4,
    // not 2.
    EXPECT_EQ(int(g.pbz.Stations[15][0].prio), 1);
    EXPECT_EQ(int(g.pbz.Stations[15][1].cncid), 4);
    EXPECT_EQ(int(g.pbz.Stations[15][1].prio), 4);
    EXPECT_EQ(g.InetArea.Proxy.Password.Reveal(), "geheim");
}

TEST(GlobalSettingsGroupsTest, MaterialDisplayCodes) {
    const TTechvorGlbXML g = ReadGlobal("<YQGLB/>");
    EXPECT_FALSE(g.Materialdarstellung[md_StegPA].valid);
    EXPECT_EQ(CutUtf8Bytes("abc", 5), "abc");
    // The text is one byte for 'a' and three for the euro sign. A limit of 3 falls inside the
    // sign, so only 'a' remains; a limit beyond the end, as above, changes nothing.
    EXPECT_EQ(CutUtf8Bytes("a\xE2\x82\xAC", 3), "a");
}

TEST(GlobalSettingsGroupsTest, ElementInputDefaultsAndAssemblyNames) {
    const TTechvorGlbXML missing = ReadGlobal("<YQGLB/>");
    // This default depends on the program language, so the expectation is computed from it and the
    // test holds under any language.
    EXPECT_EQ(missing.ee.cedata, ProgramLanguage != lg_Amerikanisch);
    EXPECT_TRUE(missing.ee.iftInsertionRecommondation);
    EXPECT_FALSE(missing.ee.AskHeightBeforeWidth);
    EXPECT_TRUE(missing.ee.FuellungenFarbig);
    EXPECT_EQ(missing.ee.Zeit_bis_Sicher, 1);
    EXPECT_TRUE(missing.ee.valid);
    // The read with no assembly names counts as invalid. The one further down, with names for fens
    // and fasri10, is valid for both values of the flag.
    EXPECT_FALSE(AssemblyNamesValid(missing, false));

    const TTechvorGlbXML g = ReadGlobal(
        "<YQGLB><Elementeingabe FensPlan='0' FensPlanFalz='1' FasplanAchse='1' FasPlan='5'>"
        "<Fertigungsnamen fens='F' fasri10='R-%pos'/></Elementeingabe></YQGLB>");
    // FensPlan 0 together with FensPlanFalz 1 reads as ept_maxfalz, while FasPlan 5 reads as
    // ept_ansi even though FasplanAchse is 1.
    EXPECT_EQ(g.ee._FensPlan, ept_maxfalz);
    EXPECT_EQ(g.ee._FasPlan, ept_ansi);
    EXPECT_FALSE(g.ee.FuellungenFarbig == false) << "True when the attribute is missing";
    EXPECT_TRUE(AssemblyNamesValid(g, false));
    EXPECT_TRUE(AssemblyNamesValid(g, true));
    // The placeholder is recognised in fasri10 although it is written in lower case and stands
    // behind other text.
    EXPECT_TRUE(g.ee.FertNamen.HasNameZuordwithPosVariable());
    TAssemblyNameConfiguration onlyFens;
    onlyFens.fens = "%POS";
    EXPECT_FALSE(onlyFens.HasNameZuordwithPosVariable()) << "fens is not examined";
}


// ---- user settings ----

TTechvorUserXml ReadUser(const std::string& xml, const TTechvorGlbXML& global = {}) {
    TTechvorUserXml u;
    // The reader takes the global record along with the user's document. Tests that do not pass
    // one get a default-constructed record, which lives until the call returns.
    ReadUserSettingsFrom(Doc::Parse(xml).Root(), u, &global);
    return u;
}

TEST(UserSettingsGroupsTest, EveryGroupRoundTripsThroughXml) {
    const TTechvorGlbXML global;
    // Starting from a record that the reader produced keeps the untouched fields at values that
    // survive a round trip. Values changed below must also be ones the file can express, or the
    // final comparison fails.
    TTechvorUserXml u = ReadUser("<YQ><ProjectCenter/></YQ>", global);
    u.language = 2;
    u.stmlanguage = 3;
    u.InchVersion = TInchVersionEnum::mm;
    u.InchWithFraction = TInchWithFractionEnum::True;
    u.colorstyle = cs_black;
    u.controlFont = "Tahoma";
    u.CEDataTermsOfUseAcceptedState = TCETermsOfUseState::DisabledByUser;
    u.SendAnonymousCrashData = TAnonymousCrashDataState::DisabledWithConfirmation;
    u.IUpdate = {true, true, 45000.5, 45001.25};
    u.Beschichtung.LetzterStabFixLen = true;
    u.VerbListe.mitProfilSkizze = true;
    u.werk = {7, nap_grundglasflg, saw_alle};
    u.kalk.ProfilBestProFarbe = false;
    u.kalk.ProjectRemark = "Bemerkung";
    u.kalk.PDFOption = -3;
    u.Bestellung.mitBeschlagSkizze = true;
    u.Zeiten = {true, 4};
    u.PrintPreview = {150, true, false, 2, 3};
    u.Print.TitleBlockTransparent = false;
    u.SendReport = {s_ole, 2, "N", "V", "a@b", true, false};
    u.HM.DontShowButtons.count = 3;
    u.HM.DontShowButtons.Buttons[3] = 33;
    u.Cad2bmp.Vorgaben = "v";
    u.cid.VerRightViewDirLeft = true;
    u.cid.DimSizeView = 1.5f;
    u.ee.ShowUwDialog = false;
    // 0x42 sets bits 1 and 6, two separate flags, so the mask has to survive being stored as
    // single attributes.
    u.ee.HideArticleAttributes = 0x42;
    u.ee.defaultFont = {"Arial", 9, 255, 0x5};
    u.ee.dimensioning = {ept_achse, ept_us, true};
    u.ee.ueberhoehungquerkraft = 1.125;
    u.Projektplan.PlatzierungText = pvm_below;
    u.CrossSectionPlan.RespectOrientation = true;
    u.Stabkarten.Darstellung = sd_2seiten1Querschnitt;
    u.Stabkarten.barcodesize = 0.5f;
    u.febeschimport = {2, "a", "b", "c", "d"};
    u.VCS.AllowButtJointIfPossible = true;
    u.AlreadyLoggedIn = true;
    u.pc.ScrollSpeed = 20;
    u.pc.DontShowSeries = true;
    u.pc.Profiles[0].Name = "Eins";
    // The file form has no slot 0: a stored 0 reads as slot 1 or 2.
    for (auto& o : u.pc.Profiles[1].ListOptions)
        if (o.listIndex == 0) o.listIndex = 3;
    u.pv = {false, 1, 30, 300, 310, true, false, true, false, true, {2, 1, 0}};
    u.WinIso2D.Temperatures.Outside = -12;
    u.Reports.options = {{5, 1, "tag", "val"}};
    u.Reports.SortOrder = {{1, 2, 3}};
    u.StmLanguageAutoSet = true;
    u.statik.etadetails = true;
    u.statik.glasdialog.szr2 = 16;
    u.statik.dialog[0].emodulmat = 2;
    u.statik.dialog[0].mftglasr = {{1, 2, 3}};
    u.statik.dialog[1].mftlager = {0.5, 1.5};
    u.HasSetAlternativeDefaultSorting = true;

    Doc d("YQ");
    WriteUserSettingsTo(*d.Root(), u);
    std::string text;
    for (const auto& l : d.x->XMLText()) text += l + "\n";
    const TTechvorUserXml back = ReadUser(text, global);
    // These groups are compared first to locate a failure; the comparison of the whole record
    // follows.
    EXPECT_EQ(back.ee, u.ee);
    EXPECT_EQ(back.pc, u.pc);
    EXPECT_EQ(back.pv, u.pv);
    EXPECT_EQ(back.HM, u.HM);
    EXPECT_TRUE(back == u);
}

TEST(UserSettingsGroupsTest, DefaultsForMissingAttributesAndGroups) {
    const TTechvorUserXml missing = ReadUser("<YQ/>");
    // The elements are present but mostly without attributes, so their attribute defaults apply.
    // In the empty YQ document the defaults for missing groups apply instead.
    const TTechvorUserXml present = ReadUser(
        "<YQ ControlFont=''><PrintPreview/><Print/><SendReport NotFirstMitBest='0' MitBestaetigung='0'/>"
        "<Elementeingabe/><Kalkulation/><Cid/></YQ>");
    EXPECT_EQ(missing.controlFont, "MS SANS SERIF");
    // An empty font name is treated like a missing one.
    EXPECT_EQ(present.controlFont, "MS SANS SERIF");
    EXPECT_EQ(missing.colorstyle, cs_2016_white);
    EXPECT_TRUE(missing.PrintPreview.ShowThumbs);
    EXPECT_TRUE(present.PrintPreview.ShowThumbs);
    EXPECT_EQ(present.PrintPreview.printerIndex, -1);
    EXPECT_TRUE(missing.Print.TitleBlockTransparent);
    // Here the two kinds of default are opposites: true without the Print element, false when the
    // element is there but lacks the attribute.
    EXPECT_FALSE(present.Print.TitleBlockTransparent);
    // The file says MitBestaetigung 0, but with NotFirstMitBest also 0 that value is not taken
    // over and the result is true.
    EXPECT_TRUE(present.SendReport.MitBestaetigung);
    EXPECT_EQ(missing.WinIso2D.Temperatures.Outside, -5);
    EXPECT_EQ(missing.WinIso2D.Temperatures.Inside, 20);
    EXPECT_TRUE(missing.WinIso2D.UValue.TakeOverUfValue);
    EXPECT_TRUE(present.kalk.ProfilBestProFarbe);
    EXPECT_FALSE(present.cid.Auftragsnummer);
    // Elementeingabe: attribute defaults when present, group defaults when missing.
    EXPECT_EQ(present.ee.ZusatzHerst, " ");
    EXPECT_EQ(present.ee.ZusatzTeilart, 1);
    EXPECT_TRUE(present.ee.AskForHistoryComment);
    EXPECT_FALSE(missing.ee.AskForHistoryComment);
    EXPECT_EQ(present.ee.SectionHintDelay, 0);
    EXPECT_EQ(missing.ee.SectionHintDelay, 2);
    EXPECT_FLOAT_EQ(missing.ee.SectionPosHoriz, -1000000.0f);
    EXPECT_EQ(present.ee.MeasureMeAnsA, eee_aussen);
    EXPECT_EQ(missing.ee.VorgabeGlasHand, vgh_PreisFlaeche);
    EXPECT_EQ(present.ee.VorgabeGlasHand, vgh_PreisStk);
    EXPECT_EQ(present.ee.defaultFont.Color, 536870911);
    // Another default that follows the program language, so it is compared with the current
    // language and not with a fixed value.
    EXPECT_EQ(missing.ee.iftenergylabel, ProgramLanguage == lg_Deutsch);
}

TEST(UserSettingsGroupsTest, ArticleAttributesAndInchFlags) {
    const TTechvorUserXml u = ReadUser(
        "<YQ InchVersion='1' InchWithFraction='2'><Elementeingabe ArticleAttribute1='1' ArticleAttribute6='1' "
        "ArticleAttribute7='1'/><ProjectCenter/></YQ>");
    // Three attributes are set to 1, but exactly two bits are expected, so the mask is not simply
    // a copy of the attribute numbers.
    EXPECT_EQ(u.ee.HideArticleAttributes, (1u << ak_reparaturartikel) | (1u << ak_reaktivierterArtikel));
    EXPECT_EQ(u.InchVersion, TInchVersionEnum::Inch);
    // Reading user settings also sets this global flag: a stored 2 clears it and a stored 1 sets
    // it. The next read overwrites it, so it has to be checked before the second ReadUser call.
    EXPECT_FALSE(FrameworkInchWithFraction);
    EXPECT_TRUE(UserInchDisplay(u));
    // Without the project-centre group the inch values are dropped; the flag keeps its value.
    const TTechvorUserXml v = ReadUser("<YQ InchVersion='1' InchWithFraction='1'/>");
    EXPECT_EQ(v.InchVersion, TInchVersionEnum::notDefined);
    EXPECT_EQ(v.InchWithFraction, TInchWithFractionEnum::notDefined);
    EXPECT_TRUE(FrameworkInchWithFraction);
}

TEST(UserSettingsGroupsTest, StaticsListsWithNegativeLengthsReadEmpty) {
    // The end of an attribute name is the entry's index, counted from 0: mftglasly0_1 is y0 of the
    // second entry. A length of 2 creates both entries although only one has a value, and a length
    // of -4 gives an empty list.
    const TTechvorUserXml u = ReadUser(
        "<YQ><Statik ohnequerkraft='1'><glasdialog dicke1='6.5'/>"
        "<dialog1 mftglaslanz='2' mftglasly0_1='3.25' mftglasranz='-4' mftlageranz='1' mftlager_0='8'/></Statik></YQ>");
    EXPECT_TRUE(u.statik.ohnequerkraft);
    EXPECT_DOUBLE_EQ(u.statik.glasdialog.dicke1, 6.5);
    ASSERT_EQ(u.statik.dialog[1].mftglasl.size(), 2u);
    EXPECT_DOUBLE_EQ(u.statik.dialog[1].mftglasl[1].y0, 3.25);
    EXPECT_TRUE(u.statik.dialog[1].mftglasr.empty());
    EXPECT_EQ(u.statik.dialog[1].mftlager, std::vector<double>{8});
}

// Huge list lengths without entries cost nothing: only the entries the element has are read.
// Run in a program of its own, so that a read that stalls fails the test instead of holding it.
TEST(UserSettingsGroupsTest, HugeListLengthsWithoutEntriesAreReadAtOnce) {
    auto read = []() -> std::string {
        // Each length is the largest 32-bit signed value and must be capped at 100000, so 99999 is
        // the last valid index. Upper-case names are matched as well, whereas index 100000 is past
        // the end and 07 with its leading zero does not count as entry 7.
        const TTechvorUserXml u = ReadUser(
            "<YQ><Statik><dialog0 mftglaslanz='2147483647' mftglasranz='2147483647' mftlageranz='2147483647' "
            "mftglasly0_5='1.5' MFTGLASLBR_99999='2.5' mftglasly1_100000='9' mftglasly0_07='9' mftlager_3='4'/></Statik></YQ>");
        const auto& d = u.statik.dialog[0];
        std::string problems;
        // Has to come first, because the checks below index up to 99999 and would read outside a
        // shorter list.
        if (d.mftglasl.size() != 100000 || d.mftglasr.size() != 100000 || d.mftlager.size() != 100000)
            return "lengths not capped";
        if (d.mftglasl[5].y0 != 1.5 || d.mftglasl[99999].br != 2.5 || d.mftlager[3] != 4) problems += "entries not read; ";
        if (d.mftglasl[7].y0 != 0 || d.mftglasl[6].y1 != 0 || d.mftglasr[5].y0 != 0) problems += "absent entries not zero; ";
        return problems;
    };
    EXPECT_EQ(test::RunPrograms({read}), "");
}

// ---- project centre ----

struct TExpectedSection {
    // The field order is the column order of the tables below. A row {2, 0, 2, 1, 0} means sort
    // order 2, not left, index 2, disabled and not visible.
    int32_t SortOrder;
    bool Left;
    int32_t Index;
    bool Disabled, Visible;
};

TEST(ProjectCenterTest, StandardProfilesWithoutTheGroup) {
    const TTechvorUserXml u = ReadUser("<YQ/>");
    ASSERT_EQ(u.pc.Profiles.size(), 2u);
    // The row number is the index into ListOptions, so rows must not be reordered. The two tables
    // belong to the first and the second standard profile.
    const TExpectedSection first[20] = {
        {0, 0, 2, 0, 1},  {1, 0, 2, 0, 1},  {5, 0, 2, 0, 1},  {2, 0, 2, 0, 1},  {1, 0, 1, 0, 1},
        {0, 0, 1, 0, 1},  {0, 0, 2, 0, 1},  {2, 0, 2, 1, 0},  {6, 0, 2, 0, 1},  {-1, 0, 2, 0, 1},
        {-1, 0, 2, 0, 1}, {-1, 0, 2, 0, 1}, {1, 1, 1, 0, 1},  {-1, 0, 2, 0, 1}, {-1, 0, 2, 1, 0},
        {3, 0, 2, 0, 1},  {4, 0, 2, 0, 1},  {-1, 0, 2, 0, 1}, {-1, 0, 1, 0, 1}, {-1, 0, 2, 0, 1}};
    const TExpectedSection second[20] = {
        {0, 0, 4, 0, 1},  {1, 0, 4, 0, 1},  {3, 0, 3, 0, 1},  {0, 0, 3, 0, 1},  {1, 0, 1, 0, 1},
        {0, 0, 1, 0, 1},  {0, 0, 5, 0, 1},  {2, 0, 4, 0, 1},  {3, 0, 4, 0, 1},  {-1, 0, 0, 0, 1},
        {-1, 0, 0, 0, 1}, {-1, 0, 0, 0, 1}, {0, 0, 4, 0, 1},  {-1, 0, 0, 0, 1}, {-1, 0, 2, 0, 0},
        {1, 0, 3, 0, 1},  {2, 0, 3, 0, 1},  {-1, 0, 3, 0, 1}, {-1, 0, 3, 0, 1}, {-1, 0, 3, 0, 1}};
    const TExpectedSection* tables[2] = {first, second};
    for (int p = 0; p < 2; ++p)
        for (int n = 0; n < 20; ++n) {
            const auto& o = u.pc.Profiles[static_cast<std::size_t>(p)].ListOptions[static_cast<std::size_t>(n)];
            const auto& e = tables[p][n];
            // The appended text gives profile and row, since a bare mismatch inside the two loops
            // would not tell which entry is wrong.
            EXPECT_EQ(o.SortOrder, e.SortOrder) << p << "/" << n;
            EXPECT_EQ(o.Left, e.Left) << p << "/" << n;
            EXPECT_EQ(o.listIndex, e.Index) << p << "/" << n;
            EXPECT_EQ(o.Disabled, e.Disabled) << p << "/" << n;
            EXPECT_EQ(o.Visible, e.Visible) << p << "/" << n;
        }
    EXPECT_TRUE(u.pc.Profiles[0].Active);
    EXPECT_FALSE(u.pc.Profiles[1].Active);
    EXPECT_EQ(u.pc.height, 150);
    EXPECT_EQ(u.pc.ScrollSpeed, 15);
    EXPECT_TRUE(u.pc.ShowView);
    EXPECT_FALSE(u.pc.OnlyPartialCW);
    EXPECT_EQ(u.pv.Height, 150);
    EXPECT_EQ(u.pv.areas, (std::array<int32_t, 3>{0, 1, 2}));
}

TEST(ProjectCenterTest, SingleLayoutAndProfileCounts) {
    // Without Profile elements the sections stand directly under ProjectCenter. They are read into
    // the first profile, which becomes active, and a second, inactive profile is added.
    const TTechvorUserXml single = ReadUser(
        "<YQ><ProjectCenter PosPrevHeight='0' ScrollSpeed='0'><Documents Visible='0'/>"
        "<Recyclebin Visible='0'/><ProjectText Visible='0' Disabled='0'/></ProjectCenter>"
        "<ProjectManagement PosPrevHeight='0'/></YQ>");
    ASSERT_EQ(single.pc.Profiles.size(), 2u);
    EXPECT_TRUE(single.pc.Profiles[0].Active);
    EXPECT_FALSE(single.pc.Profiles[1].Active);
    EXPECT_EQ(single.pc.height, 150);
    // A stored 0 is replaced, by 150 for the height and by 12 for the scroll speed. That differs
    // from the 15 used when the whole group is missing.
    EXPECT_EQ(single.pc.ScrollSpeed, 12);
    EXPECT_TRUE(single.pc.OnlyPartialCW);
    EXPECT_TRUE(single.AlreadyLoggedIn);
    const auto& docs = single.pc.Profiles[0].ListOptions[pt_documents];
    // Documents is hidden and says nothing about Disabled, so it reads as disabled. ProjectText is
    // hidden too, but its explicit Disabled 0 keeps it enabled.
    EXPECT_FALSE(docs.Visible);
    EXPECT_TRUE(docs.Disabled);
    EXPECT_TRUE(single.pc.Profiles[0].ListOptions[pt_recyclebin].Visible) << "always visible";
    EXPECT_FALSE(single.pc.Profiles[0].ListOptions[pt_projecttext].Visible);
    EXPECT_FALSE(single.pc.Profiles[0].ListOptions[pt_projecttext].Disabled);
    // The same zero height becomes 200 in the project management group, not 150 as in the project
    // centre.
    EXPECT_EQ(single.pv.Height, 200);
    EXPECT_EQ(single.pv.Width, 200);
    EXPECT_EQ(single.pv.ScrollSpeed, 12);

    const TTechvorUserXml three = ReadUser(
        "<YQ><ProjectCenter><Profile Name='a' Active='0'/><Profile Name='b' Active='1'/><Profile Name='c'/>"
        "</ProjectCenter></YQ>");
    ASSERT_EQ(three.pc.Profiles.size(), 3u);
    // The index counts from 0, so the profile named b, the only one with Active 1, is number 1.
    EXPECT_EQ(three.pc.GetActiveProfileIndex(), 1);
    // Profile 2 is read as a second screen, profile 3 as a first screen.
    EXPECT_EQ(three.pc.Profiles[1].ListOptions[pt_adress].listIndex, 4);
    EXPECT_EQ(three.pc.Profiles[2].ListOptions[pt_adress].listIndex, 2);

    const TTechvorUserXml none = ReadUser("<YQ><ProjectCenter><Profile Name='a'/><Profile Name='b'/></ProjectCenter></YQ>");
    // With no active profile the index falls back to 0, but GetActiveProfile returns an empty
    // record and not the profile named a. Callers must not assume that the two agree.
    EXPECT_EQ(none.pc.GetActiveProfileIndex(), 0);
    EXPECT_EQ(none.pc.GetActiveProfile(), TProfileRecord{});
}

TEST(ProjectCenterTest, PreviewSectionsCollide) {
    // Four sections ask for the same place, list 2 and not left. The first keeps it, the second
    // moves to list 1, the third moves to list 1 on the left, and the last one ends up disabled.
    const TTechVorListOptArray opts = [] {
        TTechVorListOptArray a{};
        Doc d = Doc::Parse(
            "<Profile><PosPreview ListIndex='2' Left='0'/><PositionInfo ListIndex='2' Left='0'/>"
            "<ProjectImage ListIndex='2' Left='0' Disabled='0'/><InstallationPlace ListIndex='2' Left='0'/></Profile>");
        ReadProfileListOptions(d.Root(), a, false);
        return a;
    }();
    EXPECT_EQ(opts[pt_pospreview].listIndex, 2);
    EXPECT_FALSE(opts[pt_pospreview].Left);
    EXPECT_EQ(opts[pt_positioninfo].listIndex, 1);
    EXPECT_FALSE(opts[pt_positioninfo].Left);
    EXPECT_EQ(opts[pt_projectimage].listIndex, 1);
    EXPECT_TRUE(opts[pt_projectimage].Left);
    EXPECT_TRUE(opts[pt_installationplace].Disabled);
}

// The residual-length default is written into the settings file and read back after a restart;
// a file that cannot be written leaves the shared record unchanged.
TEST_F(SettingsFileTest, DefaultResidualLengthIsSavedOrLeftUnchanged) {
    ASSERT_TRUE(SetGlobalDefaultResidualLength(4.35f, Global()));
    // The saved file is well-formed (the no-calculation marker is not written as a control character).
    EXPECT_EQ(std::system(("xmllint --noout --nonet '" + Global() + "' 2>/dev/null").c_str()), 0);
    // The shared record already shows the new value here, before any reset or second read.
    EXPECT_FLOAT_EQ(GetGlobalSettings()->ausdrucke.DefaultResidualLength, 4.35f);
    ResetSettingsCache();
    std::unique_ptr<TTechvorGlbXML> back;
    // Reads into a record of its own, so the value can only come from the saved file and not from
    // the shared record.
    ReadGlobalSettings(back, Global());
    EXPECT_FLOAT_EQ(back->ausdrucke.DefaultResidualLength, 4.35f);
    // A message collected while saving or reading back fails the test and is shown with its text.
    for (auto& m : messages) ADD_FAILURE() << m;

    ResetSettingsCache();
    // The folder is never created, so saving there has to fail.
    const std::string unwritable = (tmp / "missing" / "YQGLB.XML").string();
    const float current = GetGlobalSettings()->ausdrucke.DefaultResidualLength;
    EXPECT_FALSE(SetGlobalDefaultResidualLength(7.5f, unwritable));
    // The record may change only after a successful save. If it were updated first, the program
    // would run on 7.5 until its next start and then fall back to the old value.
    EXPECT_FLOAT_EQ(GetGlobalSettings()->ausdrucke.DefaultResidualLength, current);
}

}  // namespace
}  // namespace quor
