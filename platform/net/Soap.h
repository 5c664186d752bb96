#pragma once
// SOAP 1.1 over HTTP(S): envelopes written and read with libxml2 as small element trees, and a
// client that posts one call and returns the first element of the answer's body.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/Http.h"

namespace quor::net {

inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// One element: namespace URI, local name, text (for leaves), nil flag and children in order.
struct XmlElement {
    std::string Ns;
    std::string Name;
    std::string Text;
    bool Nil = false;
    std::vector<XmlElement> Children;

    XmlElement() = default;
    XmlElement(std::string ns, std::string name) : Ns(std::move(ns)), Name(std::move(name)) {}
    XmlElement& Add(const std::string& ns, const std::string& name);
    XmlElement& AddText(const std::string& ns, const std::string& name, const std::string& text);
    // The first child of that local name; nil when none.
    const XmlElement* Child(const std::string& name) const;
};

// The answer was a SOAP fault.
class SoapFault : public std::runtime_error {
public:
    SoapFault(std::string code, const std::string& text) : std::runtime_error(text), fCode(std::move(code)) {}
    const std::string& Code() const { return fCode; }

private:
    std::string fCode;
};
// The answer could not be read as a SOAP envelope (or came with an HTTP error and no fault).
class SoapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The envelope around one body element, UTF-8 with its declaration.
std::string BuildSoapEnvelope(const XmlElement& body);
// The first element of the body; raises SoapFault for a fault, SoapError for anything unreadable.
// No entities are expanded and nothing is loaded from the network.
XmlElement ParseSoapEnvelope(const std::string& text);
// Any XML text as an element tree (the same parser settings); raises SoapError.
XmlElement ParseXmlElement(const std::string& text);

class SoapClient {
public:
    SoapClient(std::string endpoint, HttpOptions options);
    // Posts the envelope with SOAPAction and returns the body's first element.
    XmlElement Call(const std::string& soapAction, const XmlElement& body);
    const std::string& Endpoint() const { return fEndpoint; }
    HttpClient& Http() { return fHttp; }

private:
    std::string fEndpoint;
    HttpClient fHttp;
};

}  // namespace quor::net
