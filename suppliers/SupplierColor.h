#pragma once
// Supplier colours and customer colours: one colour as an XML master-data entry ("Color"), the
// supplier's colour with its price block and price-variant mask, one supplier's customer colours
// loaded from custcols.xml, and that file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/StammBaseTypes.h"
#include "base/TextRoutines.h"
#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/StammXml.h"
#include "suppliers/Supplier.Types.h"
#include "suppliers/SupplierSubColor.h"

namespace quor {

class TAttributeNameValueList;

enum class tColNrTyp : uint8_t {
    ct_nix, ct_zweif, ct_eloxal, ct_ral, ct_ralinfo, ct_info, ct_zweifkalk, ct_nurbeschlag, ct_nurbeschlag_info,
    ct_holz, ct_holzralinfo, ct_nurprofil_eloxal, ct_nurprofil_ral, ct_nurprofil_ralinfo, ct_nurprofil_info,
    ct_profilksweiss, ct_nurprofil_eloxalinfo, ct_inaktiv, ct_zuschlagkg
};
enum class tColNrPreisTyp : uint8_t { ct_lfm, ct_qm, ct_qmhalbschalen, ct_kg, ct_qmsicht };
enum class tColorFolierung : uint8_t { ohne, innen, aussen, beidseitig };
enum class TSupplierColorCoatingProcess : uint8_t { Undefined, RollThenCoat, CoatThenRoll };

#pragma pack(push, 1)
struct TStHerstColRuestkosten {
    float Preis = 0;
    int16_t MinStangen = 0;
};
struct TStHerstColPreis {
    float MinBestellpreis = 0;
    TStHerstColRuestkosten Ruestkosten[10] = {};  // tiers 1 to 10
};
struct tHerstCol {
    int32_t colnr;
    TShortString<30> bezkurz;
    TShortString<30> bez;
    bool res;
    tColNrTyp typ;
    int16_t codeS;
    int16_t codei;
    int16_t codei2;
    int16_t codea;
    TShortString<15> ext;
    TStHerstColPreis preise;
    int32_t colrgb;
    bool colrgbvalid;
    t1Oberfl oberfl;
    tColNrPreisTyp preistyp;
    int64_t preisvars;
    int16_t Farbgruppe;
    bool IsActive;
    bool NameReplacementActive;
    TShortString<10> bez2;
    bool SubColsWithoutClass;
    tColorFolierung ColorFolierung;
    TSupplierColorCoatingProcess SupplierColorCoatingProcess;
};
#pragma pack(pop)
static_assert(sizeof(TStHerstColRuestkosten) == 6);
static_assert(sizeof(TStHerstColPreis) == 64);
static_assert(sizeof(tHerstCol) == 207);

// A tier counts when it has a minimum bar count or a price.
bool IsPriceTierValid(const TStHerstColRuestkosten& aTier);

class TCustomerSuppliercolor;
class TSupplierColor;
using ICustomerSupplierColor = std::shared_ptr<TCustomerSuppliercolor>;
using ISupplierColor = std::shared_ptr<TSupplierColor>;

// Raised when customer colours are saved while no instance of custcols.xml exists.
class ECustomerColorsNotAvailable : public Exception {
public:
    using Exception::Exception;
};

class TCustomerSuppliercolor : public IStammXmlEntry {
public:
    TCustomerSuppliercolor();
    ~TCustomerSuppliercolor() override;

    int32_t GetColorNumber() const { return fRec.colnr; }
    // Also sets the surface value to (number, empty code); ERangeError outside the SmallInt range.
    void SetColorNumber(int32_t aValue);
    std::string GetShortDescription() const;
    void SetShortDescription(const std::string& v);
    // 30 + 10 bytes of UTF-8, cut at a character boundary.
    std::string GetDescription() const;
    void SetDescription(const std::string& v);
    tColNrTyp GetColorType() const { return fRec.typ; }
    void SetColorType(tColNrTyp v) { fRec.typ = v; }
    int16_t GetCodeS() const { return fRec.codeS; }
    void SetCodeS(int16_t v) { fRec.codeS = v; }
    int16_t GetCodeI() const { return fRec.codei; }
    void SetCodeI(int16_t v) { fRec.codei = v; }
    int16_t GetCodeI2() const { return fRec.codei2; }
    void SetCodeI2(int16_t v) { fRec.codei2 = v; }
    int16_t GetCodeA() const { return fRec.codea; }
    void SetCodeA(int16_t v) { fRec.codea = v; }
    std::string GetExtension() const;
    void SetExtension(const std::string& v);
    int32_t GetRGBColor() const { return fRec.colrgb; }
    void SetRGBColor(int32_t v) { fRec.colrgb = v; }
    bool GetRGBColorValid() const { return fRec.colrgbvalid; }
    void SetRGBColorValid(bool v) { fRec.colrgbvalid = v; }
    t1Oberfl GetSurface() const { return fRec.oberfl; }
    tColNrPreisTyp GetPriceType() const { return fRec.preistyp; }
    void SetPriceType(tColNrPreisTyp v) { fRec.preistyp = v; }
    tHerstCol GetHerstColRecord() const { return fRec; }
    // The record as the converters fill it.
    tHerstCol& HerstColRecord() { return fRec; }
    std::string GetSupplierKey() const;
    void SetSupplierKey(const std::string& v);
    TSupplierSubColorList& GetSubColorList() { return *fSubColorList; }
    std::string GetSubColorNames() const { return fSubColorList->toString(); }
    bool HasSubColors() const { return !fSubColorList->Empty(); }
    bool Equals(const TCustomerSuppliercolor& aOther) const;
    ISupplierSubColor AddSubColorFromElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);
    int16_t GetColorGroup() const { return fRec.Farbgruppe; }
    void SetColorGroup(int16_t v) { fRec.Farbgruppe = v; }
    bool GetIsActive() const { return fRec.IsActive; }
    void SetIsActive(bool v) { fRec.IsActive = v; }
    bool GetNameReplacementActive() const { return fRec.NameReplacementActive; }
    bool GetSubColsWithoutClass() const { return fRec.SubColsWithoutClass; }
    void SetSubColsWithoutClass(bool v) { fRec.SubColsWithoutClass = v; }
    tColorFolierung GetFoiling() const { return fRec.ColorFolierung; }
    void SetFoiling(tColorFolierung v) { fRec.ColorFolierung = v; }
    TSupplierColorCoatingProcess GetCoatingProcess() const { return fRec.SupplierColorCoatingProcess; }
    void SetCoatingProcess(TSupplierColorCoatingProcess v) { fRec.SupplierColorCoatingProcess = v; }
    bool IsColorCombination() const { return fRec.colnr >= 1000 && fRec.colnr <= 1500; }
    // The last "Color" element read had a colour number outside the SmallInt range (skipped).
    bool ColorNumberSkipped() const { return fColorNumberSkipped; }

    // IStammXmlEntry
    void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                     const TXmlAttributeDict& Attributes) override;
    void WriteElement(TQuorEventWriter& writer) override;
    std::string GetPrimary() override;
    std::string GetPrimaryAlias() override { return GetPrimary(); }
    std::string GetHersteller() override { return GetSupplierKey(); }
    bool GetVCSRec(tVCSRec&) override { return false; }
    void SetVCSRec(const tVCSRec&) override {}
    std::string GetEntStr() override { return GetPrimary(); }
    void GetEntInfo(TStEntInfo&) override {}
    void SetEntInfo(TStEntInfo&) override {}
    TStammXmlEntryPtr clone() override;
    // EInvalidCast when the source is not a colour of this kind.
    void assign(const TStammXmlEntryPtr& aSource) override;

protected:
    virtual void WriteChildElements(TQuorEventWriter& aWriter);
    // A value that cannot be taken is skipped with a debug-log line.
    virtual void ReadAttribute(const std::string& aName, const std::string& aValue);
    virtual void WriteAttributes(TAttributeNameValueList& aAttributes);
    void AssignColor(const TCustomerSuppliercolor& aSource);

    tHerstCol fRec{};
    TShortString<3> fSupplierKey;
    std::unique_ptr<TSupplierSubColorList> fSubColorList;
    std::unique_ptr<tNotAssignableNodes> fNotAssignableNodes;
    bool fColorNumberSkipped = false;
};

class TSupplierColor : public TCustomerSuppliercolor {
public:
    int64_t GetValidPriceVariants() const { return fRec.preisvars; }
    void SetValidPriceVariants(int64_t v) { fRec.preisvars = v; }
    TStHerstColPreis GetPrices() const { return fRec.preise; }
    void SetPrices(const TStHerstColPreis& v) { fRec.preise = v; }
    // "Prices" clears the block and sets the minimum order price; "SetupCosts" sets one tier.
    void ReadPriceElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes);
    bool IsPriceVariantValid(int32_t aVariant) const;
    bool HasValidSetupCosts() const;
    // aTier 1 to 10.
    bool IsPriceValid(int32_t aTier) const;

    TStammXmlEntryPtr clone() override;
    void assign(const TStammXmlEntryPtr& aSource) override;

protected:
    void WriteChildElements(TQuorEventWriter& aWriter) override;
    void ReadAttribute(const std::string& aName, const std::string& aValue) override;
    void WriteAttributes(TAttributeNameValueList& aAttributes) override;
};

// custcols.xml in the customer master-data folder.
class TXmlFileCustomerSupplierColor : public TStammXmlBaseFile {
public:
    explicit TXmlFileCustomerSupplierColor(const std::string& aFilename = getStdFilePath());
    static std::string getStdFilePath();
    // The shared instance; null until CreateDefaultInstance.
    static TXmlFileCustomerSupplierColor* DefaultInstance();
    static void CreateDefaultInstance(const std::string& aFilename = getStdFilePath());
    static void DestroyDefaultInstance();
    void FilterBySupplier(const std::string& aSupplierKey);

    std::string GetRootElementName() override { return "SupplierColors"; }
    std::string GetPrimaryElementName() override { return "Color"; }
    std::string GetPrimaryElementAttributeName() override { return "ColorNumber"; }
    TStammXmlEntryPtr CreateEntry() override;
    int32_t GetFilterCount() override { return 1; }
    void PrepareFiltersForEntry(IStammXmlEntry* entry) override;
    void ApplyLastFilter(const TFilterSelectorPtr& filter, IStammXmlEntry* entry) override;
    std::string BuildFilteredKey(const TFilterSelectorPtr& filter, const std::string& text) override;
};

// One supplier's customer colours.
class TCustomerSupplierColorList {
public:
    // Loads at once when the key is not empty.
    explicit TCustomerSupplierColorList(const std::string& aSupplierKey);
    // Without a default instance of custcols.xml the list stays empty.
    void LoadFromStammFile();
    // Writes the colours this list added or changed since it was loaded or last saved, into the
    // file as it is at the save (under its writer lock): what other programs saved meanwhile, of
    // this supplier or another, stays. ECustomerColorsNotAvailable without a default instance of
    // custcols.xml.
    void SaveToStammFile();
    ICustomerSupplierColor findColor(int32_t aColorNumber) const;
    void SetsupplierKey(const std::string& aKey);
    const std::string& SupplierKey() const { return fSupplierKey; }

    std::vector<ICustomerSupplierColor>& Items() { return fItems; }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const ICustomerSupplierColor& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    void Add(const ICustomerSupplierColor& c) { fItems.push_back(c); }

private:
    void KeepAsSaved();

    std::string fSupplierKey;
    std::vector<ICustomerSupplierColor> fItems;
    // Each colour as it was loaded or last saved, by key: what this program did not change is not
    // written back over another program's change.
    std::map<std::string, ICustomerSupplierColor> fSaved;
};

}  // namespace quor
