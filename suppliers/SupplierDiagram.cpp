/*
 * Writes the named items and their lists as XML and instantiates both templates for the diagram
 * area and MS group names.
 */
#include "suppliers/SupplierDiagram.h"

#include "xml/QuorXmlSax.h"

namespace quor {

template <class Names>
void TSupplierNamedInfo<Names>::WriteToXML(TQuorEventWriter& aWriter) const {
    TAttributeNameValueList a;
    a.Add("Name", fName);
    a.Add("Info", fInfo);
    aWriter.WriteEmptyElement(Names::Item, a);
}

template <class Names>
void TSupplierNamedInfoList<Names>::WriteToXML(TQuorEventWriter& aWriter) const {
    aWriter.WriteStartElement(Names::List);
    for (const auto& i : fItems) i->WriteToXML(aWriter);
    aWriter.WriteEndElement(false);
}

// WriteToXML is defined only here, so a further Names type needs its own two instantiations here
// or its callers fail to link.
template class TSupplierNamedInfo<TDiagramAreaNames>;
template class TSupplierNamedInfo<TMSGroupNames>;
template class TSupplierNamedInfoList<TDiagramAreaNames>;
template class TSupplierNamedInfoList<TMSGroupNames>;

}  // namespace quor
