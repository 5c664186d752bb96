#pragma once
// A forward-only SAX reader over libxml2, locked down like the DOM (see XmlDom.h).

#include <cstddef>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::platform::xml {

struct SaxAttribute {
    std::string uri;
    std::string localName;
    std::string qName;
    std::string value;
};

class SaxAttributes {
public:
    std::vector<SaxAttribute> items;

    int Length() const { return static_cast<int>(items.size()); }
    const std::string& QName(int i) const { return items.at(static_cast<std::size_t>(i)).qName; }
    const std::string& LocalName(int i) const { return items.at(static_cast<std::size_t>(i)).localName; }
    const std::string& Uri(int i) const { return items.at(static_cast<std::size_t>(i)).uri; }
    const std::string& Value(int i) const { return items.at(static_cast<std::size_t>(i)).value; }
    // Index of the attribute with that qualified name, or -1.
    int IndexFromQName(const std::string& qName) const;
    // Value of the attribute with that qualified name; "" when there is none.
    std::string ValueFromQName(const std::string& qName) const;
};

struct SaxLocator {
    int line = 0;
    int column = 0;
};

// Receives the parser's events. Defaults do nothing. An exception thrown from a handler stops
// the parse: the reader reports its message as a fatal error and Parse fails.
class SaxHandler {
public:
    virtual ~SaxHandler() = default;

    virtual void DocumentLocator(const SaxLocator&) {}
    virtual void StartDocument() {}
    virtual void EndDocument() {}
    virtual void StartPrefixMapping(const std::string& /*prefix*/, const std::string& /*uri*/) {}
    virtual void EndPrefixMapping(const std::string& /*prefix*/) {}
    virtual void StartElement(const std::string& /*uri*/, const std::string& /*localName*/,
                              const std::string& /*qName*/, const SaxAttributes& /*attributes*/) {}
    virtual void EndElement(const std::string& /*uri*/, const std::string& /*localName*/,
                            const std::string& /*qName*/) {}
    virtual void Characters(const std::string& /*text*/) {}
    virtual void IgnorableWhitespace(const std::string& /*text*/) {}
    virtual void ProcessingInstruction(const std::string& /*target*/, const std::string& /*data*/) {}
    virtual void SkippedEntity(const std::string& /*name*/) {}
    virtual void NotationDecl(const std::string& /*name*/, const std::string& /*publicId*/,
                              const std::string& /*systemId*/) {}
    virtual void UnparsedEntityDecl(const std::string& /*name*/, const std::string& /*publicId*/,
                                    const std::string& /*systemId*/, const std::string& /*notation*/) {}

    // Recoverable error: parsing goes on.
    virtual void Error(const SaxLocator*, const std::string& /*message*/, int /*code*/) {}
    // Fatal error: called once, before the parse fails.
    virtual void FatalError(const SaxLocator*, const std::string& /*message*/, int /*code*/) {}
    virtual void IgnorableWarning(const SaxLocator*, const std::string& /*message*/, int /*code*/) {}
};

// The parse failed (not well-formed, refused, a handler threw, the source could not be read).
class SaxError : public std::runtime_error {
public:
    SaxError(const std::string& message, int line, int column);
    int Line() const { return line_; }
    int Column() const { return column_; }

private:
    int line_;
    int column_;
};

class SaxReader {
public:
    void SetHandler(SaxHandler* handler) { handler_ = handler; }
    SaxHandler* Handler() const { return handler_; }
    // Refuse any document type declaration (default); entity declarations are refused always.
    void SetProhibitDtd(bool on) { prohibitDtd_ = on; }

    void ParseFile(const std::string& path);
    void ParseStream(std::istream& in);  // from the stream's current position
    void ParseBytes(const std::string& bytes);
    // Parses what read delivers (read returns 0 at the end); name is used in messages only.
    void ParseWith(const std::function<std::size_t(char*, std::size_t)>& read, const std::string& name);

private:
    SaxHandler* handler_ = nullptr;
    bool prohibitDtd_ = true;
};

}  // namespace quor::platform::xml
