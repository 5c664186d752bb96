/*
 * Holds pairs of name and info text in ordered lists of shared items and moves them to and from
 * XML. Reading goes through AddFromElement, which builds an item from the attributes of one
 * element; writing starts at the list element and passes the writer on to each item. Add and the
 * iterators work on the shared items themselves, while Assign clones them, so lists filled by
 * Assign can be edited apart.
 */
#pragma once
// The named lists of a supplier's sash diagrams: diagram areas and MS groups, each item a name
// with an info text. Both kinds share one template and differ in their element names.
#include <memory>
#include <string>
#include <vector>

#include "masterdata/StammXml.types.h"

namespace quor {

class TQuorEventWriter;

template <class Names>
class TSupplierNamedInfo {
public:
    void SetName(const std::string& v) { fName = v; }
    const std::string& GetName() const { return fName; }
    void SetInfo(const std::string& v) { fInfo = v; }
    const std::string& GetInfo() const { return fInfo; }
    bool Equals(const TSupplierNamedInfo& o) const { return fName == o.fName && fInfo == o.fInfo; }
    std::shared_ptr<TSupplierNamedInfo> Clone() const { return std::make_shared<TSupplierNamedInfo>(*this); }
    void Assign(const TSupplierNamedInfo& o) { *this = o; }
    // "Name" and "Info", names exact.
    void ReadAttributes(const TXmlAttributeDict& aAttributes) {
        // An attribute that is absent leaves its field as it was; other names are ignored.
        for (const auto& [n, v] : aAttributes) {
            if (n == "Name") fName = v;
            else if (n == "Info") fInfo = v;
        }
    }
    void WriteToXML(TQuorEventWriter& aWriter) const;

private:
    std::string fName;
    std::string fInfo;
};

template <class Names>
class TSupplierNamedInfoList {
public:
    using Item = std::shared_ptr<TSupplierNamedInfo<Names>>;
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // A negative index turns into a huge unsigned one, so at() throws std::out_of_range for it as
    // it does past the end.
    const Item& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    // Shares the caller's item: later changes through either pointer show in both places.
    void Add(const Item& aItem) { fItems.push_back(aItem); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }
    // Reads one item element and appends it when its name is not empty.
    bool AddFromElement(const TXmlAttributeDict& aAttributes) {
        auto item = std::make_shared<TSupplierNamedInfo<Names>>();
        item->ReadAttributes(aAttributes);
        if (item->GetName().empty()) return false;
        fItems.push_back(item);
        return true;
    }
    void Assign(const TSupplierNamedInfoList& o) {
        fItems.clear();
        for (const auto& i : o.fItems) fItems.push_back(i->Clone());
    }
    bool Equals(const TSupplierNamedInfoList& o) const {
        // Compares position by position, so the same items in another order are not equal.
        if (fItems.size() != o.fItems.size()) return false;
        for (std::size_t i = 0; i < fItems.size(); ++i)
            if (!o.fItems[i]->Equals(*fItems[i])) return false;
        return true;
    }
    // The list element, also when empty.
    void WriteToXML(TQuorEventWriter& aWriter) const;

private:
    std::vector<Item> fItems;
};

struct TDiagramAreaNames {
    static constexpr const char* Item = "DiagramArea";
    static constexpr const char* List = "DiagramAreas";
};
struct TMSGroupNames {
    static constexpr const char* Item = "MSGroup";
    static constexpr const char* List = "MSGroups";
};

using TSupplierDiagramArea = TSupplierNamedInfo<TDiagramAreaNames>;
using ISupplierDiagramArea = std::shared_ptr<TSupplierDiagramArea>;
using TSupplierDiagramAreaList = TSupplierNamedInfoList<TDiagramAreaNames>;
using TSupplierMSGroup = TSupplierNamedInfo<TMSGroupNames>;
using ISupplierMSGroup = std::shared_ptr<TSupplierMSGroup>;
using TSupplierMSGroupList = TSupplierNamedInfoList<TMSGroupNames>;

// Stops other units from instantiating these implicitly; the matching definitions are in
// SupplierDiagram.cpp and both sets must be kept in step.
extern template class TSupplierNamedInfo<TDiagramAreaNames>;
extern template class TSupplierNamedInfo<TMSGroupNames>;
extern template class TSupplierNamedInfoList<TDiagramAreaNames>;
extern template class TSupplierNamedInfoList<TMSGroupNames>;

}  // namespace quor
