/*
 * Turns small element trees into SOAP 1.1 envelopes and answers back into trees, and posts calls
 * through the HTTP client. Going out, BuildSoapEnvelope writes the body tree recursively with
 * libxml2's text writer. Coming back, ParseSoapEnvelope copies the parsed libxml2 document into
 * XmlElement values and picks the body's first element, so no result refers to libxml2 memory.
 * Failures leave as exceptions: SoapFault, SoapError or whatever the HTTP client raises.
 */
#include "platform/net/Soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

namespace quor::net {

// The reference points into the Children vector: a later Add on the same parent may reallocate it
// and leave the reference dangling, so finish one child before adding the next.
XmlElement& XmlElement::Add(const std::string& ns, const std::string& name) {
    Children.emplace_back(ns, name);
    return Children.back();
}

XmlElement& XmlElement::AddText(const std::string& ns, const std::string& name, const std::string& text) {
    XmlElement& e = Add(ns, name);
    e.Text = text;
    return e;
}

const XmlElement* XmlElement::Child(const std::string& name) const {
    for (const auto& c : Children)
        if (c.Name == name) return &c;
    return nullptr;
}

namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The writer calls return a byte count or -1, so 0 is a success.
void Check(int rc) {
    if (rc < 0) throw SoapError("SOAP: cannot write the envelope");
}

// Each element whose namespace differs from its parent's declares it as the default namespace.
void WriteElement(xmlTextWriterPtr w, const XmlElement& e, const std::string& parentNs) {
    Check(xmlTextWriterStartElement(w, X(e.Name)));
    // Under a parent in urn:a, a child in urn:a gets no xmlns, one in urn:b gets xmlns="urn:b",
    // and one with an empty Ns gets xmlns="", which takes it out of the inherited namespace.
    if (e.Ns != parentNs) Check(xmlTextWriterWriteAttribute(w, X("xmlns"), X(e.Ns)));
    // Nil wins over text and children, which are then not written. The i prefix relies on its
    // declaration on the envelope.
    if (e.Nil) {
        Check(xmlTextWriterWriteAttribute(w, X("i:nil"), X("true")));
    } else if (e.Children.empty()) {
        if (!e.Text.empty()) Check(xmlTextWriterWriteString(w, X(e.Text)));
    } else {
        for (const auto& c : e.Children) WriteElement(w, c, e.Ns);
    }
    Check(xmlTextWriterEndElement(w));
}

std::string Text(xmlNodePtr n) {
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

XmlElement Convert(xmlNodePtr node) {
    XmlElement e(node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "",
                 reinterpret_cast<const char*>(node->name));
    // Only the nil attribute survives the conversion. It is matched by namespace URI, so the
    // answer may use whatever prefix it likes.
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->ns && a->ns->href && xmlStrEqual(a->ns->href, X(kXsiNs)) && xmlStrEqual(a->name, X("nil"))) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            e.Nil = v && (xmlStrEqual(v, X("true")) || xmlStrEqual(v, X("1")));
            xmlFree(v);
        }
    }
    bool hasElements = false;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        hasElements = true;
        e.Children.push_back(Convert(c));
    }
    // Text beside child elements is dropped, which also discards the white space of an indented
    // answer.
    if (!hasElements) e.Text = Text(node);
    return e;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::unique_ptr<xmlDoc, DocFree> Parse(const std::string& text) {
    // xmlReadMemory takes the length as an int, so a larger size must be refused before the cast.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw SoapError("SOAP: the answer is too large");
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError* err = xmlGetLastError();
        throw SoapError(std::string("SOAP: the answer is not well-formed XML") +
                        (err && err->message ? std::string(": ") + err->message : std::string()));
    }
    return std::unique_ptr<xmlDoc, DocFree>(doc);
}

bool Is(const XmlElement& e, const char* ns, const char* name) { return e.Ns == ns && e.Name == name; }

}  // namespace

std::string BuildSoapEnvelope(const XmlElement& body) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
    std::string out;
    try {
        Check(xmlTextWriterStartDocument(w, "1.0", "utf-8", nullptr));
        Check(xmlTextWriterStartElement(w, X("s:Envelope")));
        Check(xmlTextWriterWriteAttribute(w, X("xmlns:s"), X(kSoapEnvelopeNs)));
        Check(xmlTextWriterWriteAttribute(w, X("xmlns:i"), X(kXsiNs)));
        Check(xmlTextWriterStartElement(w, X("s:Body")));
        // The s prefix leaves the default namespace unset, so the parent namespace starts empty
        // and a body with a namespace declares its own.
        WriteElement(w, body, std::string());
        Check(xmlTextWriterEndElement(w));
        Check(xmlTextWriterEndElement(w));
        Check(xmlTextWriterEndDocument(w));
        // Freeing the writer flushes its pending output, so it comes before the buffer is read.
        // The null then keeps the catch block from freeing it twice if the assignment throws.
        xmlFreeTextWriter(w);
        w = nullptr;
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    } catch (...) {
        if (w) xmlFreeTextWriter(w);
        xmlBufferFree(buf);
        throw;
    }
    xmlBufferFree(buf);
    return out;
}

XmlElement ParseXmlElement(const std::string& text) {
    auto doc = Parse(text);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (!root) throw SoapError("SOAP: the answer has no element");
    return Convert(root);
}

XmlElement ParseSoapEnvelope(const std::string& text) {
    XmlElement env = ParseXmlElement(text);
    if (!Is(env, kSoapEnvelopeNs, "Envelope")) throw SoapError("SOAP: the answer is no SOAP 1.1 envelope");
    const XmlElement* body = nullptr;
    for (const auto& c : env.Children)
        if (Is(c, kSoapEnvelopeNs, "Body")) body = &c;
    // An empty Body ends here too: a call whose answer carries no element raises SoapError.
    if (!body || body->Children.empty()) throw SoapError("SOAP: the answer has no body");
    const XmlElement& first = body->Children.front();
    if (Is(first, kSoapEnvelopeNs, "Fault")) {
        const XmlElement* code = first.Child("faultcode");
        const XmlElement* msg = first.Child("faultstring");
        // SoapFault does not derive from SoapError, so callers must catch both. A missing
        // faultcode gives an empty code.
        throw SoapFault(code ? code->Text : std::string(), msg ? msg->Text : std::string("SOAP fault"));
    }
    return first;
}

SoapClient::SoapClient(std::string endpoint, HttpOptions options)
    : fEndpoint(std::move(endpoint)), fHttp(std::move(options)) {}

XmlElement SoapClient::Call(const std::string& soapAction, const XmlElement& body) {
    HttpResponse r = fHttp.Post(fEndpoint,
                                {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + soapAction + "\""},
                                BuildSoapEnvelope(body));
    // SOAP 1.1 sends faults with status 500, so that body must still be parsed to surface the
    // fault.
    if (r.Status != 200 && r.Status != 500)
        throw SoapError("SOAP: HTTP status " + std::to_string(r.Status) + " from " + fEndpoint);
    XmlElement result = ParseSoapEnvelope(r.Body);  // a fault raises here
    if (r.Status != 200) throw SoapError("SOAP: HTTP status 500 without a fault from " + fEndpoint);
    return result;
}

}  // namespace quor::net
