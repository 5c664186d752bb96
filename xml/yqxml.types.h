/*
 * Keeps the installation's settings and one user's settings in memory as two nested value records,
 * TTechvorGlbXML and TTechvorUserXml, each built from small group structs. Fields mostly carry a
 * start value, so a record can be looked at before a reader has filled it, and the groups compare
 * by value from the innermost struct outwards. The reading and writing functions of xml/yqxml.h
 * carry data between these records and the elements of a document. Limits on text length, index
 * range and enumeration value are mostly left to the code that fills the fields, not enforced by
 * the types.
 */
#pragma once
// The records of the global (YQGLB.XML) and user (YQUSER.XML) settings.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Basics.Colors.h"  // TPavilexColorStyle
#include "base/Conversions.h"
#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "base/st_main.types.h"  // the enumerations shared with the article records
#include "xml/yqtypes.h"

namespace quor {

class TQuorXMLNode;

// A password, token or key kept in the settings. It never turns into text by accident: the
// value is reached only through Reveal, and Masked is what logs and screens may show.
class TSettingsSecret {
public:
    TSettingsSecret() = default;
    explicit TSettingsSecret(std::string v) : fValue(std::move(v)) {}
    // The reference points into this object: it dangles once the secret is destroyed, and
    // assigning a new secret changes the text seen through it. Copy the string if it must outlive
    // the record.
    const std::string& Reveal() const { return fValue; }
    bool Empty() const { return fValue.empty(); }
    // The mask has eight characters whatever the length of the value, so it does not tell how long
    // the secret is. An unset secret gives an empty text, which lets a screen show that nothing is
    // entered.
    std::string Masked() const { return fValue.empty() ? std::string() : std::string("********"); }
    bool operator==(const TSettingsSecret&) const = default;

private:
    std::string fValue;
};

// The defaulted comparison of TTechvorUserXml needs this operator for its WinIso2D member, which
// is why it stands before the records. The fields are listed by hand: one added to
// TWinIso2DSettings has to be added here too, or two records that differ just in it compare equal.
// The temperatures are compared exactly, without a tolerance.
inline bool operator==(const TWinIso2DSettings& a, const TWinIso2DSettings& b) {
    return a.Graphics.CreateIsothermals == b.Graphics.CreateIsothermals &&
           a.Graphics.CreateMaterialfields == b.Graphics.CreateMaterialfields &&
           a.Graphics.CreateTemperaturefields == b.Graphics.CreateTemperaturefields &&
           a.Graphics.CreateHeatflowfields == b.Graphics.CreateHeatflowfields &&
           a.Temperatures.Outside == b.Temperatures.Outside && a.Temperatures.Inside == b.Temperatures.Inside &&
           a.UValue.TakeOverUfValue == b.UValue.TakeOverUfValue;
}

// At most MaxBytes bytes of a UTF-8 text, never ending inside a character.
std::string CutUtf8Bytes(const std::string& S, std::size_t MaxBytes);

// ---- global settings (YQGLB.XML) -----------------------------------------------------------------

enum TGlbXmlOfferOptionHeadlineFormat : uint8_t {
    // Numbered from 0 in this order, with oofh_Umbruch as the starting choice of
    // TGlbXmlOfferOption. Inserting a name in the middle shifts the later numbers, so a value kept
    // as a number would change its meaning; the same holds for the other enumerations below.
    oofh_Umbruch, oofh_KeinUmbruch, oofh_Leerzeile, oofh_nichtAnzeigen, oofh_halbeLeerzeile
};

struct TGlbXmlOfferOption {
    int32_t Index = 0, OfferLayoutHeadline = 0, OfferGesamtLayout = 0, OfferLayoutProfilSystem = 0,
            OfferLayoutOberflaeche = 0, OfferLayoutUWert = 0;
    std::string LayoutFontName;
    int32_t LayoutFontColor = 0;
    double LayoutFontSize = 0;
    std::array<bool, 4> OfferDiscountLocal{};
    std::array<uint8_t, 24> OfferAreaPrice{};
    std::array<uint8_t, 24> OfferAreaLayout{};
    std::array<int32_t, 24> OfferAreaDiscount{};
    bool OfferHideSeries = false, OfferHideMeasures = false, OfferHidePosAutoDescription = false,
         OfferHidePosDescription = false;
    TGlbXmlOfferOptionHeadlineFormat OfferNoSeperateHeadline = oofh_Umbruch;
    bool SplitMaterialAndWageCosts = false;
    // Floating-point fields are compared exactly here and in the other defaulted comparisons: a
    // size of 9.5 that comes back from text as 9.4999 makes the records differ, and a NaN makes a
    // record differ even from its own copy.
    bool operator==(const TGlbXmlOfferOption&) const = default;
};

// The Excel output of an order-list group. Header and item values are texts naming template
// places, kept by field name exactly as stored.
using TSettingsTexts = std::map<std::string, std::string>;
// Extra, Kopf and Items are separate maps, so a field name used in the group, its header and an
// item does not overwrite itself. Being std::map, they hand the names back in sorted order, not in
// the order they were entered, and keep one value per name. Looking up with operator[] adds an
// empty text for a missing name, which then counts in the comparison; find leaves the map as it
// was.
struct TGlbXmlExcelGroup {
    bool valid = false;
    std::string Sheet, Vorlage;
    bool ZeilenEinfuegen = false;
    TSettingsTexts Extra;                        // the group's own ExcelAusgabe attributes
    TSettingsTexts Kopf;
    std::map<std::string, TSettingsTexts> Items;  // by item element name
    bool operator==(const TGlbXmlExcelGroup&) const = default;
};

enum tStKostenArtZuord : uint8_t {
    kaz_Element, kaz_Glas, kaz_Lohn, kaz_Netto, kaz_Kosten, kaz_Gewinn, kaz_VK, kaz_Montage, kaz_Paneel,
    kaz_glasMaterial
};
enum TUmlageKostenZuordnung : uint8_t { uk_direkt, uk_subentries };

// Counted in bytes, the unit CutUtf8Bytes works in: 30 plain ASCII letters fit, but just 15
// two-byte letters such as ä.
inline constexpr std::size_t cKostenartTextMax = 30;

// A fresh entry, with number 0 and no text, is not in use. Number 0 with a text is, and so is
// number 7 without one; zuord and inkalkdat have no say in it.
struct TGlbXmlKalkKostenart {
    int32_t nummer = 0;
    // The string type sets no limit itself, so code that fills the field has to cut first. When a
    // two-byte character would straddle the limit, CutUtf8Bytes leaves 29 bytes rather than half a
    // character.
    std::string text;  // at most cKostenartTextMax bytes of UTF-8
    tStKostenArtZuord zuord = kaz_Element;
    bool inkalkdat = false;
    // A cost type is in use when it has a positive number or a text.
    bool IsValid() const { return nummer > 0 || !text.empty(); }
    bool operator==(const TGlbXmlKalkKostenart&) const = default;
};

struct TGlbXmlKalkSheet {
    std::string bez;
    bool valid = false, IsDefault = false;
    std::string formel;
    bool FragPosZeile = false, vertikal = false;
    int32_t auchPos = 0;
    int32_t index = 0;
    TSettingsTexts Places;                        // Sheet, Vorlage, Objektname … Auftraggeber
    TSettingsTexts alle;                          // the "Gesamt" attributes
    std::map<std::string, TSettingsTexts> Parts;  // the "Gesamt" sub-elements
    bool operator==(const TGlbXmlKalkSheet&) const = default;
};

struct TGlbXmlKalk {
    std::string StandardKalkdat;
    bool LfdMProfilAnzeigen = false;
    // One slot more than the 30 in use, so that counting from 1 needs no subtraction: the last
    // entry is kostenarten[30]. Slot 0 still takes part in the comparison, so a stray value there
    // makes two records differ.
    std::array<TGlbXmlKalkKostenart, 31> kostenarten{};  // 1 to 30
    std::string LohnAV2, LohnAV3;
    bool VorschlagNehmenAV2 = false, VorschlagNehmenAV3 = false, ZeitOhnePosMultAV2 = false,
         ZeitOhnePosMultAV3 = false, ShowLohnAV2 = false, ShowLohnAV3 = false;
    TUmlageKostenZuordnung UmlageKosten = uk_direkt;
    bool AutoUpdateApportionCosts = false;
    std::array<bool, 22> LohnInKalkdat{};         // 1 to 21
    // These four arrays share one index, 5 to 15. They have 16 slots so that the index needs no
    // offset; slots 0 to 4 are unused, and a loop has to start at 5. LohnAV2 and LohnAV3 above are
    // fields of their own, not slots.
    std::array<std::string, 16> LohnFertigung{};  // 5 to 15
    std::array<bool, 16> ShowLohnFertigung{};     // 5 to 15
    std::array<bool, 16> ZeitOhnePosMult{};       // 5 to 15
    std::array<bool, 16> VorschlagNehmen{};       // 5 to 15
    std::vector<TGlbXmlKalkSheet> excel;
    bool operator==(const TGlbXmlKalk&) const = default;
};

struct TMaterialDarstellung {
    bool valid = false;
    int32_t Farbe = 0, Fuellung = 0;
    float filldist = 0, winkel = 0;
    bool operator==(const TMaterialDarstellung&) const = default;
};
// The twelve names count from 0 to 11, which is the index range of Materialdarstellung in
// TTechvorGlbXML. A new name at the end needs a larger array there, or its index runs past the
// end.
enum TMaterialIndex { md_Alu, md_Stahl, md_Steg, md_StegPA, md_Dichtung, md_Schaum, md_Kunststoff, md_Holz,
                      md_Versiegelung, md_HinterFuellung, md_MatBeton, md_MatPutz };

struct tCIDLayerInfo {
    int32_t nr = 0, col = 0;
    std::string bez, bezs;
    bool operator==(const tCIDLayerInfo&) const = default;
};

struct TGlbVcsHersteller {
    std::string master, hkey;
    bool operator==(const TGlbVcsHersteller&) const = default;
};
struct TGlbVcs {
    std::string lastcommit, onlyherst;
    int32_t SupplierID = 0;
    std::string SupplierName;
    int32_t lastupdate = 0, updatecnt = 0, UserID = 0;
    bool UserExtern = false, UsesQcz = false;
    std::vector<TGlbVcsHersteller> hersteller;
    bool operator==(const TGlbVcs&) const = default;
};
struct TGlbTobit {
    std::string Servername, filename;
    bool operator==(const TGlbTobit&) const = default;
};
struct TGlbOpti2D {
    int32_t schnittbreite = 0;
    bool drehbar = false, fastopti = false;
    float verwrest = 0;
    bool PreferVorgStk = false;
    bool operator==(const TGlbOpti2D&) const = default;
};

enum TSSOShutdownType : uint8_t { sso_always_shutdown, sso_never_shutdown, sso_ask_shutdown };
struct TGlbSSO {
    int32_t ssoShutdownTimeout = 0;
    TSSOShutdownType ssoShutdownType = sso_always_shutdown;
    bool operator==(const TGlbSSO&) const = default;
};

enum tWerkMitRiegelStgBarcode : uint8_t { wrb_ohne, wrb_prs, wrb_fpm };
enum tWerkMitZeiterfassungBarcode : uint8_t { wzb_ohne, wzb_39auf10pos5, wzb_39auf5, wzb_39full, wzb_39Aauf2_4_Los };
enum TProjektPlanIsoGlasBez : uint8_t { pib_name, pib_info1, pib_info2, pib_kurzinfo };
// uwa_US has to remain the last value for the range check in IsDeclaredValue. A field of this type
// may hold a larger byte, so a switch over it needs a default branch.
enum TUWertausgabeFormat : uint8_t { uwa_En, uwa_Uk, uwa_Ift, uwa_US };
struct TGlbAusdrucke {
    bool valid = false;
    tWerkMitRiegelStgBarcode WerkMitRiegelStgBarcode = wrb_ohne;
    tWerkMitZeiterfassungBarcode WerkMitZeiterfassungBarcode = wzb_ohne;
    TProjektPlanIsoGlasBez ProjektPlanIsoGlasBez = pib_name;
    bool WerkMitZeit = false, WerkMitZeitDetailliert = false, ProjektPlanGlasOhneStk = false;
    bool ProjektPlanGlasOhneStaerke = false, ProjektPlanGlasOhneFlaeche = false, ProjektPlanGlasOhneAbm = false;
    bool ProjektPlanGlasOhneAufbau = false, AngebotOhneUeberschrift = false, MontMitZeit = false;
    bool MitWasserzeichen = false, OptiVerschnittNichtSpeichern = false, LagerListeLinienDurch = false;
    bool ShowDirInPrintout = false, NewProcessForPrintoutDisabledByUpdate = false, PosKurzInfoNichtFuerEinzelPosListe = false;
    bool OptiStaebeEinzeln = false, OptiEtikettenNachPos = false, ArbeitszeitenMitKosten = false;
    bool OptiRahmenFlGetrennt = false, PosNumerierungWerk = false, FNameAlsPNummer = false;
    bool SchnittIVals9045 = false, MasstabNichtAufAngebot = false, ImmerOhnePosGewicht = false;
    bool RestlaengenAufMatAna = false, NotPosGewichtAufWerk = false, NotPosGewichtAufMontplan = false;
    bool TabellenAsTabs = false, GlasMM = false, SonderglasAI = false;
    bool PosMultiWerk = false, AusdruckSWIntern = false, AusdruckSWPosPlan = false;
    bool AusdruckSWAngebot = false, PapierschachtNichtSetzen = false, WPDontChangePrinterDefaults = false;
    bool WPDefaultPapersizeLetter = false, ProfBestInRoh = false;
    bool NewProcessForPrintout = false, UhrzeitimSeitenKopf = false, optibildnurschematisch = false,
         optiBildImmerDarstellen = false, BemasswerkGueltig = false;
    std::string Wasserzeichen;
    std::array<std::string, 4> BezRabatte{};
    std::array<bool, 4> IstZuschlag{};
    TUWertausgabeFormat UWertausgabeUKFormat = uwa_En;
    float DefaultResidualLength = 0;
    float BarcodeRatio = 0;
    int32_t BemassWerk = 0;
    bool operator==(const TGlbAusdrucke&) const = default;
};

struct TGlbSchnittstellen {
    // Keyed by name, so another date needs no new member here. A missing name and a name with an
    // empty text are different to the comparison.
    TSettingsTexts Dates;  // TRZ, MEGACAD, WINISO2D and the *_DATE values by name
    bool operator==(const TGlbSchnittstellen&) const = default;
};
struct TGlbIft {
    std::string energyLabelLogo, username, ClientId, AuthorizedRepresentative;
    TSettingsSecret password;  // stored Base64-encoded
    bool operator==(const TGlbIft&) const = default;
};
enum TIntfcXMLActicleFilter : uint8_t { ikef_all, ikef_system, ikef_own };
struct TGlbXMLArticleExport {
    std::string DIRECTORY, NAME;
    bool WITHDRAWINGS = false;
    int32_t DRAWINGSFORMAT = 0, DRAWINGSSCALE = 0;
    std::string PRINTGUIDELINE;
    TIntfcXMLActicleFilter FILTER = ikef_all;
    bool operator==(const TGlbXMLArticleExport&) const = default;
};
enum TZarqArticleSortTypeOld : uint8_t { zarqsort_none, zarqsort_number };
struct TZarqSettingsOld {
    bool Active = false;
    std::string DatabaseServer, DatabaseName, FTPUsername;
    // TSettingsSecret knows nothing of the form in the file; that is settled per field. This one
    // and EMAILPassword stand there as they are, while the password of TGlbIft goes through
    // Base64, so one shared conversion for the secrets would garble some of them.
    TSettingsSecret FTPPassword;  // stored as plain text
    std::string FTPDomain, FTPPath, EMAILUsername;
    TSettingsSecret EMAILPassword;  // stored as plain text
    std::string EMAILServer;
    int32_t EMAILPort = 0;
    std::string EMAILRecipient, EMAILSenderAddress, EMAILSenderName, TarvonMarke;
    uint8_t TarvonStaette = 0;
    std::string TarvonProjectCode, CustomerName, CustomerID, ReplyEMail;
    int32_t NextOrderNo = 0;
    std::string ExportPath;
    bool PartDelivAllowed = false;
    std::string DiscountCodeAvailable;
    bool ShowInstallerField = false;
    TDateTime LastOrderDate = 0;
    int32_t CurrentOrderCount = 0;
    bool GrossPriceInPrintout = false;
    TZarqArticleSortTypeOld ArticleSortType = zarqsort_none;
    uint8_t VisibleSideForLProfiles = 0;
    bool operator==(const TZarqSettingsOld&) const = default;
};

enum TDichtungsautomatTyp : uint8_t { dat_ohne, dat_lemuth };
enum TEckPresseTyp : uint8_t { ept_ohne, ept_EP424 };
struct TGlbXmlDichtungsautomat {
    TDichtungsautomatTyp typ = dat_ohne;
    std::string verz;
    std::array<std::string, 9> lemuthdichtnr{};
    bool operator==(const TGlbXmlDichtungsautomat&) const = default;
};
struct TGlbXmlEckPresse {
    TEckPresseTyp typ = ept_ohne;
    std::string verz;
    bool operator==(const TGlbXmlEckPresse&) const = default;
};
struct TGlbGlasImport {
    std::string Filename;
    int32_t Art = 0;
    // Entry i of datacolsvalid goes with entry i of datacols. A column number of 0 is also what an
    // unfilled entry holds, so the flag, not the number, tells the two apart.
    std::array<int32_t, 87> datacols{};
    std::array<bool, 87> datacolsvalid{};
    bool operator==(const TGlbGlasImport&) const = default;
};

struct TPBZExclude {
    std::string herst;
    TPBZToolsetRec cnc;
    bool operator==(const TPBZExclude&) const = default;
};
struct TPBZSccamNr {
    std::string herst, orig, nr, bsp;
    bool operator==(const TPBZSccamNr&) const = default;
};
struct TGlbPBZ {
    std::vector<TPBZSccamNr> sccamnr;
    bool AuchProfOhneBearb = false, AlleGrundprofile = false, AlleFluegelprofile = false, AlleZusatzprofile = false,
         AlleGlasFalzprofile = false, BPlan_NeueSeite = false, SummarizeSameProfiles = false, KommissionFragen = false;
    std::string CncMachiningsMarker;
    bool ForceCollision = false, CircleWorkMapConverted = false, UstdRevisionConverted = false;
    uint8_t BPlanArtSort = 0, BPlanArtSort2 = 0;
    bool BetriebsstandardValid = false;
    std::array<TPBZPrioArray, 16> Stations{};  // by production station 1 to 15
    std::vector<TPBZExclude> excludes;
    bool operator==(const TGlbPBZ&) const = default;
};

struct TGlbProjectVariable {
    std::string OrigText;
    bool Choice = false;
    int32_t Value = 0;
    std::string Option;
    bool operator==(const TGlbProjectVariable&) const = default;
};

struct TSaegeWinkel {
    float winkel = 0, LaengerUm = 0;
    bool operator==(const TSaegeWinkel&) const = default;
};
struct TSaegeXML {
    bool Kappschnittuebergeben = false, GrosseKleineWinkelStumpf = false, AlleUngleich4590Stumpf = false;
    float Ungleich4590LaengerUm = 0;
    int32_t AnzahlFaecher = 0;
    bool GlasleistenDoppelt = false, RahmenFlgDoppelt = false;
    TSaegeWinkel WinkelUnter, WinkelUeber;
    std::string VerzDXF, VerzSpann, SpannnlagenDB;
    std::string labellayout, pathemf, pathbmp;
    int32_t sketch = 0, pixelx = 0, pixely = 0;
    bool operator==(const TSaegeXML&) const = default;
};

struct TAlternDatImpSett {
    int32_t Nummer = 0, BeiFarbe = 0, gruppe = 0, AbLaenge = 0, AltNummer = 0, Oberfl = 0, SysHerst = 0,
            HauptnummerSysHerst = 0;
    bool operator==(const TAlternDatImpSett&) const = default;
};

struct TGlbInetArea {
    struct TProxy {
        int32_t Port = 0;
        bool ACTIVE = false;
        std::string Username;
        TSettingsSecret Password;  // stored Base64-encoded
        std::string Server;
        uint8_t ConnectionType = 0;  // FTP proxy type, 0 to 9
        bool operator==(const TProxy&) const = default;
    } Proxy;
    struct TAccount {
        std::string USERNAME;
        TSettingsSecret PASSWORD;  // stored Base64-encoded
        bool operator==(const TAccount&) const = default;
    } Account;
    bool NATKeepAliveEnabled = false;
    bool operator==(const TGlbInetArea&) const = default;
};
struct TGlbActiveDirectoryArea {
    bool CustomUserSearchEnabled = false;
    std::string LDAPPath, UserObjectClass, PreferredIdentificationAttribute;
    bool operator==(const TGlbActiveDirectoryArea&) const = default;
};
struct TGlbXmlConvert {
    bool glassTransConverted = false;
    uint8_t addressdb = 0;
    bool operator==(const TGlbXmlConvert&) const = default;
};
enum class TAppType : uint8_t { All, MeasureMe, CalculationApp };
struct TMobileDevice {
    std::string name, id;
    TAppType appType = TAppType::All;
    bool operator==(const TMobileDevice&) const = default;
};
struct TGlbMobile {
    std::string webserviceUrl;
    std::vector<TMobileDevice> devices;
    bool operator==(const TGlbMobile&) const = default;
};
struct TDoorfillingLogin {
    TSettingsSecret Token;
    std::string Url, FileDirectory, AdditionalInfo;
    bool operator==(const TDoorfillingLogin&) const = default;
};
struct TGlassesConfigurator {
    TSettingsSecret Key;
    bool UseTestEnviroment = false;
    bool operator==(const TGlassesConfigurator&) const = default;
};
struct TGlbDecisionFinder {
    std::string name;
    TSettingsSecret password;  // stored Base64-encoded
    std::string URL;
    int16_t Port = 0;
    bool operator==(const TGlbDecisionFinder&) const = default;
};
enum class TApiInstance : uint8_t { Local, Test, Live };
enum class TApiLanguage : uint8_t { German, English, French };
struct TWaremaSettings {
    std::string ClientID;
    TSettingsSecret ClientSecret;
    TApiInstance Instance = TApiInstance::Local;
    TApiLanguage Language = TApiLanguage::German;
    bool operator==(const TWaremaSettings&) const = default;
};
struct TGlbFormatting {
    bool DefaultInchWithFraction = false;
    bool operator==(const TGlbFormatting&) const = default;
};
struct TGlbWindowHwSizeLimtCharts {
    std::string RefSystem, RefVent;
    bool operator==(const TGlbWindowHwSizeLimtCharts&) const = default;
};
struct TInfoServerFpcSerie {
    TGUID FpcSetId{};
    // The limits on this field and the next are counted in characters, whereas std::string and
    // CutUtf8Bytes count bytes: 16 letters ä take 32 bytes. Neither limit is enforced by the type.
    std::string SerienKey;       // at most 16 characters
    std::string RulePackageKey;  // at most 255 characters
    int16_t SubSystemIndex = 0, RulePackageIndex = 0;
    bool operator==(const TInfoServerFpcSerie&) const = default;
};
struct TInfoServerSettings {
    std::string InfoServerUrl;
    std::vector<TInfoServerFpcSerie> InfoServerFpcSerien;
    bool operator==(const TInfoServerSettings&) const = default;
};

// TEckPresseTyp uses the ept_ prefix as well, and both enumerations put their names straight into
// the namespace. A new name here must not be ept_ohne or ept_EP424, and a mix-up is easy to miss,
// since ept_undef and ept_ohne are both 0.
enum tEEPlanTyp : uint8_t { ept_undef, ept_rahmen, ept_achse, ept_maxfalz, ept_ansicht, ept_ansi, ept_ansa, ept_us };

// ---- element input and drawing (global) ----

enum TBemassArt : uint8_t { bm_Kreise, bm_Pfeile, bm_Linien, bm_Ohne };
enum TEEPosBemassung : uint8_t { epb_untenrechts, epb_obenlinks };
enum TEEGlasObjektId : uint8_t { goi_deaktiv, goi_lfdnr, goi_unique };

// Production names of window and curtain-wall assemblies.
struct TAssemblyNameConfiguration {
    bool __auto = false, __gleich = false, __gleichobj = false, __gleichoff = false;
    std::string trenneroff;
    int32_t anzahloff = 0;
    std::string fens, fenswaag, fensschr, fensfl;
    // Slots 1 to 10 of each array are in use and slot 0 is spare, so a loop over the texts starts
    // at 1 and ends at size() - 1, which is 10.
    std::array<std::string, 11> fasschr{}, faspf{}, fasri{};  // 1 to 10
    // "%POS" in one of the curtain-wall texts or in fenswaag, fensschr, fensfl.
    bool HasNameZuordwithPosVariable() const;
    bool operator==(const TAssemblyNameConfiguration&) const = default;
};

struct TGlbEE {
    bool valid = false;
    TBemassArt bemstyle = bm_Kreise;
    bool ManuellIDForLE = false, ProcessingPoints = false, cedata = false, AskHeightBeforeWidth = false,
         iftInsertionRecommondation = false, BemDurch = false, SymboleGross = false, SymboleAufGriff = false;
    int32_t SymbolLinePatternInsideTowards = 0, SymbolLinePatternOutsideTowards = 0, SymbolLinePatternInsideAway = 0,
            SymbolLinePatternOutsideAway = 0;
    bool MountingHoles = false, FasplanAchseAlt = false, FensPlanFalzAlt = false;
    tEEPlanTyp _FensPlan = ept_undef, _FasPlan = ept_undef;
    TEEPosBemassung PosBemassung = epb_untenrechts;
    bool PosBemassungAnPos = false;
    float PosBemassungAbstand = 0;
    bool FasAchseAchse = false;
    float KupierenAb = 0, TuerGriffH = 0;
    int32_t BemSchrUnten = 0;
    bool BemVspBezug = false, BemNachkommaStd = false, BemMetrischImperial = false, BeiRasImmerFest = false,
         VKArtikelZeigen = false, FuellungenFarbig = false, FasOhneHK = false, PfostenTeilKeineLinie = false,
         KeineGlasPaneelHand = false, inchdimasfractions = false, showinchsymbol = false;
    int32_t MaxDivisor = 0;
    bool FasRiegelNichtZusammenfassen = false;
    TEEGlasObjektId GlasObjektId = goi_deaktiv;
    int32_t GlasStellen = 0;
    std::string BezLos;
    std::array<std::string, 6> JobtextBez{};  // 1 to 5
    // The first job text has a flag of the opposite sense to the others: false here and false in
    // JobtextValid[2] mean different things. In a fresh record text 1 therefore counts as valid
    // and texts 2 to 5 do not. Slots 0 and 1 of JobtextValid are there to keep index and text
    // number equal.
    bool Jobtext1NotValid = false;
    std::array<bool, 6> JobtextValid{};  // 2 to 5
    std::string ExtensionFD, ExtensionDLO, ExtensionVD, ExtensionDO;
    TAssemblyNameConfiguration FertNamen;
    tFestfeldEinfaedelungVorgabe FestfeldEinfaedelung = fev_ohne;
    float OeffnungsWinkelFuerLDM = 0, BeschlaegeMitTiefeUnterNichtBeruecksichtigen = 0, BeschlagPos_Rahmenbreite = 0,
          BeschlagPos_Fluegelbreite = 0, BeschlagPos_Fluegelueberschlag = 0, BeschlagPos_Klotzung = 0,
          BeschlagPos_Glasdicke = 0;
    int16_t Zeit_bis_Sicher = 0;
    tGlasdarstellungOhneGlasMitGL GlasdarstellungOhneGlasMitGL = gl_farbverlaufdunkel;
    bool GlassDisplayWithoutGradient = false, GlassDisplayGradientDisabledByUpdate = false;
    // The three arrays use the same place number but not the same range: names 0 to 5, the
    // Klotzbrücken setting 1 to 5, visibility 2 to 5. Slots 0 and 1 of VerarbeitungsorteVisible
    // carry no setting, so reading false there does not mean that the place is hidden.
    std::array<bool, 6> VerarbeitungsorteVisible{};                             // 2 to 5
    std::array<std::string, 6> VerarbeitungsortNamen{};                         // 0 to 5
    std::array<bool, 6> VerarbeitungsortWerkstattZweiKlotzbrueckenProSeite{};  // 1 to 5
    bool EPLWizardUsesWPF = false;
    bool operator==(const TGlbEE&) const = default;
};

// Root of the installation's record. A new member is copied, moved and compared without further
// work, but it reaches the file through the group tables behind ReadGlobalSettingsFrom and
// WriteGlobalSettingsTo; left out there, it keeps its start value after a read and is not written.
struct TTechvorGlbXML {
    // Made out of line: the records are large, and their special members are compiled once.
    TTechvorGlbXML();
    ~TTechvorGlbXML();
    // Declaring the destructor or a copy operation by hand stops the compiler from adding the move
    // operations, so the five are declared together. Leaving out the two moves would turn a move
    // into a full copy without an error.
    TTechvorGlbXML(const TTechvorGlbXML&);
    // The arrays lie inside the record, so a move still walks through their slots and is no mere
    // pointer swap; ReadGlobalSettings hands the record over in a unique_ptr. The noexcept is a
    // promise: an exception from a member's move would end the program.
    TTechvorGlbXML(TTechvorGlbXML&&) noexcept;
    TTechvorGlbXML& operator=(const TTechvorGlbXML&);
    TTechvorGlbXML& operator=(TTechvorGlbXML&&) noexcept;
    int32_t companylanguage = 0;
    TGlbInetArea InetArea;
    TGlbActiveDirectoryArea ActiveDirectoryArea;
    TGlbXmlExcelGroup ProfilBest, GlasBest, BeschlagBest, ZubehoerBest, MaterialBest, DichtRaBest,
        Zuschnittsliste, glaskalk, rechnung;
    TGlbXmlKalk kalk;
    TGlbXmlOfferOption fOfferOption;
    TAlternDatImpSett AlternDatenImport;
    bool UseCalcFabUnit = false;
    TGlbVcs vcs;
    TGlbTobit tobit;
    std::array<TSaegeXML, 3> Saege{};
    std::array<TMaterialDarstellung, 12> Materialdarstellung{};
    TGlbIft ift;
    TGlbSchnittstellen schnittstellen;
    TGlbXMLArticleExport XMLArticleExport;
    TZarqSettingsOld Zarqold;
    std::array<tCIDLayerInfo, 18> cid{};
    TGlbSSO sso;
    TGlbEE ee;
    TGlbAusdrucke ausdrucke;
    TGlbPBZ pbz;
    std::array<int32_t, 5> firmenkopf{};
    TGlbXmlDichtungsautomat dichtautomat;
    TGlbXmlEckPresse eckpresse;
    TDateTime clearTempDate = 0;
    TGlbGlasImport GlasImport;
    std::array<int32_t, 44> APItemTypes{};
    std::string EURO;  // at most 3 characters
    TGlbOpti2D Opti2D;
    int32_t ReportOwnAddress = 0;
    std::vector<TGlbProjectVariable> ProjectVars;
    TGlbXmlConvert convert;
    std::vector<std::string> addresses;
    TGlbMobile mobile;
    std::array<TDoorfillingLogin, 11> doorfillingconfigurator{};
    std::array<TGlassesConfigurator, 3> GlassesConfigurators{};
    TGlbDecisionFinder decisionfinder;
    TGlbFormatting formatting;
    TGlbWindowHwSizeLimtCharts WindowHwSizeLimtCharts;
    TInfoServerSettings InfoServer;
    TWaremaSettings WaremaConfigurator;

    // Hands out a copy, so changing the result leaves the record as it was until it is put back
    // with SetOfferOption. Through the const pointer from GetGlobalSettings this reading half can
    // be called, the setter cannot.
    TGlbXmlOfferOption GetOfferOption() const { return fOfferOption; }
    void SetOfferOption(const TGlbXmlOfferOption& v) { fOfferOption = v; }
    // The inch-fraction choice of the user, falling back to the installation's default.
    bool InchWithFraction() const;
    bool operator==(const TTechvorGlbXML&) const = default;
};

// ---- user settings (YQUSER.XML) ------------------------------------------------------------------

enum class TCETermsOfUseState : uint8_t { Disabled, Accepted, DisabledByUser };
// NotInitialized is kept apart from Disabled so that a user who has made no choice is not taken
// for one who declined.
enum class TAnonymousCrashDataState : uint8_t { NotInitialized, Disabled, Accepted, DisabledWithConfirmation };
enum class TInchVersionEnum : uint8_t { notDefined, Inch, mm };
// False has the value 2, not 0. A conversion to bool would give true for True and False alike, so
// compare with the names; notDefined, the zero value, hands the decision to the installation's
// default.
enum class TInchWithFractionEnum : uint8_t { notDefined, True, False };
enum TQuorSendTyp : uint8_t { s_none, s_mapi, s_ole };

struct tTechVorIUpdate {
    bool Accept = false, AutoCheck = false;
    TDateTime NextActivationCheck = 0, NextCheck = 0;
    bool operator==(const tTechVorIUpdate&) const = default;
};
struct tTechVorReports {
    int32_t reportid = 0, groupid = 0;
    std::string option, value;
    bool operator==(const tTechVorReports&) const = default;
};
struct tTechSortReports {
    int32_t ID = 0, Value = 0, Kind = 0;
    bool operator==(const tTechSortReports&) const = default;
};
struct tTechVorReportsAll {
    std::vector<tTechVorReports> options, internaloptions;
    std::vector<tTechSortReports> SortOrder;
    bool operator==(const tTechVorReportsAll&) const = default;
};
// Serves two members of TTechvorUserXml, Beschichtung and VerbListe, and the second one uses a
// single field. A changed start value here affects both.
struct tTechVorBeschichtung {
    bool mitProfilSkizze = false, immerKomplettprofil = false, NeueFarbeNeueSeite = false, LetzterStabFixLen = false;
    bool operator==(const tTechVorBeschichtung&) const = default;
};
enum TNummernAufPosPlan : uint8_t { nap_alle, nap_keine, nap_grundglasflg };
enum TStabplanAufWerk : uint8_t { saw_keine, saw_alle };
struct tTechVorWerk {
    uint8_t WerkAHTyp = 0;
    // The zero values point in opposite directions: nap_alle is 0 here, while saw_keine is 0 in
    // the next field. A fresh or zeroed record therefore stands for all in the one and for none in
    // the other.
    TNummernAufPosPlan NummernAufPosplan = nap_alle;
    TStabplanAufWerk StabplanAufWerk = saw_keine;
    bool operator==(const tTechVorWerk&) const = default;
};
struct tTechVorUserKalk {
    int32_t ProfilBestMitPreis = 0, OberMitPreis = 0;
    int16_t AluRahmenMass = 0, SchwZeigen = 0, AngeLayout = 0, uwart = 0;
    bool uwmitverlust = false, posplanmitserie = false, VerbListMitUsedLen = false, AluRahmenZeichnungEinzeln = false,
         MatAnaMitGlas = false, MatAnaProLieferant = false, zuschnittohnepos = false, MatAnaOhneBenoetigt = false,
         ProfilBestMitUsedLen = false, ProfilBestMitSerie = false, ProfilBestProFarbe = false,
         LagerBestellenAusblenden = false, SeitenwechselNeuesGlas = false, OhneGlasAusblenden = false,
         AuchAlternPos = false, LvPosAlsKurzbeschr = false, AngeNurGesamtPreis = false, KalkMitZubeOpti = false,
         Echtfarben = false, __OptiMulti = false, posplanmitober = false, posplanmitflaeche = false,
         posplanmitsummary = false, posplanmitumfang = false, posplanmitrahmen = false, posplanglname = false,
         posplanglaufbau = false, posplanNeueSeite = false;
    uint8_t fPosPlanRoundFraction = 0;
    bool AusblendeInfo = false;
    std::string DeliveryDate;
    int32_t WPPageView = 0;
    std::string ProjectRemark;  // at most 255 characters
    int16_t PDFOption = 0;
    bool operator==(const tTechVorUserKalk&) const = default;
};
struct tTechVorBestellung {
    bool mitProfilSkizze = false, mitZubehoerSkizze = false, mitLagerSkizze = false, mitBeschlagSkizze = false;
    bool operator==(const tTechVorBestellung&) const = default;
};
struct tTechVorZeiten {
    bool mitKosten = false;
    uint8_t SortBy = 0;
    bool operator==(const tTechVorZeiten&) const = default;
};
struct tTechVorPrintPreview {
    int32_t LastZoom = 0;
    bool ZweiSeiten = false, ShowThumbs = false;
    int32_t printerIndex = 0, printerIndexLabels = 0;
    bool operator==(const tTechVorPrintPreview&) const = default;
};
struct tTechVorPrint {
    bool TitleBlockTransparent = false;
    bool operator==(const tTechVorPrint&) const = default;
};
struct tTechVorSendReport {
    TQuorSendTyp Typ = s_none;
    int32_t BestAnrede = 0;
    std::string BestName, BestVorname, BestEMail;
    bool NotFirstMitBest = false, MitBestaetigung = false;
    bool operator==(const tTechVorSendReport&) const = default;
};
struct tTechVorHM {
    bool ObjLibFullExpand = false;
    uint8_t PoslisteStyle = 0;
    int32_t PoslisteAnsicht = 0;
    bool DontShowButtonsConverted = false;
    struct TDontShowButtons {
        // The array has a fixed size and count says how much of it is filled, from slot 1: with
        // count 3 the entries are Buttons[1] to Buttons[3]. Count must not exceed 100, the last
        // index. The comparison covers the whole array, so values left behind beyond count make
        // two records with the same visible list unequal; clear them when the list gets shorter.
        int32_t count = 0;
        std::array<int32_t, 101> Buttons{};  // 1 to 100
        bool operator==(const TDontShowButtons&) const = default;
    } DontShowButtons;
    bool operator==(const tTechVorHM&) const = default;
};
struct tTechVorCad2bmp {
    std::string Vorgaben;
    bool operator==(const tTechVorCad2bmp&) const = default;
};
enum TUebergabeACAD : uint8_t { uacad_neuezeichnung, uacad_block };
struct tTechVorCid {
    TUebergabeACAD UebergabeACAD = uacad_neuezeichnung;
    std::string Blockname;
    bool Auftragsnummer = false, Angebotsnummer = false;
    std::string bemstilacad, bemstilacadfile;
    bool lfdnr = false, lfdnrsub = false, ShowAllProfileLabels = false, DisplayAllViews = false, lfdnreins = false,
         tverb = false, AutoNum = false, askrotate = false;
    int32_t LastAction = 0;
    bool askscale = false, printglas = false, printbeschlag = false, printdichtung = false, bemohnewandan = false,
         bemohnetuerbesch = false, zusbeschmitartnr = false, bemanprof = false, ohnetuerbesch = false,
         glasohnestrich = false, griffh = false, VerRightViewDirLeft = false, ShowInsertionInformation = false,
         ExportDoorOpeningIndicatorSymbols = false;
    // scale starts at 0 and not at 1, so it is no usable factor until it has been set; scaling by
    // it earlier would shrink the result to nothing.
    float rotate = 0, scale = 0, artnrgroesse = 0, labelgroesse = 0, StandflOeffnung = 0, AbstandSchnitt = 0;
    bool NotShowFixedGlazing = false;
    float DimSizeView = 0;
    bool operator==(const tTechVorCid&) const = default;
};
// pvm_invalid takes the 0, so a placement that was not set can be told from the three real ones, 1
// to 3. Code that switches over the mode has to have a branch for it.
enum tCidPosToVrMode : uint8_t { pvm_invalid, pvm_std, pvm_right, pvm_below };
struct tTechVorProjektplan {
    int16_t AusgabeHM = 0;
    tCidPosToVrMode PlatzierungText = pvm_invalid;
    bool InsHorCID = false, InsVerCID = false, GlasAbgerissen = false, IgnoreSettingsFromXML = false;
    bool operator==(const tTechVorProjektplan&) const = default;
};
struct tTechVorCrossSectionPlan {
    bool RespectOrientation = false;
    bool operator==(const tTechVorCrossSectionPlan&) const = default;
};
enum tStabkartenMassArt : uint8_t { sma_anschlag, sma_einfuege, sma_kette, sma_poskote, sma_ohne };
enum tStabkartenAusgabe : uint8_t { ska_cad, ska_dxf, ska_autocad, ska_drucken, ska_result };
enum TStabplanDarstellung : uint8_t { sd_4seiten, sd_4seitenNurMitBearb, sd_2seiten, sd_2seiten1Querschnitt };
struct tTechVorStabkarten {
    bool ProfAuswahl = false, bearbList = false, gruppen = false;
    tStabkartenMassArt MassArt = sma_anschlag;
    tStabkartenAusgabe Ausgabe = ska_cad;
    int16_t AusgabeHM = 0;
    TStabplanDarstellung Darstellung = sd_4seiten;
    bool Multipage = false, Index = false, AlleSeiten = false, NurEchteFNamen = false, gleich = false,
         gleichobj = false, gleichoff = false;
    int32_t FNamenLabels = 0;
    float textsize = 0, labelsize = 0, barcodesize = 0;
    bool FasMitIso = false, FasMitGlasDicht = false, FasMitMatPaket = false, FasMitTVerb = false,
         FasMitTVerbArtNr = false, FasKomplett = false, abgerissen = false, zusammengefasst = false,
         ohneachsreferenz = false, noHoleSizes = false, RiegelLichte = false, ohnebearb = false, mitbarcode = false,
         LaengenBemassEinfach = false;
    bool operator==(const tTechVorStabkarten&) const = default;
};
struct tTechVorUserVCS {
    bool IgnoreDoorPackages = false, DoorpackagesInPiecelist = false, AllowButtJointIfPossible = false;
    bool operator==(const tTechVorUserVCS&) const = default;
};
struct tTechVorFebeschImport {
    int32_t typ = 0;
    std::string fn, fnbesch, herst, waehr;
    bool operator==(const tTechVorFebeschImport&) const = default;
};

enum class TInfoWindowPosition : uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, ShowInStatusBar };

// Settings store these enumerations as the byte they read; a byte beyond the last value is kept
// but names none of them.
constexpr bool IsDeclaredValue(TInfoWindowPosition v) {
    // The cast to an unsigned byte leaves one bound to check: 4 passes, 5 and 255 do not. Ask this
    // before a stored value serves as an index or picks an entry in a table.
    return static_cast<uint8_t>(v) <= static_cast<uint8_t>(TInfoWindowPosition::ShowInStatusBar);
}
// There is one overload for each enumeration that is checked this way. Passing another enumeration
// does not compile, as enumerations do not convert into each other. uwa_US is 3, so 3 passes and 4
// does not.
constexpr bool IsDeclaredValue(TUWertausgabeFormat v) { return static_cast<uint8_t>(v) <= uwa_US; }
// The bound is 9, the value of kaz_glasMaterial: 9 passes and 10 does not. A value added after it
// counts as undeclared until the bound named here is moved.
constexpr bool IsDeclaredValue(tStKostenArtZuord v) { return static_cast<uint8_t>(v) <= kaz_glasMaterial; }
enum TVorgabeGlasHand : uint8_t { vgh_PreisStk, vgh_PreisFlaeche };
struct tTechVorFont {
    std::string Name;
    int32_t Size = 0, Color = 0;
    // The bits add up: bold and underline together are 1 + 4 = 5, and 0 is plain text. Test a
    // style with a bitwise and, since comparing with 1 misses bold italic, which is 3.
    uint8_t Style = 0;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
    bool operator==(const tTechVorFont&) const = default;
};
struct tTechVorUserEE {
    bool gleinmitlabels = false, ShowMatPackdata = false, ShowUwDialog = false, ShowPriceDialog = false,
         ShowPriceDialogAfterUpdate = false;
    TInfoWindowPosition InfoWindowPosition = TInfoWindowPosition::TopLeft;
    bool ShowMessages = false;
    float MassSchnitt = 0;
    bool OnlySelectedProfiles = false, HKotenInM = false, OberkanteRiegelTeilhoehen = false, ZusprofNotAuto = false,
         HerstbezNachSerie = false;
    int32_t EinfTasteBib = 0;
    bool ESGWarnung = false, StorefrontSizeWarnung = false, quicklib = false, showprofilcol = false,
         showvertsection = false, ShowSunShading = false, showhorzsection = false, showsectionGlasAbgerissen = false,
         showsectionWithDim = false, showglascol = false, showglascolored = false, showrulers = false,
         showpaneltoolbars = false;
    std::string smubrandschutzplakettelogin;
    bool showrulers_baz = false;
    tEingabeEEAnsA MeasureMeAnsA = eee_innen;
    bool showpaneltoolbars_baz = false;
    int32_t show3d = 0;
    bool showbiegemoment = false, showbiegelinie = false, showquerkraftlinie = false;
    std::string vorschlagposnummer1;
    bool dontshowprofilnr = false, dontshowhelplines = false, DontShowInsertionTitles = false,
         dontshowdooropening = false;
    TVorgabeGlasHand VorgabeGlasHand = vgh_PreisStk;
    bool EinheitEEMM = false, verticaldimfrombottom = false;
    int32_t VorlageSheet = 0;
    bool VorlageFestA = false, iftenergylabel = false, UseMutlipleIOE = false;
    float PosBeschrPt = 0, PosBeschrWinkel = 0;
    double ueberhoehungbiegelinie = 0, ueberhoehungbiegemoment = 0, ueberhoehungquerkraft = 0;
    int32_t lastfall = 0, PosBeschrTxtStyle = 0, PosBeschrTxtOri = 0, PosBeschrAnzeigen = 0, PosBeschrLabelArt = 0,
            PosTextblAnzeigen = 0, PosSchnittAnzeigen = 0, PosBemassAnzeigen = 0;
    float PosBemassAbstandBezugskante = 0;
    int32_t ActiveJobText = 0;
    bool VorgabeNichtVerwenden = false, LichtMassEingabe = false, AskForHistoryComment = false;
    std::string ZusatzHerst;
    int32_t ZusatzTeilart = 0;
    bool KabelplanAktiv = false, NoElectricPlacement = false, ShowMountingHoles = false,
         IgnoreVentSizeWarning = false;
    // Holds the same two plan choices as _FensPlan and _FasPlan in TGlbEE, here for one user, with
    // gueltig as a flag of its own. In a fresh record gueltig is false and both plans are
    // ept_undef.
    struct TDim {
        tEEPlanTyp FensPlan = ept_undef, FasPlan = ept_undef;
        bool gueltig = false;
        bool operator==(const TDim&) const = default;
    } dimensioning;
    struct TFertNamen {
        bool gueltig = false, __auto = false, gleich = false, gleichobj = false, gleichoff = false;
        bool operator==(const TFertNamen&) const = default;
    } fertnamen;
    float SectionPosHoriz = 0, SectionPosVert = 0;
    int32_t SectionPanelSize = 0;
    bool ShowSectionHint = false;
    int32_t SectionHintDelay = 0;
    // One bit for each member, so the byte has room for eight; 0 is the empty set. Add a member
    // with a bitwise or, and remove it with an and of the complement, so that the other members
    // stay.
    uint8_t HideArticleAttributes = 0;  // set of tKFMArtikelKennzeichnung
    tTechVorFont defaultFont;
    bool operator==(const tTechVorUserEE&) const = default;
};

enum TFixedSide : uint8_t { fs_left, fs_right };
enum TListLayout : uint8_t { ll_layout1, ll_layout2, ll_layout3 };
struct TTechVorPCListOption {
    int32_t SortOrder = 0;
    bool Left = false;
    int32_t listIndex = 0;
    // Disabled and Visible are two flags, not opposites: a fresh entry is neither disabled nor
    // visible, and clearing Disabled does not make an entry visible.
    bool Disabled = false, Visible = false;
    bool operator==(const TTechVorPCListOption&) const = default;
};
using TTechVorListOptArray = std::array<TTechVorPCListOption, PoslistTypeCount>;
struct TProfileRecord {
    TTechVorListOptArray ListOptions{};
    std::string Name;
    // Each profile has its own flag, and the record does not keep it to one. Both lookups in
    // tTechVorPC take the first active profile: if profiles 1 and 3 are active, 1 wins. Switching
    // profiles therefore has to clear the old flag as well as set the new one.
    bool Active = false;
    bool operator==(const TProfileRecord&) const = default;
};
using TProfileRecords = std::vector<TProfileRecord>;
struct tTechVorPC {
    TFixedSide FixedInfoSide = fs_left;
    TListLayout Layout = ll_layout1;
    int32_t ScrollSpeed = 0, Ansicht = 0, width = 0, height = 0;
    bool ShowInsertionsSeperate = false, ShowAllDimensioning = false, StdPosBeschreibung = false,
         PosOfferText = false, PosComments = false, UValue = false, CalcPrice = false, OfferPrice = false,
         ShowCreatedOn = false, ShowLastChange = false, OfferTextsContinuously = false, OfferTextWithPrices = false,
         ShowPosPreview = false, ShowNewPosLink = false, ShowNewTextPosLink = false, ShowNewMatPosLink = false,
         ShowNewDoorPackLink = false, ShowNewBibPosLink = false, ShowNewGridPosLink = false,
         ShowDoorpackagesNo = false, OnlyPartialCW = false, ShowSegments = false, ShowView = false,
         DontShowArt = false, DontShowSize = false, DontShowDescription = false, DontShowOberfl = false,
         DontShowSeries = false;
    TProfileRecords Profiles;
    // Gives a position in Profiles, counted from 0. The result 0 can mean that the first profile
    // is active, that none is, or that the list is empty, so check Profiles before using it as an
    // index.
    int32_t GetActiveProfileIndex() const;
    // Returns a copy with the whole option array, so edits to it are lost unless written back; to
    // change the profile, go through Profiles with the index. When none is active, the result is a
    // default record with an empty name and not the first profile.
    TProfileRecord GetActiveProfile() const;
    bool operator==(const tTechVorPC&) const = default;
};
struct tTechVorPV {
    bool ShowProjectPreview = false;
    int32_t Ansicht = 0, ScrollSpeed = 0, Height = 0, Width = 0;
    bool DontShowArt = false, DontShowSize = false, DontShowDescription = false, DontShowOberfl = false,
         DontShowSeries = false;
    std::array<int32_t, 3> areas{};
    bool operator==(const tTechVorPV&) const = default;
};

struct tTechVorStatikMft {
    double y0 = 0, y1 = 0, br = 0;
    bool operator==(const tTechVorStatikMft&) const = default;
};
struct tTechVorStatikDialog {
    bool isprofile = false;
    uint8_t ixprofile = 0, ixeinschub = 0, emodulfreimat = 0, emodulmat = 0;  // tKfmMaterial
    double freiix = 0, freiwx = 0, freiiy = 0, emodulfrei = 0, glasdicke = 0, riegelgewicht = 0, klotzabstand = 0,
           abstand = 0, hoehe = 0, laenge = 0, feld1 = 0, feld2 = 0;
    bool ElementArtFas = false, langeseite = false;
    int32_t traegertyp = 0;
    double mftlaenge = 0;
    // The lists mftglasl, mftglasr and mftlager grow independently, so the length of one says
    // nothing about another and each loop has to take its own size().
    std::vector<tTechVorStatikMft> mftglasl, mftglasr;
    std::vector<double> mftlager;
    bool operator==(const tTechVorStatikDialog&) const = default;
};
struct tTechVorStatik {
    bool ohnequerkraft = false, ohneprofilstatik = false, ohneglasstatik = false, ohnebiegemoment = false,
         ohneauflager = false, ohneverschiebung = false, ohneWinddetails = false, etadetails = false;
    struct TGlasdialog {
        double abstand = 0, hoehe = 0, glasbreite = 0, glashoehe = 0;
        int32_t einfachglas = 0;
        bool langeseite = false;
        int32_t glasart1 = 0;
        double dicke1 = 0;
        int32_t glasarti = 0;
        double dickei = 0;
        int32_t glasartm = 0;
        double dickem = 0;
        int32_t glasarta = 0;
        double dickea = 0, szr = 0, szr2 = 0;
        bool operator==(const TGlasdialog&) const = default;
    } glasdialog;
    std::array<tTechVorStatikDialog, 2> dialog{};
    bool operator==(const tTechVorStatik&) const = default;
};

// Root of one user's record, filled by ReadUserSettings and reached through GetUserSettings. As
// with the global record, a new member has to be known to the reader and the writer before it is
// kept in the file. A member of a plain type also needs its start value here, because the
// defaulted constructor would otherwise leave it undefined.
struct TTechvorUserXml {
    // Made out of line: the records are large, and their special members are compiled once.
    TTechvorUserXml();
    ~TTechvorUserXml();
    TTechvorUserXml(const TTechvorUserXml&);
    TTechvorUserXml(TTechvorUserXml&&) noexcept;
    TTechvorUserXml& operator=(const TTechvorUserXml&);
    TTechvorUserXml& operator=(TTechvorUserXml&&) noexcept;
    int32_t language = 0, stmlanguage = 0;
    std::string controlFont;
    tTechVorIUpdate IUpdate;
    TCETermsOfUseState CEDataTermsOfUseAcceptedState = TCETermsOfUseState::Disabled;
    TAnonymousCrashDataState SendAnonymousCrashData = TAnonymousCrashDataState::NotInitialized;
    tTechVorBeschichtung Beschichtung;
    tTechVorReportsAll Reports;
    tTechVorZeiten Zeiten;
    tTechVorBeschichtung VerbListe;  // only mitProfilSkizze
    tTechVorBestellung Bestellung;
    tTechVorWerk werk;
    tTechVorUserKalk kalk;
    tTechVorPrintPreview PrintPreview;
    tTechVorPrint Print;
    tTechVorHM HM;
    tTechVorSendReport SendReport;
    tTechVorCad2bmp Cad2bmp;
    tTechVorCid cid;
    tTechVorUserEE ee;
    tTechVorStatik statik;
    tTechVorProjektplan Projektplan;
    tTechVorCrossSectionPlan CrossSectionPlan;
    tTechVorStabkarten Stabkarten;
    tTechVorFebeschImport febeschimport;
    tTechVorUserVCS VCS;
    TPavilexColorStyle colorstyle = cs_2003_blue;
    bool AlreadyLoggedIn = false;
    tTechVorPC pc;
    tTechVorPV pv;
    TWinIso2DSettings WinIso2D;
    TInchVersionEnum InchVersion = TInchVersionEnum::notDefined;
    // notDefined leaves the choice open, so UserInchWithFraction takes the global record as well
    // and can fall back to DefaultInchWithFraction; UserInchDisplay gets the user record alone.
    TInchWithFractionEnum InchWithFraction = TInchWithFractionEnum::notDefined;
    bool HasSetAlternativeDefaultSorting = false, StmLanguageAutoSet = false;
    // Also compares values that change by mere use, such as LastZoom and the width and height in
    // pc, so two records can differ though no option was altered.
    bool operator==(const TTechvorUserXml&) const = default;
};

}  // namespace quor
