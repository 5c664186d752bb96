#pragma once
// Moves suppliers between the legacy fixed-record files (HERST80.DAT with HERSBCOL.DAT) and
// supplier.xml, one supplier at a time, in both directions.
#include <functional>
#include <memory>
#include <string>

#include "suppliers/Supplier.h"
#include "suppliers/Supplier.Legacy.h"

namespace quor {

class TSupplierXMLFile;

// Called for every converted supplier; setting aBreakConversion ends the conversion before this
// supplier is stored.
using TSupplierConverterOnConverted =
    std::function<void(tStHersteller& aOldSupplier, const ISupplier& aNewSupplier, tFileHersteller& aOldSupplierFile,
                       tFileHerstellerSubcols& aOldSubColsFile, bool& aBreakConversion)>;

class TSupplierConverter {
public:
    TSupplierConverter();
    ~TSupplierConverter();

    TSupplierConverterOnConverted OnSupplierConverted;

    // Brings an older HERST30/50/60.DAT of aPath up to HERST80.DAT; true when HERST80.DAT exists.
    bool ApplyPreviousUpgrades(const std::string& aPath);
    // Legacy files of aPath into aSupplierFile (created empty first).
    bool ConvertStammFileToXml(TSupplierXMLFile& aSupplierFile, const std::string& aPath);
    // aSupplierFile into new HERST80.DAT and HERSBCOL.DAT beside it; false when it does not exist.
    bool ConvertXmlToStammFile(TSupplierXMLFile& aSupplierFile);

    // One supplier each way (the sub-colour file is read, or appended to).
    static ISupplier RecordToSupplier(const tStHersteller& aRecord, tFileHersteller& aFile,
                                      tFileHerstellerSubcols* aSubColsFile);
    static void SupplierToRecord(TSupplier& aSupplier, tStHersteller& aRecord, tFileHerstellerSubcols& aSubColsFile);

private:
    std::unique_ptr<tFileHersteller> fFileHersteller;
    std::unique_ptr<tFileHerstellerSubcols> fFileHerstellerSubCols;
};

// Installs the converter as supplier.xml's conversion from and to the fixed-record files.
void InstallSupplierConverter();

}  // namespace quor
