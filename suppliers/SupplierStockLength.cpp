/*
 * Reads, writes and looks up the order-number suffixes that belong to stock lengths. An element's
 * attributes fill one extension, which the dictionary then files under its own length in a map
 * ordered by float. Since NaN would upset that ordering, lookups and insertions test for it before
 * they touch the map.
 */
#include "suppliers/SupplierStockLength.h"

#include <cmath>

#include "base/Conversions.h"
#include "base/winlog.h"
#include "suppliers/Supplier.Types.h"
#include "xml/QuorXmlSax.h"

namespace quor {

void TSupplierStockLengthExtension::ReadAttributes(const TXmlAttributeDict& aAttributes) {
    for (const auto& [name, value] : aAttributes) {
        if (name == "StockLength") {
            float v = 0;
            // Text that is no number gives length 0, so the extension is filed under key 0. A
            // second such element then meets that key and AddFromElement skips it.
            fStockLength = TryValSingle(value, v) ? v : 0.0f;
        } else if (name == "Extension") {
            fExtension = value;
        }
    }
}

void TSupplierStockLengthExtension::WriteToXML(TQuorEventWriter& aWriter) const {
    TAttributeNameValueList a;
    a.Add("StockLength", SupplierDecimalToText(fStockLength, 6));
    a.Add("Extension", fExtension);
    aWriter.WriteEmptyElement("StockLengthExtension", a);
}

ISupplierStockLengthExtension TSupplierStockLengthExtensionDict::Find(float aStockLength) const {
    // NaN is no key; the map's ordering would take it as equal to the first entry.
    if (std::isnan(aStockLength)) return nullptr;
    // The match is exact, without tolerance: a length that differs from the key in its last bit
    // finds nothing.
    auto it = fItems.find(aStockLength);
    return it == fItems.end() ? nullptr : it->second;
}

void TSupplierStockLengthExtensionDict::Add(float aStockLength, const ISupplierStockLengthExtension& aExtension) {
    if (std::isnan(aStockLength)) throw EListError("A stock length that is not a number cannot be a key");
    // emplace leaves the existing entry untouched when the key is taken, so a failed Add changes
    // nothing.
    if (!fItems.emplace(aStockLength, aExtension).second) throw EListError("Duplicates not allowed");
}

void TSupplierStockLengthExtensionDict::AddOrSetValue(float aStockLength,
                                                      const ISupplierStockLengthExtension& aExtension) {
    if (std::isnan(aStockLength)) throw EListError("A stock length that is not a number cannot be a key");
    fItems[aStockLength] = aExtension;
}

bool TSupplierStockLengthExtensionDict::AddFromElement(const TXmlAttributeDict& aAttributes) {
    auto e = std::make_shared<TSupplierStockLengthExtension>();
    e->ReadAttributes(aAttributes);
    const float length = e->GetStockLength();
    // NaN has to be tested first, as count would treat it as equal to an existing key. For
    // repeated lengths the first element read wins.
    if (std::isnan(length) || fItems.count(length)) {
        DebugLog("StockLengthExtension: stock length " + FloatToFixedStr(length, 0, 6) + " skipped (" +
                     (std::isnan(length) ? "not a number" : "read twice") + ")",
                 0);
        return false;
    }
    fItems.emplace(length, e);
    return true;
}

void TSupplierStockLengthExtensionDict::Assign(const TSupplierStockLengthExtensionDict& aOther) {
    fItems = aOther.fItems;
}

bool TSupplierStockLengthExtensionDict::Equals(const TSupplierStockLengthExtensionDict& aOther) const {
    // Keys are unique, so with equal sizes it is enough to look up this side's lengths in the
    // other.
    if (fItems.size() != aOther.fItems.size()) return false;
    for (const auto& [length, ext] : fItems) {
        auto other = aOther.Find(length);
        if (!other || !ext || !ext->Equals(*other)) return false;
    }
    return true;
}

void TSupplierStockLengthExtensionDict::WriteToXML(TQuorEventWriter& aWriter) const {
    aWriter.WriteStartElement("StockLengthExtensions");
    for (const auto& [length, ext] : fItems)
        if (ext) ext->WriteToXML(aWriter);
    aWriter.WriteEndElement(false);
}

}  // namespace quor
