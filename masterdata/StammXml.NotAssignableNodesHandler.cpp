/*
 * Builds a tree of the elements and attributes an entry did not recognise and writes it out again.
 * Each node keeps its children in lists grouped by name; adding follows the name stack down the
 * tree, and writing walks it recursively. Because of the grouping, children read as a, b, a are
 * written as a, a, b.
 */
#include "masterdata/StammXml.NotAssignableNodesHandler.h"

#include "xml/QuorXmlSax.h"

namespace quor {

tNotAssignableNodes::tNotAssignableNodes(const std::string& aNode) : fNode(aNode) {}

void tNotAssignableNodes::AddNotAssignableAttribute(const std::pair<std::string, std::string>& aAttribute) {
    if (!fNotAssignableAttributes) fNotAssignableAttributes = std::make_unique<TXmlAttributeDict>();
    fNotAssignableAttributes->Add(aAttribute.first, aAttribute.second);
}

// The reference points into the vector and holds until a further name is added to the same node;
// the child nodes themselves stay where they are.
tNotAssignableNodes::TChildList& tNotAssignableNodes::ListFor(const std::string& aName) {
    if (!fNotAssignableNodes) fNotAssignableNodes = std::make_unique<std::vector<std::pair<std::string, TChildList>>>();
    for (auto& [name, list] : *fNotAssignableNodes)
        if (name == aName) return list;
    fNotAssignableNodes->emplace_back(aName, TChildList());
    return fNotAssignableNodes->back().second;
}

const std::vector<std::unique_ptr<tNotAssignableNodes>>* tNotAssignableNodes::Children(const std::string& aName) const {
    if (!fNotAssignableNodes) return nullptr;
    for (const auto& [name, list] : *fNotAssignableNodes)
        if (name == aName) return &list;
    return nullptr;
}

// Walks from this node's own name down to the current element. For node E and the stack Root, E,
// X, Y, Root is skipped, the latest X is entered (or one is made without attributes), and a new Y
// is appended with the attributes.
void tNotAssignableNodes::AddNotAssignableNodeWithAttributes(const std::vector<std::string>& aNodeStack,
                                                             const TXmlAttributeDict& aAttributes) {
    if (fNode.empty() || aNodeStack.empty()) return;
    const std::string& top = aNodeStack.back();
    tNotAssignableNodes* cursor = nullptr;
    for (const std::string& name : aNodeStack) {
        if (name == fNode) {
            cursor = this;
            continue;
        }
        if (!cursor) continue;
        TChildList& list = cursor->ListFor(name);
        if (name != top) {
            if (list.empty()) list.push_back(std::make_unique<tNotAssignableNodes>(name));
            cursor = list.back().get();
        } else {
            list.push_back(std::make_unique<tNotAssignableNodes>(name));
            cursor = list.back().get();
            for (const auto& [n, v] : aAttributes) cursor->AddNotAssignableAttribute({n, v});
        }
    }
}

void tNotAssignableNodes::WriteAttributesToList(TAttributeNameValueList& aAttributes) const {
    if (!fNotAssignableAttributes) return;
    for (const auto& [n, v] : *fNotAssignableAttributes) aAttributes.Add(n, v);
}

void tNotAssignableNodes::WriteNotAssignableNodes(TQuorEventWriter& aWriter) const {
    if (!fNotAssignableNodes) return;
    for (const auto& [name, list] : *fNotAssignableNodes) {
        for (const auto& child : list) {
            // The dictionary is made on first use, so null and empty both lead to a bare start
            // tag.
            if (child->fNotAssignableAttributes && !child->fNotAssignableAttributes->Empty()) {
                TAttributeNameValueList attrs;
                child->WriteAttributesToList(attrs);
                aWriter.WriteStartElement(child->fNode, attrs);
            } else {
                aWriter.WriteStartElement(child->fNode);
            }
            child->WriteNotAssignableNodes(aWriter);
            aWriter.WriteEndElement(false);
        }
    }
}

}  // namespace quor
