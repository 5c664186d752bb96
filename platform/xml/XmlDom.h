#pragma once
// A small DOM over libxml2: documents, nodes, attributes, XPath selection.
// Parsing is locked down: no network, no external DTD, no entity substitution, and a
// document type declaration is refused (entity declarations are always refused).

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::platform::xml {

// Node kinds, numbered as in the W3C DOM.
enum class NodeType {
    Invalid = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// A document that is not well-formed, or that was refused. Line and column are 1-based (0: unknown).
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& message, int line, int column);
    int Line() const { return line_; }
    int Column() const { return column_; }

private:
    int line_;
    int column_;
};

// Misuse of the DOM (wrong node kind, node of another document, invalid name).
class DomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParseOptions {
    // Refuse any document type declaration. Entity declarations are refused either way.
    bool prohibitDtd = true;
    // Keep text nodes that hold only white space between elements.
    bool preserveWhiteSpace = false;
    // Read a document whose text holds characters XML cannot hold raw (as earlier writers left
    // them) with those characters in their escaped form (XmlChars.h); see Document::Mended.
    bool mendRawCharacters = true;
};

class Document;

// Non-owning handle of one node; nodes live as long as their document. Equal handles denote the
// same node, so a handle can serve as a key.
class Node {
public:
    Node() = default;
    explicit Node(void* raw) : raw_(raw) {}

    explicit operator bool() const { return raw_ != nullptr; }
    bool operator==(const Node& o) const { return raw_ == o.raw_; }
    void* Raw() const { return raw_; }

    NodeType Type() const;
    std::string Name() const;          // qualified name; "#text", "#comment" … for the others
    std::string LocalName() const;
    std::string NamespaceURI() const;
    std::string Text() const;          // concatenated text of the node and its descendants
    void SetText(const std::string& text);  // replaces all content by one text node
    std::string Value() const;         // node value: attribute, text, CDATA, comment, PI; else ""
    void SetValue(const std::string& value);

    Node Parent() const;               // null for attributes and for the document
    Node OwnerElement() const;         // element of an attribute node
    Node FirstChild() const;
    Node LastChild() const;
    Node NextSibling() const;          // attributes: next attribute of the same element
    Node PreviousSibling() const;
    std::size_t ChildCount() const;
    Node Child(std::size_t index) const;  // null when out of range
    std::vector<Node> Children() const;

    // Attributes (elements only).
    Node FirstAttribute() const;
    std::vector<Node> Attributes() const;
    Node AttributeNode(const std::string& name) const;  // exact name
    std::optional<std::string> Attribute(const std::string& name) const;
    void SetAttribute(const std::string& name, const std::string& value);
    void AddAttributeNode(Node attr);  // attaches a detached attribute node
    void RemoveAttributeNode(Node attr);

    // Structure. Moved or removed nodes stay valid until the document is freed.
    Node AppendChild(Node child);
    Node InsertBefore(Node child, Node reference);  // null reference appends
    Node RemoveChild(Node child);
    Node ReplaceChild(Node newChild, Node oldChild);
    void RemoveAllChildren();
    Node CloneNode(bool deep) const;  // detached copy in the same document

    std::vector<Node> SelectNodes(const std::string& xpath) const;
    Node SelectSingleNode(const std::string& xpath) const;

private:
    void* raw_ = nullptr;
};

// An XML document. Holds every node it ever created, attached or not, until it is freed.
class Document {
public:
    Document();  // empty, version "1.0", no encoding
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Replaces the content by the parsed bytes (encoding from BOM and declaration). On a
    // ParseError the document is left empty. Text written into nodes and read from them is the
    // caller's text; the tree and the file hold it in the form of XmlChars.h.
    void LoadBytes(const std::string& bytes, const ParseOptions& options = {});
    // Replaces the content by a UTF-8 text; an encoding named in its declaration is ignored.
    void LoadText(const std::string& text, const ParseOptions& options = {});
    void Clear();
    // True when the last load read raw characters XML cannot hold (the next save writes them in
    // their escaped form).
    bool Mended() const { return mended_; }

    // The document in its encoding (UTF-16: little-endian with BOM), with declaration.
    std::string SaveBytes(bool indent) const;
    // The document as UTF-8 text; its declaration names no encoding.
    std::string XmlText(bool indent) const;

    std::string Encoding() const;
    void SetEncoding(const std::string& encoding);
    std::string Version() const;

    Node AsNode() const;
    Node DocumentElement() const;
    void SetDocumentElement(Node element);

    Node CreateElement(const std::string& name, const std::string& namespaceUri = "");
    Node CreateTextNode(const std::string& text);
    Node CreateCDataSection(const std::string& text);
    Node CreateAttribute(const std::string& name, const std::string& value = "");

    void* Raw() const { return doc_; }

    static bool IsValidName(const std::string& name);

private:
    void Parse(const std::string& data, const char* forcedEncoding, const ParseOptions& options);
    void ParseOnce(const std::string& data, const char* forcedEncoding, const ParseOptions& options);
    void* doc_ = nullptr;
    bool mended_ = false;
};

}  // namespace quor::platform::xml
