/*
 * Converts suppliers between fixed-size legacy records and the XML supplier file, in both
 * directions. RecordToSupplier and SupplierToRecord map one supplier field by field and have to be
 * changed together, or a field survives only one direction. The two Convert methods loop over a
 * whole file, hold the legacy main file and its sub-colour file as members while they run, and
 * hand a converted supplier to the OnSupplierConverted callback before storing it. Colour numbers
 * are 100 higher in the supplier than in the record. InstallSupplierConverter registers the three
 * public steps as the conversion that the supplier file code uses.
 */
#include "suppliers/SupplierConverter.h"

#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "files/FBasics.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor {

namespace {

// Stored single-byte text (OEM code page or UTF-8) as XML text.
std::string Decode(std::string_view stored) { return RemoveControlChars(DecodeFileTextOem(stored)); }

// UTF-8 text cut to N bytes without splitting a character.
template <std::size_t N>
TShortString<N> Encode(const std::string& s) {
    // Starts at the byte limit and steps back while the first byte cut off is a UTF-8 continuation
    // byte (10xxxxxx). With N = 3 and "abö" (61 62 C3 B6), s[3] is B6, so n drops to 2; s[2] is
    // C3, a lead byte, and the result is "ab". Text that fits is not touched, because n then
    // equals s.size().
    std::size_t n = s.size() < N ? s.size() : N;
    while (n > 0 && n < s.size() && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return TShortString<N>(std::string_view(s).substr(0, n));
}

// Suffix of the legacy files while they are written.
constexpr const char* cNewFileSuffix = ".new";

// Both bounds are inclusive. Callers use it before an array access or a narrowing cast, so a bad
// index raises ERangeError instead of writing beyond the record's array.
void CheckIndex(int32_t i, int32_t lo, int32_t hi, const char* what) {
    if (i < lo || i > hi)
        throw ERangeError(std::string(what) + " " + std::to_string(i) + " outside " + std::to_string(lo) + ".." +
                          std::to_string(hi));
}

}  // namespace

TSupplierConverter::TSupplierConverter() = default;
TSupplierConverter::~TSupplierConverter() = default;

// The result only tells whether the legacy file is there; a folder without one gives false.
bool TSupplierConverter::ApplyPreviousUpgrades(const std::string& aPath) {
    tFileHersteller f(AddBackslash(aPath));
    return f.Exist();  // the existence check converts an older format first
}

// Builds a new supplier from one legacy record. aSubColsFile may be null, in which case the
// colours get no sub-colours. Unused slots of the record's fixed arrays are recognised by an empty
// text or a zero and left out.
ISupplier TSupplierConverter::RecordToSupplier(const tStHersteller& r, tFileHersteller& aFile,
                                               tFileHerstellerSubcols* aSubColsFile) {
    auto s = std::make_shared<TSupplier>();
    s->SetKey(TrimSpaces(r.HKey.View()));
    s->SetShortName(Decode(r.KurzName.View()));
    s->SetDescription(Decode(r.Bezeichnung.View()));
    s->SetVersion(r.StmVer);
    s->SetExpirationDate(r.Ablauf);
    // The length byte comes straight from the file, so it is checked against the three characters
    // the field can hold before the text is used. The independent supplier gets no currency here.
    if (r.HKey.View() != cIndependentSupplierKey && r.Waehr.len <= 3)
        s->SetCurrency(RemoveControlChars(r.Waehr.View()));
    s->SetIsStandalone(r.IstZusatz != 0);
    // One record byte feeds both flags; SupplierToRecord fills it from GetIsStandalone alone.
    s->SetIsCustomSupplier(r.IstZusatz != 0);
    s->SetCadPath(r.cadpath.Str());
    s->SetHasAlternativeArticles(r.Alternativ != 0);
    s->SetNameInBVT(Decode(r.HerstBVT.View()));
    s->SetDistributorId(r.Lieferant);
    s->SetMainLanguage(r.MainLanguage);
    s->SetNeedsHigherVersion(r.needhigherversion != 0);
    s->SetDualColorDisplayOrder(r.zweifarbreihenfolge);
    s->SetStdClampOrientationsValid(r.GrundspannlagenGueltig != 0);
    s->SetIsUTF8(r.IsUTF8 != 0);
    tVCSRec vcs;
    // Copied as raw bytes; SupplierToRecord does the reverse, so the block passes through with its
    // layout unchanged.
    std::memcpy(static_cast<void*>(&vcs), &r.VCS, sizeof vcs);
    s->SetVCSRec(vcs);
    s->SetOnlyUseSupplierColors(r.NurHerstellerfarben != 0);
    s->SetShowDefaultHardwareColors(r.StdBeschlFarbenAnzeigen != 0);
    s->SetColorKey(r.Farbschluessel.Str());
    s->SetDontUseHalfShells(r.KeineHalbschalen != 0);
    s->SetIsHardwareSupplier(r.IstBeschlaghersteller != 0);
    s->SetIsGlassSupplier(r.IstGlashersteller != 0);
    s->SetUseFixedHardwareColorList(r.UseFixedHardwareColorList != 0);
    s->SetEliminateLeadingZero(r.EliminateLeadingZero != 0);
    s->SetIsHidden(r.NichtAnzeigen != 0);
    s->SetOnlyUseDoorHardwareAsTechnicalLike(r.TuerbeschNurAlsTechnischWie != 0);
    s->SetShowOrderNumberWithColorName(r.BestellnummerMitFarbbez != 0);
    s->SetCurrentPriceVariant(r.preisvar);
    s->SetCurrentPriceVariantName(r.PreisVarBez.Str());

    s->VariantData().Clear();
    // Variants run from 0 to 30, but the free-profile-colours flag is read only from variant 1 on.
    for (int32_t v = 0; v <= 30; ++v) {
        auto d = std::make_unique<TSupplierVariantData>();
        d->Version = r.GetPreisVer(v);
        d->PriceLevel = r.GetPreisstand(v);
        int16_t category;
        // The field is read as a run of 16-bit values, variant v at byte offset 2 * v: variant 3
        // takes bytes 6 and 7. memcpy does this without needing an aligned address.
        std::memcpy(&category, reinterpret_cast<const uint8_t*>(&r.GruppPreisklassen) + 2 * v, 2);
        d->DiscountGroupCategory = category;
        if (v >= 1) d->FreeProfileColorsAvailable = r.GetFreeProfileColorsAvailable(v);
        s->VariantData().AddOrSetValue(v, std::move(d));
    }
    s->Connections().Clear();
    for (int32_t i = 1; i <= 10; ++i) {
        const auto& corner = r.EckverbVars[i - 1];
        const auto& t = r.TVerbVars[i - 1];
        // A connection counts as unused only when both texts are empty. The others keep their
        // number, so gaps in the sequence survive the conversion.
        if (corner.Length() == 0 && t.Length() == 0) continue;
        auto c = std::make_shared<TConnectionData>();
        c->SetCornerConnection(corner);
        c->SetTConnection(t);
        s->Connections().SetData(i, c);
    }
    s->Variables().Clear();
    for (int32_t i = 1; i <= 20; ++i) s->Variables().SetVariable(i, Decode(r.Herstellervariablen[i - 1].View()));
    // An inside colour of 0 marks an unused slot. It is skipped rather than taken as the end, so
    // entries behind a gap are still found. A stored inside value of 5 becomes colour 105.
    auto addCombis = [&](const TZweiFarbKombi* list, int count) {
        for (int i = 0; i < count; ++i) {
            if (list[i].innen == 0) continue;
            auto c = std::make_shared<TDualColorCombination>();
            c->ColorInside = list[i].innen + 100;
            c->ColorOutside = list[i].aussen + 100;
            c->TargetColor = list[i].ziel + 100;
            s->DualColorCombinations().Add(c);
        }
    };
    addCombis(r.zweifarbkombis, 1200);
    addCombis(r.zweifarbkombis2, 500);

    // Record slots 2 to 500 become colours 102 to 600. A slot without a long description is empty,
    // whatever its other fields hold.
    for (int32_t n = 2; n <= 500; ++n) {
        tHerstCol col;
        r.GetColor(n, col);
        if (col.bez.Length() == 0) continue;
        auto c = std::make_shared<TSupplierColor>();
        c->SetColorNumber(n + 100);
        c->SetShortDescription(Decode(col.bezkurz.View()));
        c->SetDescription(Decode(col.bez.View()));
        c->SetColorType(col.typ);
        c->SetCodeS(col.codeS);
        c->SetCodeI(col.codei);
        c->SetCodeI2(col.codei2);
        c->SetCodeA(col.codea);
        c->SetExtension(DecodeFileText(col.ext.View(), true, true));
        c->SetRGBColor(col.colrgb);
        c->SetRGBColorValid(col.colrgbvalid);
        c->SetPriceType(col.preistyp);
        c->SetValidPriceVariants(col.preisvars);
        c->SetPrices(col.preise);
        if (aSubColsFile) {
            // Sub-colours are looked up with the supplier-side number, n + 100, not with the slot
            // number. The highest value, 600, fits the 16-bit parameter.
            auto slots = aFile.FindSubColsBuf(r.HKey.Str(), static_cast<int16_t>(n + 100), aSubColsFile);
            for (const auto& slot : *slots) {
                auto sub = std::make_shared<TSupplierSubColor>();
                sub->SetColor(slot.o);
                sub->SetRgbValue(slot.rgb);
                sub->SetIsRGBValueValid(slot.rgbvalid != 0);
                c->GetSubColorList().Add(sub);
            }
        }
        s->Colors().SetColor(n + 100, c);
    }
    return s;
}

// Fills r completely from s, but sub-colours do not belong to the record: they are appended to
// aSubColsFile as a side effect. Throws ERangeError when the current price variant, a connection
// or a variable has an index the record cannot hold.
void TSupplierConverter::SupplierToRecord(TSupplier& s, tStHersteller& r, tFileHerstellerSubcols& aSubColsFile) {
    // The caller reuses one record for all suppliers, so leftovers of the previous one have to go.
    // Zero is also what RecordToSupplier takes as "unused" for colours, colour pairs and
    // connections.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.HKey = TShortString<3>(std::string_view(s.GetKey()).substr(0, 3));
    r.KurzName = Encode<16>(s.GetShortName());
    r.Bezeichnung = Encode<26>(s.GetDescription());
    r.StmVer = s.GetVersion();
    r.Ablauf = s.GetExpirationDate();
    r.Waehr = TShortString<3>(s.GetCurrency());
    r.IstZusatz = s.GetIsStandalone() ? 1 : 0;
    r.cadpath = TShortString<200>(s.GetCadPath());
    r.Alternativ = s.GetHasAlternativeArticles();
    r.HerstBVT = Encode<60>(s.GetNameInBVT());
    r.Lieferant = s.GetDistributorId();
    r.MainLanguage = s.GetMainLanguage();
    r.needhigherversion = s.GetNeedsHigherVersion();
    r.zweifarbreihenfolge = s.GetDualColorDisplayOrder();
    r.GrundspannlagenGueltig = s.GetStdClampOrientationsValid();
    r.IsUTF8 = s.GetIsUTF8();
    tVCSRec vcs;
    // Without a VCS record the field keeps the zeros from the memset.
    if (s.GetVCSRec(vcs)) std::memcpy(static_cast<void*>(&r.VCS), &vcs, sizeof vcs);
    r.NurHerstellerfarben = s.GetOnlyUseSupplierColors();
    r.StdBeschlFarbenAnzeigen = s.GetShowDefaultHardwareColors();
    r.Farbschluessel = TShortString<20>(s.GetColorKey());
    r.KeineHalbschalen = s.GetDontUseHalfShells();
    r.IstBeschlaghersteller = s.GetIsHardwareSupplier();
    r.IstGlashersteller = s.GetIsGlassSupplier();
    r.UseFixedHardwareColorList = s.GetUseFixedHardwareColorList();
    r.EliminateLeadingZero = s.GetEliminateLeadingZero();
    r.NichtAnzeigen = s.GetIsHidden();
    r.TuerbeschNurAlsTechnischWie = s.GetOnlyUseDoorHardwareAsTechnicalLike();
    r.BestellnummerMitFarbbez = s.GetShowOrderNumberWithColorName();
    // The record has a single byte for this value; unchecked, 256 would be stored as 0.
    CheckIndex(s.GetCurrentPriceVariant(), 0, 255, "current price variant");
    r.preisvar = static_cast<uint8_t>(s.GetCurrentPriceVariant());
    r.PreisVarBez = TShortString<5>(s.GetCurrentPriceVariantName());

    for (const auto& [v, d] : s.VariantData()) {
        // Variants the record has no room for are dropped silently, unlike connections and
        // variables, whose bad indexes raise an error.
        if (v < 0 || v > 30 || !d) continue;
        r.SetPreisVer(v, d->Version);
        r.SetPreisstand(v, d->PriceLevel);
        const auto category = static_cast<int16_t>(d->DiscountGroupCategory);
        std::memcpy(reinterpret_cast<uint8_t*>(&r.GruppPreisklassen) + 2 * v, &category, 2);
        if (v >= 1) r.SetFreeProfileColorsAvailable(v, d->FreeProfileColorsAvailable);
    }
    for (const auto& [i, c] : s.Connections()) {
        // The check comes before the null test, so an index out of range is reported even when its
        // entry is empty.
        CheckIndex(i, 1, 10, "connection");
        if (!c) continue;
        r.EckverbVars[i - 1] = TShortString<25>(c->GetCornerConnection().View());
        r.TVerbVars[i - 1] = TShortString<25>(c->GetTConnection().View());
    }
    for (const auto& [i, text] : s.Variables()) {
        CheckIndex(i, 1, 20, "variable");
        r.Herstellervariablen[i - 1] = Encode<25>(text);
    }
    const auto& combis = s.DualColorCombinations();
    // The two arrays hold 1200 + 500 = 1700 pairs in a row: pair 1200 goes to
    // zweifarbkombis[1199], pair 1201 to zweifarbkombis2[0]. Pairs after 1700 are not written. The
    // list has no gaps, so unused slots end up behind the last pair.
    for (int32_t i = 1; i <= combis.Count() && i <= 1700; ++i) {
        const auto& c = combis[i - 1];
        // Each colour is one byte, stored without the offset of 100: 105 becomes 5, and 355 is the
        // highest number that fits.
        TZweiFarbKombi k{static_cast<uint8_t>(c->ColorInside - 100), static_cast<uint8_t>(c->ColorOutside - 100),
                         static_cast<uint8_t>(c->TargetColor - 100)};
        if (i <= 1200)
            r.zweifarbkombis[i - 1] = k;
        else
            r.zweifarbkombis2[i - 1201] = k;
    }
    for (const auto& [number, c] : s.Colors()) {
        if (!c) continue;
        tHerstCol col;
        std::memset(static_cast<void*>(&col), 0, sizeof col);
        // The key in the colour list decides the slot, not the number the colour itself holds: key
        // 102 goes to slot 2.
        col.colnr = number - 100;
        col.bezkurz = Encode<30>(c->GetShortDescription());
        col.bez = Encode<30>(c->GetDescription());
        col.typ = c->GetColorType();
        col.codeS = c->GetCodeS();
        col.codei = c->GetCodeI();
        col.codei2 = c->GetCodeI2();
        col.codea = c->GetCodeA();
        col.ext = Encode<15>(c->GetExtension());
        col.colrgb = c->GetRGBColor();
        col.colrgbvalid = c->GetRGBColorValid();
        col.preistyp = c->GetPriceType();
        col.preisvars = c->GetValidPriceVariants();
        col.preise = c->GetPrices();
        // Each sub-colour becomes an entry of its own in the companion file, filed under the
        // supplier key. The slot is zeroed first, so no chance memory content reaches the file.
        for (const auto& sub : c->GetSubColorList()) {
            TStHerstellerSubCol slot;
            std::memset(static_cast<void*>(&slot), 0, sizeof slot);
            slot.o = sub->GetColor();
            slot.rgb = sub->GetRgbValue();
            slot.rgbvalid = sub->GetIsRGBValueValid() ? 1 : 0;
            aSubColsFile.AddSubColor(slot, s.GetKey());
        }
        r.SetColor(col.colnr, col);  // numbers outside 2..500 are ignored
    }
}

// Reads the legacy files in aPath and fills aSupplierFile, which is created anew and closed at the
// end. Returns true unless an exception leaves the method.
bool TSupplierConverter::ConvertStammFileToXml(TSupplierXMLFile& aSupplierFile, const std::string& aPath) {
    aSupplierFile.CreateFile();
    fFileHersteller = std::make_unique<tFileHersteller>(AddBackslash(aPath));
    fFileHerstellerSubCols = std::make_unique<tFileHerstellerSubcols>(AddBackslash(aPath));
    fFileHersteller->Open();
    // The sub-colour file is optional: when it is missing, RecordToSupplier gets null. The
    // callback below still receives the file object itself.
    tFileHerstellerSubcols* subcols = fFileHerstellerSubCols->Exist() ? fFileHerstellerSubCols.get() : nullptr;
    const int32_t n = fFileHersteller->GetSize();
    tStHersteller rec;
    for (int32_t i = 1; i <= n; ++i) {
        fFileHersteller->ReadEnt(i, &rec);
        ISupplier s = RecordToSupplier(rec, *fFileHersteller, subcols);
        bool stop = false;
        // The callback runs before AddEnt, so changes it makes to the supplier object reach the
        // XML file. Setting stop leaves out the current supplier and ends the loop, while those
        // already added stay.
        if (OnSupplierConverted) OnSupplierConverted(rec, s, *fFileHersteller, *fFileHerstellerSubCols, stop);
        if (stop) break;
        aSupplierFile.AddEnt(s);
    }
    fFileHerstellerSubCols.reset();
    fFileHersteller.reset();
    aSupplierFile.Close();
    return true;
}

// Writes the legacy files into the folder of the XML file. Returns false, with nothing touched,
// when there is no XML file; any later failure raises an exception.
bool TSupplierConverter::ConvertXmlToStammFile(TSupplierXMLFile& aSupplierFile) {
    if (!aSupplierFile.FileExists()) return false;
    const std::string dir = aSupplierFile.GetPath();
    fFileHersteller = std::make_unique<tFileHersteller>(dir);
    fFileHerstellerSubCols = std::make_unique<tFileHerstellerSubcols>(dir);
    // Both files are written beside their names and take them only when complete, so that an
    // error half way leaves the old files as they were.
    const std::string herst = fFileHersteller->GetFileName();
    const std::string subcols = fFileHerstellerSubCols->GetFileName();
    // The final names were taken above, before ReAssign points both file objects at the ".new"
    // names; the replacement at the end needs both sets.
    const std::string herstNew = herst + cNewFileSuffix;
    const std::string subcolsNew = subcols + cNewFileSuffix;
    try {
        for (tStammFile* f : {static_cast<tStammFile*>(fFileHersteller.get()),
                              static_cast<tStammFile*>(fFileHerstellerSubCols.get())}) {
            f->IgnoreBackup = true;
            f->ReAssign(f->GetFileName() + cNewFileSuffix);
            f->CreateFile();
            f->OpenRW();
        }
        const int32_t n = aSupplierFile.GetSize();
        tStHersteller rec;
        for (int32_t i = 1; i <= n; ++i) {
            auto s = std::dynamic_pointer_cast<TSupplier>(aSupplierFile.ReadEnt(i));
            // ReadEnt returns a general entry; one that is not a TSupplier gives null here and is
            // passed over.
            if (!s) continue;
            SupplierToRecord(*s, rec, *fFileHerstellerSubCols);
            bool stop = false;
            if (OnSupplierConverted) OnSupplierConverted(rec, s, *fFileHersteller, *fFileHerstellerSubCols, stop);
            // Stopping is not an error: the suppliers added so far are kept, and the files below
            // are still switched.
            if (stop) break;
            fFileHersteller->AddEnt(&rec);
        }
        // Closed inside the try block, so that an error while closing also removes the new files.
        fFileHerstellerSubCols->Close();
        fFileHersteller->Close();
    } catch (...) {
        // The file objects are released before the erase, because a file that is still open may
        // refuse to be deleted.
        fFileHerstellerSubCols.reset();
        fFileHersteller.reset();
        EraseFilePlain(subcolsNew);
        EraseFilePlain(herstNew);
        throw;
    }
    fFileHerstellerSubCols.reset();
    fFileHersteller.reset();
    // The two files belong together: both switch, or (on failure) both old files stay.
    std::string failed;
    if (!os::ReplaceFilesTogether({{subcolsNew, subcols}, {herstNew, herst}}, &failed)) {
        // Read before the erase calls, which could overwrite the last error code.
        const uint32_t error = os::GetLastError();
        EraseFilePlain(subcolsNew);
        EraseFilePlain(herstNew);
        throw Exception("TSupplierConverter.ConvertXmlToStammFile: " + failed + " could not be replaced (" +
                        std::to_string(error) + ")");
    }
    return true;
}

void InstallSupplierConverter() {
    TSupplierFileConversion steps;
    // Each step works on a temporary converter of its own, so no file object is carried from one
    // call to the next.
    steps.ApplyPreviousUpgrades = [](const std::string& aFolder) { return TSupplierConverter().ApplyPreviousUpgrades(aFolder); };
    steps.ConvertStammFileToXml = [](TSupplierXMLFile& aTarget, const std::string& aFolder) {
        return TSupplierConverter().ConvertStammFileToXml(aTarget, aFolder);
    };
    steps.ConvertXmlToStammFile = [](TSupplierXMLFile& aSource) { return TSupplierConverter().ConvertXmlToStammFile(aSource); };
    SetSupplierFileConversion(std::move(steps));
}

}  // namespace quor
