#pragma once
// supplier.xml: the XML master file of all suppliers of an installation, with the supplier lookup
// by normalised key, the independent supplier, the display forms of supplier keys, the drawings
// of system attributes in the file's drawing container, and the price-class lookup of a
// fixed-record master file.
#include <functional>
#include <memory>
#include <string>

#include "masterdata/StammXml.h"
#include "suppliers/Supplier.h"

namespace quor {

class tStammFile;
class TSupplierXMLFile;

// The steps from the fixed-record supplier files, which the supplier converter installs; a step
// without its function fails, and the older file then stays in place and under its name.
struct TSupplierFileConversion {
    // HERST60.DAT to HERST80.DAT in that folder; true when it succeeded.
    std::function<bool(const std::string& aFolder)> ApplyPreviousUpgrades;
    // Fills the (memory) supplier file from HERST80.DAT of the folder.
    std::function<bool(TSupplierXMLFile& aTarget, const std::string& aFolder)> ConvertStammFileToXml;
    // Writes HERST80.DAT from the supplier file.
    std::function<bool(TSupplierXMLFile& aSource)> ConvertXmlToStammFile;
};
// Installs the steps; returns the previous ones.
TSupplierFileConversion SetSupplierFileConversion(TSupplierFileConversion aConversion);

class TSupplierXMLFile : public TStammXmlBaseFile {
public:
    // JoinPath(GetPathSystemStamm, "supplier.xml").
    TSupplierXMLFile();
    // JoinPath(aPath, "supplier.xml").
    explicit TSupplierXMLFile(const std::string& aPath);
    // Over a memory stream (not owned).
    explicit TSupplierXMLFile(os::TMemoryStream* aBuffer);
    std::string ClassName() const override { return "TSupplierXMLFile"; }

    // The shared instance: null until CreateDefaultInstance (which neither program calls).
    static TSupplierXMLFile* DefaultInstance();
    static void CreateDefaultInstance();
    // Over another folder (tests and hosts that keep the system master data elsewhere).
    static void CreateDefaultInstance(const std::string& aPath);
    static void DestroyDefaultInstance();

    // The key is cut to three characters, trimmed and upper-cased (with the OEM umlauts) before
    // the lookup. aFatal: the file's not-found error instead of null.
    ISupplier GetSupplier(const std::string& aSupplierKey, bool aFatal);
    bool hasHardwareSuppliers();
    static std::string GetSupplierKeyForDisplay(const std::string& aKey);
    static ShortString GetSupplierKeyForDisplayAsShortString(const std::string& aKey);
    // Null on a version-control client or when the master-data marker exists.
    ISupplier AddIndependentSupplierIfNotExists(const std::string& aDescription);
    // The entry "<supplier>,<system>" of the file's drawing container; null without a container.
    std::unique_ptr<os::TMemoryStream> FindSystemAttributeCAD(const std::string& aSupplier, int16_t aSystem);

    std::string GetRootElementName() override { return "Suppliers"; }
    std::string GetPrimaryElementName() override { return "Supplier"; }
    std::string GetPrimaryElementAttributeName() override { return "Key"; }
    TStammXmlEntryPtr CreateEntry() override { return std::make_shared<TSupplier>(); }
    void PrepareFiltersForEntry(IStammXmlEntry*) override {}
    bool GetClassSwitch() override { return true; }
    std::string GetItemName() override;
    std::string GetVCSName() override { return "supplier.xml"; }
    tStammFileTypeEnum GetStammFileType() override { return sft_Hersteller; }
    // HERST60.DAT and HERST80.DAT, oldest first.
    void InitFormats() override;
    bool DoConvertFormat(const TFileOldFormat& aFrom, const TFileOldFormat& aTo) override;
};

// The price class (discount group) of the key in a fixed-record master file; null when missing,
// or with aFatal the file's not-found error naming the price class.
void* FindPriceClass(tStammFile& aFile, const std::string& aKey, bool aFatal);

}  // namespace quor
