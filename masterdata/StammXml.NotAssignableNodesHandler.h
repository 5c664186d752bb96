#pragma once
// Keeps what an entry of an XML master-data file cannot assign (attributes of its own element,
// child elements with their attributes and nesting) and writes it back, so that content written
// by a newer program version survives reading and writing. Text inside kept elements is not kept.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "masterdata/StammXml.types.h"

namespace quor {

class TAttributeNameValueList;

class tNotAssignableNodes {
public:
    // A keeper without a name keeps attributes only.
    explicit tNotAssignableNodes(const std::string& aNode);

    const std::string& Node() const { return fNode; }
    // Raises EListError for a name kept already.
    void AddNotAssignableAttribute(const std::pair<std::string, std::string>& aAttribute);
    // aNodeStack: the entry's path of element names, outermost first, the current element last.
    void AddNotAssignableNodeWithAttributes(const std::vector<std::string>& aNodeStack,
                                            const TXmlAttributeDict& aAttributes);
    void WriteAttributesToList(TAttributeNameValueList& aAttributes) const;
    void WriteNotAssignableNodes(TQuorEventWriter& aWriter) const;

    const TXmlAttributeDict* Attributes() const { return fNotAssignableAttributes.get(); }
    // The kept children of that name, in reading order; null when none.
    const std::vector<std::unique_ptr<tNotAssignableNodes>>* Children(const std::string& aName) const;

private:
    using TChildList = std::vector<std::unique_ptr<tNotAssignableNodes>>;
    TChildList& ListFor(const std::string& aName);

    std::string fNode;
    std::unique_ptr<TXmlAttributeDict> fNotAssignableAttributes;
    // Names in the order first read.
    std::unique_ptr<std::vector<std::pair<std::string, TChildList>>> fNotAssignableNodes;
};

}  // namespace quor
