#pragma once
// Stock-length extensions: the order-number suffix of a stock length, kept per supplier in a
// dictionary keyed by the exact 32-bit stock length.
#include <map>
#include <memory>
#include <string>

#include "masterdata/StammXml.types.h"

namespace quor {

class TQuorEventWriter;

class TSupplierStockLengthExtension;
using ISupplierStockLengthExtension = std::shared_ptr<TSupplierStockLengthExtension>;

class TSupplierStockLengthExtension {
public:
    void SetStockLength(float v) { fStockLength = v; }
    float GetStockLength() const { return fStockLength; }
    void SetExtension(const std::string& v) { fExtension = v; }
    const std::string& GetExtension() const { return fExtension; }
    bool Equals(const TSupplierStockLengthExtension& o) const {
        return fStockLength == o.fStockLength && fExtension == o.fExtension;
    }
    ISupplierStockLengthExtension Clone() const { return std::make_shared<TSupplierStockLengthExtension>(*this); }
    void Assign(const TSupplierStockLengthExtension& o) { *this = o; }
    // "StockLength" ("," or "."; 0 when not a number) and "Extension", names exact.
    void ReadAttributes(const TXmlAttributeDict& aAttributes);
    void WriteToXML(TQuorEventWriter& aWriter) const;

private:
    float fStockLength = 0;
    std::string fExtension;
};

class TSupplierStockLengthExtensionDict {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // Null when the exact stock length has no entry.
    ISupplierStockLengthExtension Find(float aStockLength) const;
    // EListError for a stock length that is a key already or that is not a number.
    void Add(float aStockLength, const ISupplierStockLengthExtension& aExtension);
    void AddOrSetValue(float aStockLength, const ISupplierStockLengthExtension& aExtension);
    // Reads one "StockLengthExtension" element and adds it under its stock length; a duplicate or
    // a stock length that is not a number is skipped with a debug-log line. False when skipped.
    bool AddFromElement(const TXmlAttributeDict& aAttributes);
    // Shares the other's extensions.
    void Assign(const TSupplierStockLengthExtensionDict& aOther);
    bool Equals(const TSupplierStockLengthExtensionDict& aOther) const;
    // "StockLengthExtensions", also when empty; in ascending stock length.
    void WriteToXML(TQuorEventWriter& aWriter) const;
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    std::map<float, ISupplierStockLengthExtension> fItems;
};

}  // namespace quor
