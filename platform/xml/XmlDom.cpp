/*
 * Wraps libxml2 trees in Node handles and a Document that owns the tree. A handle carries a raw
 * pointer, so nodes that are removed, or created and not yet inserted, are not freed at once: a
 * DocState hung on the document's _private field remembers them until FreeDoc. Code that links a
 * node takes it out of that set, and code that unlinks one puts it in. Text is escaped by Held on
 * its way into the tree and unescaped by Released on its way out. Clearing or parsing frees the
 * old tree, so Node handles taken from it must not be used afterwards.
 */
#include "platform/xml/XmlDom.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/xml/XmlChars.h"
#include "platform/xml/XmlParserGuard.h"

namespace quor::platform::xml {

namespace {

// The pointer is valid only as long as the string lives unchanged. libxml2 copies the names and
// values it is given this way.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

xmlNodePtr N(const Node& n) { return static_cast<xmlNodePtr>(n.Raw()); }

// The tree holds text as the file does, with characters XML cannot hold escaped (XmlChars.h):
// what is written into a node is escaped, what is read from one unescaped.
class Held {
public:
    // The view points either at the caller's string or at buf_, so plain text is not copied. The
    // object must not outlive the string it was made from.
    explicit Held(const std::string& text) : view_(text) {
        if (NeedsXmlCharEscape(text)) {
            buf_ = EscapeXmlChars(text);
            view_ = buf_;
        }
    }
    const xmlChar* Data() const { return reinterpret_cast<const xmlChar*>(view_.data()); }
    int Size() const { return static_cast<int>(view_.size()); }

private:
    std::string buf_;
    std::string_view view_;
};

std::string Released(const xmlChar* content) {
    std::string s = S(content);
    return HasXmlCharMark(s) ? UnescapeXmlChars(s) : s;
}

// xmlInitParser must run before other use of the library; call_once lets documents be made on
// several threads at the same time.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Nodes that left the tree (or never joined it); freed with the document.
struct DocState {
    std::unordered_set<xmlNodePtr> detached;
};

// Gives null for a document without a DocState, and Track then records nothing. NewDoc and
// ParseOnce therefore attach one to each document they make.
DocState* StateOf(xmlDocPtr doc) { return doc ? static_cast<DocState*>(doc->_private) : nullptr; }

void Track(xmlNodePtr node) {
    if (!node) return;
    if (DocState* st = StateOf(node->doc)) st->detached.insert(node);
}

void FreeDetached(xmlDocPtr doc) {
    DocState* st = StateOf(doc);
    if (!st) return;
    // Only roots of detached trees are freed; nodes inside them go with their root.
    std::vector<xmlNodePtr> roots;
    // Roots are gathered before any is freed, so that no parent field is read from a node that
    // went away with its root.
    for (xmlNodePtr n : st->detached) {
        if (n->parent == nullptr && reinterpret_cast<xmlDocPtr>(n) != doc) roots.push_back(n);
    }
    for (xmlNodePtr n : roots) xmlFreeNode(n);
    st->detached.clear();
}

xmlNodePtr RequireNode(const Node& n, const char* what) {
    if (!n) throw DomError(std::string(what) + ": node is null");
    return N(n);
}

bool IsAttr(xmlNodePtr n) { return n && n->type == XML_ATTRIBUTE_NODE; }

bool CanHaveChildren(xmlNodePtr n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
           n->type == XML_DOCUMENT_FRAG_NODE;
}

// Unlinks a child without the text merging and freeing that libxml2's own helpers do.
void Unlink(xmlNodePtr child) {
    // The node stays allocated and is only recorded, so a handle to it remains usable and it can
    // be inserted again.
    if (!child) return;
    if (child->parent || child->prev || child->next) xmlUnlinkNode(child);
    Track(child);
}

// Runs before Link changes anything, so a refused insertion leaves the tree as it was. The walk up
// starts at parent itself, which also refuses putting a node into itself. Comments and processing
// instructions may stand beside the root element; a second element may not.
void CheckInsertion(xmlNodePtr parent, xmlNodePtr child) {
    if (!CanHaveChildren(parent)) throw DomError("This node cannot have children");
    if (IsAttr(child) || child->type == XML_DOCUMENT_NODE) throw DomError("This node cannot be a child");
    if (child->doc != parent->doc) throw DomError("The node belongs to another document");
    for (xmlNodePtr p = parent; p; p = p->parent) {
        if (p == child) throw DomError("A node cannot be inserted below itself");
    }
    if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
        if (root && root != child) throw DomError("The document already has a root element");
    }
}

// Links child before ref (or at the end) under parent, keeping it a node of its own.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
    // The pointers are set by hand because xmlAddChild and its relatives merge neighbouring text
    // nodes and free the one passed in, which would leave its handle dangling.
    CheckInsertion(parent, child);
    if (ref && ref->parent != parent) throw DomError("The reference node is not a child of this node");
    if (child == ref) return;
    // Unlinking has to come before ref->prev is read: when child already stands just before ref,
    // ref->prev is child, and it would end up linked to itself.
    if (child->parent || child->prev || child->next) xmlUnlinkNode(child);
    child->parent = parent;
    if (ref) {
        child->next = ref;
        child->prev = ref->prev;
        if (ref->prev) ref->prev->next = child; else parent->children = child;
        ref->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last) parent->last->next = child; else parent->children = child;
        parent->last = child;
    }
    // A moved element may use a namespace declared on an ancestor at its old place. Reconciling
    // finds or adds a matching declaration at the new one.
    if (child->type == XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE) {
        xmlReconciliateNs(parent->doc, child);
    }
    // From here the node is freed together with its parent. Left in the set, it would be recorded
    // as detached while it has an owner.
    if (DocState* st = StateOf(child->doc)) st->detached.erase(child);
}

std::string Serialize(xmlDocPtr doc, const char* encoding, bool indent, bool withDecl) {
    xmlBufferPtr buf = xmlBufferCreate();
    int opts = XML_SAVE_AS_XML;
    if (indent) opts |= XML_SAVE_FORMAT;
    if (!withDecl) opts |= XML_SAVE_NO_DECL;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, encoding, opts);
    // xmlSaveToBuffer gives null for an encoding name it has no handler for.
    if (!save) {
        xmlBufferFree(buf);
        throw DomError(std::string("Unsupported encoding \"") + (encoding ? encoding : "") + "\"");
    }
    xmlSaveDoc(save, doc);
    // Closing flushes the output into buf, so the buffer may be read only after this.
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                    static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return out;
}

}  // namespace

// ---- ParseError ------------------------------------------------------------------------------

ParseError::ParseError(const std::string& message, int line, int column)
    : std::runtime_error(message), line_(line), column_(column) {}

// ---- Node ------------------------------------------------------------------------------------

NodeType Node::Type() const {
    if (!raw_) return NodeType::Invalid;
    switch (N(*this)->type) {
        case XML_ELEMENT_NODE: return NodeType::Element;
        case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
        case XML_TEXT_NODE: return NodeType::Text;
        case XML_CDATA_SECTION_NODE: return NodeType::CData;
        case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
        case XML_ENTITY_NODE: return NodeType::Entity;
        case XML_PI_NODE: return NodeType::ProcessingInstruction;
        case XML_COMMENT_NODE: return NodeType::Comment;
        case XML_DOCUMENT_NODE: return NodeType::Document;
        case XML_DOCUMENT_TYPE_NODE:
        case XML_DTD_NODE: return NodeType::DocumentType;
        case XML_DOCUMENT_FRAG_NODE: return NodeType::DocumentFragment;
        case XML_NOTATION_NODE: return NodeType::Notation;
        default: return NodeType::Invalid;
    }
}

std::string Node::Name() const {
    if (!raw_) return {};
    xmlNodePtr n = N(*this);
    switch (n->type) {
        case XML_TEXT_NODE: return "#text";
        case XML_CDATA_SECTION_NODE: return "#cdata-section";
        case XML_COMMENT_NODE: return "#comment";
        case XML_DOCUMENT_NODE: return "#document";
        case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
        default: break;
    }
    // A namespaced node keeps prefix and local name apart, and they are joined here. A name stored
    // whole, such as "p:a" without a namespace, comes back through the last return.
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix) {
        return S(n->ns->prefix) + ":" + S(n->name);
    }
    return S(n->name);
}

std::string Node::LocalName() const { return raw_ ? S(N(*this)->name) : std::string(); }

std::string Node::NamespaceURI() const {
    if (!raw_) return {};
    xmlNodePtr n = N(*this);
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) return S(n->ns->href);
    return {};
}

std::string Node::Text() const {
    if (!raw_) return {};
    // xmlNodeGetContent returns a fresh string that the caller must free. For an element it
    // gathers the text of all descendants.
    xmlChar* c = xmlNodeGetContent(N(*this));
    std::string s = Released(c);
    xmlFree(c);
    return s;
}

// For an element or fragment, the children are replaced by a single text node, or by none when
// text is empty. The old children are detached and not freed, so handles to them stay usable.
// Other kinds go to SetValue, which throws for those without a value, such as the document.
void Node::SetText(const std::string& text) {
    xmlNodePtr n = RequireNode(*this, "SetText");
    if (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE) {
        RemoveAllChildren();
        if (!text.empty()) {
            const Held held(text);
            xmlNodePtr t = xmlNewDocTextLen(n->doc, held.Data(), held.Size());
            Link(n, t, nullptr);
        }
        return;
    }
    SetValue(text);
}

std::string Node::Value() const {
    if (!raw_) return {};
    switch (N(*this)->type) {
        case XML_ATTRIBUTE_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return Text();
        default:
            return {};
    }
}

void Node::SetValue(const std::string& value) {
    xmlNodePtr n = RequireNode(*this, "SetValue");
    switch (n->type) {
        case XML_ATTRIBUTE_NODE: {
            // The attribute's own text children are not handed out, so replacing them is safe.
            xmlNodeSetContent(n, nullptr);
            // The value goes in as a ready text node because xmlNodeSetContent would read "&" in
            // it as the start of an entity reference. An empty value still gets a text node of
            // length 0.
            const Held held(value);
            xmlNodePtr t = xmlNewDocTextLen(n->doc, held.Data(), held.Size());
            n->children = n->last = t;
            t->parent = n;
            return;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE: {
            const Held held(value);
            xmlNodeSetContentLen(n, held.Data(), held.Size());
            return;
        }
        default:
            throw DomError("This node has no value");
    }
}

Node Node::Parent() const {
    if (!raw_) return {};
    xmlNodePtr n = N(*this);
    // libxml2 stores the owning element as an attribute's parent. The DOM gives an attribute no
    // parent, so that link is offered only through OwnerElement.
    if (IsAttr(n) || n->type == XML_DOCUMENT_NODE) return {};
    return Node(n->parent);
}

Node Node::OwnerElement() const {
    if (!raw_ || !IsAttr(N(*this))) return {};
    return Node(N(*this)->parent);
}

// An attribute shows no children here or in LastChild. SetValue relies on this when it frees an
// attribute's text nodes.
Node Node::FirstChild() const {
    if (!raw_ || IsAttr(N(*this))) return {};
    return Node(N(*this)->children);
}

Node Node::LastChild() const {
    if (!raw_ || IsAttr(N(*this))) return {};
    return Node(N(*this)->last);
}

// Works for attributes as well, since libxml2 lays out the sibling links alike in both structures;
// Attributes and AttributeNode walk the list this way.
Node Node::NextSibling() const { return raw_ ? Node(N(*this)->next) : Node(); }
Node Node::PreviousSibling() const { return raw_ ? Node(N(*this)->prev) : Node(); }

std::size_t Node::ChildCount() const {
    std::size_t c = 0;
    for (Node ch = FirstChild(); ch; ch = ch.NextSibling()) ++c;
    return c;
}

// An index past the end gives a null Node. Each call walks from the first child, so Children suits
// a loop over all of them better.
Node Node::Child(std::size_t index) const {
    Node ch = FirstChild();
    while (ch && index > 0) {
        ch = ch.NextSibling();
        --index;
    }
    return ch;
}

std::vector<Node> Node::Children() const {
    std::vector<Node> v;
    for (Node ch = FirstChild(); ch; ch = ch.NextSibling()) v.push_back(ch);
    return v;
}

Node Node::FirstAttribute() const {
    if (!raw_ || N(*this)->type != XML_ELEMENT_NODE) return {};
    return Node(N(*this)->properties);
}

std::vector<Node> Node::Attributes() const {
    std::vector<Node> v;
    for (Node a = FirstAttribute(); a; a = a.NextSibling()) v.push_back(a);
    return v;
}

// Compares the full name with its prefix, as Name builds it, and respects case.
Node Node::AttributeNode(const std::string& name) const {
    for (Node a = FirstAttribute(); a; a = a.NextSibling()) {
        if (a.Name() == name) return a;
    }
    return {};
}

std::optional<std::string> Node::Attribute(const std::string& name) const {
    Node a = AttributeNode(name);
    if (!a) return std::nullopt;
    return a.Value();
}

void Node::SetAttribute(const std::string& name, const std::string& value) {
    xmlNodePtr n = RequireNode(*this, "SetAttribute");
    if (n->type != XML_ELEMENT_NODE) throw DomError("Only elements have attributes");
    // An existing attribute is changed in place, so handles to it stay valid and its position is
    // kept.
    if (Node a = AttributeNode(name)) {
        a.SetValue(value);
        return;
    }
    if (!Document::IsValidName(name)) throw DomError("Invalid attribute name \"" + name + "\"");
    // The new attribute has no parent yet and is not tracked, because AddAttributeNode links it
    // straight away.
    xmlAttrPtr a = xmlNewDocProp(n->doc, X(name), nullptr);
    Node(a).SetValue(value);
    AddAttributeNode(Node(a));
}

void Node::AddAttributeNode(Node attr) {
    xmlNodePtr n = RequireNode(*this, "AddAttributeNode");
    xmlNodePtr a = RequireNode(attr, "AddAttributeNode");
    if (n->type != XML_ELEMENT_NODE || !IsAttr(a)) throw DomError("AddAttributeNode: wrong node kinds");
    if (a->doc != n->doc) throw DomError("The attribute belongs to another document");
    // An attribute that already has an owner is moved. RemoveAttributeNode works on the
    // attribute's own parent, so it can be called on the new element here.
    if (a->parent) RemoveAttributeNode(attr);
    xmlAttrPtr at = reinterpret_cast<xmlAttrPtr>(a);
    at->parent = n;
    at->next = nullptr;
    at->prev = nullptr;
    if (!n->properties) {
        n->properties = at;
    } else {
        // Appending at the end of the list keeps attributes in the order they were added.
        xmlAttrPtr last = n->properties;
        while (last->next) last = last->next;
        last->next = at;
        at->prev = last;
    }
    if (DocState* st = StateOf(n->doc)) st->detached.erase(a);
}

void Node::RemoveAttributeNode(Node attr) {
    xmlNodePtr a = RequireNode(attr, "RemoveAttributeNode");
    if (!IsAttr(a)) throw DomError("RemoveAttributeNode: not an attribute");
    xmlAttrPtr at = reinterpret_cast<xmlAttrPtr>(a);
    xmlNodePtr owner = a->parent;
    if (!owner) return;
    // Without a previous attribute this one heads the list, so the owner's properties pointer has
    // to move on.
    if (at->prev) at->prev->next = at->next; else owner->properties = at->next;
    if (at->next) at->next->prev = at->prev;
    at->parent = nullptr;
    at->next = at->prev = nullptr;
    Track(a);
}

Node Node::AppendChild(Node child) { return InsertBefore(child, Node()); }

// A null reference appends at the end, which is how AppendChild works. A child that already has a
// parent is moved from there.
Node Node::InsertBefore(Node child, Node reference) {
    xmlNodePtr n = RequireNode(*this, "InsertBefore");
    xmlNodePtr c = RequireNode(child, "InsertBefore");
    // Each Link takes the first child out of the fragment, which ends the loop, and putting each
    // before the same reference keeps their order. The fragment itself is returned, now empty.
    if (c->type == XML_DOCUMENT_FRAG_NODE) {
        // A fragment hands over its children.
        while (c->children) Link(n, c->children, N(reference));
        return child;
    }
    Link(n, c, N(reference));
    return child;
}

Node Node::RemoveChild(Node child) {
    xmlNodePtr n = RequireNode(*this, "RemoveChild");
    xmlNodePtr c = RequireNode(child, "RemoveChild");
    if (c->parent != n || IsAttr(c)) throw DomError("RemoveChild: not a child of this node");
    Unlink(c);
    return child;
}

Node Node::ReplaceChild(Node newChild, Node oldChild) {
    // Inserting first means that a refused newChild throws while oldChild is still in place.
    InsertBefore(newChild, oldChild);
    return RemoveChild(oldChild);
}

void Node::RemoveAllChildren() {
    xmlNodePtr n = RequireNode(*this, "RemoveAllChildren");
    if (IsAttr(n)) return;
    while (n->children) Unlink(n->children);
}

Node Node::CloneNode(bool deep) const {
    xmlNodePtr n = RequireNode(*this, "CloneNode");
    xmlNodePtr c = nullptr;
    if (IsAttr(n)) {
        c = reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(n)));
        // No target element is passed to take the document from, so it is set here; Track needs it
        // to find the DocState.
        if (c) c->doc = n->doc;
    } else {
        // In xmlDocCopyNode 1 copies the whole subtree, while 2 copies the attributes and
        // namespaces but no children.
        c = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
    }
    if (!c) throw DomError("CloneNode failed");
    Track(c);
    return Node(c);
}

std::vector<Node> Node::SelectNodes(const std::string& xpath) const {
    xmlNodePtr n = RequireNode(*this, "SelectNodes");
    xmlDocPtr doc = n->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(n) : n->doc;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) throw DomError("XPath context failed");
    // Relative expressions start from this node, while those beginning with "/" start from the
    // document.
    ctx->node = n;
    xmlXPathObjectPtr res = xmlXPathEvalExpression(X(xpath), ctx);
    if (!res) {
        xmlXPathFreeContext(ctx);
        throw DomError("Invalid XPath expression \"" + xpath + "\"");
    }
    std::vector<Node> out;
    // An expression that yields a number, string or boolean, such as count(*), gives an empty list
    // and no error.
    if (res->type == XPATH_NODESET && res->nodesetval) {
        for (int i = 0; i < res->nodesetval->nodeNr; ++i) out.emplace_back(res->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(res);
    xmlXPathFreeContext(ctx);
    return out;
}

Node Node::SelectSingleNode(const std::string& xpath) const {
    auto v = SelectNodes(xpath);
    return v.empty() ? Node() : v.front();
}

// ---- Document --------------------------------------------------------------------------------

namespace {

xmlDocPtr NewDoc() {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    if (!d) throw DomError("Out of memory creating a document");
    d->_private = new DocState();
    return d;
}

void FreeDoc(xmlDocPtr d) {
    if (!d) return;
    // Detached nodes go first: xmlFreeNode looks at the node's document to learn whether its
    // strings belong to the shared dictionary, so the document must still exist.
    FreeDetached(d);
    delete StateOf(d);
    d->_private = nullptr;
    xmlFreeDoc(d);
}

}  // namespace

Document::Document() {
    InitLibrary();
    doc_ = NewDoc();
}

Document::~Document() { FreeDoc(static_cast<xmlDocPtr>(doc_)); }

void Document::Clear() {
    // The new document is made before the old one is freed, so if making it throws, doc_ still
    // points at a valid tree.
    xmlDocPtr fresh = NewDoc();
    FreeDoc(static_cast<xmlDocPtr>(doc_));
    doc_ = fresh;
}

void Document::LoadBytes(const std::string& bytes, const ParseOptions& options) {
    Parse(bytes, nullptr, options);
}

void Document::LoadText(const std::string& text, const ParseOptions& options) {
    Parse(text, "UTF-8", options);
}

void Document::Parse(const std::string& data, const char* forcedEncoding, const ParseOptions& options) {
    mended_ = false;
    try {
        ParseOnce(data, forcedEncoding, options);
    } catch (const ParseError& first) {
        // A file an earlier writer left with characters XML cannot hold raw reads with them in
        // their escaped form, so that the next save mends it; anything else fails as it did.
        std::string text, encoding;
        // When mending does not apply, the bare throw passes the first error on unchanged.
        if (!options.mendRawCharacters || !MendRawXmlChars(data, forcedEncoding != nullptr, text, encoding)) throw;
        try {
            ParseOnce(text, "UTF-8", options);
        } catch (const ParseError&) {
            // A bare throw would raise the second error here, whose position refers to the mended
            // text and not to the caller's data.
            throw first;  // the first failure names the cause
        }
        // The second parse was forced to UTF-8, so the name from the declaration is put back for
        // SaveBytes to write in. Text from LoadText has no byte encoding to restore.
        if (!forcedEncoding) SetEncoding(encoding);
        mended_ = true;
    }
}

void Document::ParseOnce(const std::string& data, const char* forcedEncoding, const ParseOptions& options) {
    // Clearing comes first, so any failure below leaves an empty document and not the previous
    // one.
    Clear();
    // The parser takes the size as an int.
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) throw ParseError("Document too large", 0, 0);
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data.data(), static_cast<int>(data.size()));
    if (!ctxt) throw ParseError(data.empty() ? "The document is empty" : "Cannot create a parser", 0, 0);
    detail::ParseGuard guard;
    guard.ctxt = ctxt;
    guard.buildsTree = true;
    guard.prohibitDtd = options.prohibitDtd;
    int opts = detail::SafeParseOptions(options.preserveWhiteSpace);
    // The text is already UTF-8, so a declaration naming another encoding must not make the parser
    // decode it again.
    if (forcedEncoding) opts |= XML_PARSE_IGNORE_ENC;
    xmlCtxtUseOptions(ctxt, opts);
    // Installed after the options are set, since xmlCtxtUseOptions may itself change handlers in
    // this table.
    detail::ParseGuard::Install(ctxt->sax);
    if (forcedEncoding) xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    xmlParseDocument(ctxt);
    xmlDocPtr parsed = ctxt->myDoc;
    bool ok = ctxt->wellFormed && !guard.refused && parsed;
    // Freeing the context does not free its tree. The tree is taken over here and then either kept
    // or freed below.
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (parsed) xmlFreeDoc(parsed);
        std::string msg = guard.haveError ? guard.message : std::string("The document is not well-formed");
        throw ParseError(msg, guard.line, guard.column);
    }
    // Without its own DocState, nodes later removed from this tree would not be recorded and so
    // never freed.
    parsed->_private = new DocState();
    FreeDoc(static_cast<xmlDocPtr>(doc_));
    doc_ = parsed;
}

// Writes in the document's own encoding, with UTF-8 when it names none, and throws DomError when
// that encoding is not supported.
std::string Document::SaveBytes(bool indent) const {
    xmlDocPtr d = static_cast<xmlDocPtr>(doc_);
    std::string enc = Encoding();
    return Serialize(d, enc.empty() ? "UTF-8" : enc.c_str(), indent, true);
}

std::string Document::XmlText(bool indent) const {
    xmlDocPtr d = static_cast<xmlDocPtr>(doc_);
    // The body is made without a declaration, and one naming no encoding is put in front, because
    // the result is a string in memory and always UTF-8, whatever SaveBytes would use.
    std::string body = Serialize(d, "UTF-8", indent, false);
    return "<?xml version=\"" + Version() + "\"?>\n" + body;
}

std::string Document::Encoding() const { return S(static_cast<xmlDocPtr>(doc_)->encoding); }

void Document::SetEncoding(const std::string& encoding) {
    xmlDocPtr d = static_cast<xmlDocPtr>(doc_);
    if (d->encoding) xmlFree(const_cast<xmlChar*>(d->encoding));
    // The string must come from libxml2's allocator, as xmlFreeDoc releases it. An empty name
    // clears the encoding.
    d->encoding = encoding.empty() ? nullptr : xmlStrdup(X(encoding));
}

std::string Document::Version() const {
    std::string v = S(static_cast<xmlDocPtr>(doc_)->version);
    return v.empty() ? "1.0" : v;
}

Node Document::AsNode() const { return Node(doc_); }

Node Document::DocumentElement() const { return Node(xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_))); }

void Document::SetDocumentElement(Node element) {
    xmlDocPtr d = static_cast<xmlDocPtr>(doc_);
    xmlNodePtr e = RequireNode(element, "SetDocumentElement");
    if (e->type != XML_ELEMENT_NODE) throw DomError("The document element must be an element");
    if (e->doc != d) throw DomError("The element belongs to another document");
    xmlNodePtr old = xmlDocGetRootElement(d);
    if (old == e) return;
    Node docNode(d);
    Node after;
    // The old root has to leave first, since CheckInsertion allows one root element. Its next
    // sibling is remembered so that the new root takes the same place: with a comment before and
    // after the old root, it lands between the two.
    if (old) {
        after = Node(old->next);
        docNode.RemoveChild(Node(old));
    }
    docNode.InsertBefore(element, after);
}

Node Document::CreateElement(const std::string& name, const std::string& namespaceUri) {
    if (!IsValidName(name)) throw DomError("Invalid element name \"" + name + "\"");
    xmlDocPtr d = static_cast<xmlDocPtr>(doc_);
    std::string local = name;
    std::string prefix;
    if (auto colon = name.find(':'); colon != std::string::npos) {
        prefix = name.substr(0, colon);
        local = name.substr(colon + 1);
    }
    // With a namespace, "p:a" is split into prefix "p" and local name "a", and the namespace is
    // declared on the element itself. Without one the name is stored whole. Name gives "p:a" in
    // both cases.
    xmlNodePtr e = xmlNewDocNode(d, nullptr, X(namespaceUri.empty() ? name : local), nullptr);
    if (!e) throw DomError("Out of memory creating an element");
    if (!namespaceUri.empty()) {
        xmlNsPtr ns = xmlNewNs(e, X(namespaceUri), prefix.empty() ? nullptr : X(prefix));
        xmlSetNs(e, ns);
    }
    // Until it is inserted, the element belongs to the detached set, so one that is never used is
    // still freed with the document.
    Track(e);
    return Node(e);
}

Node Document::CreateTextNode(const std::string& text) {
    const Held held(text);
    xmlNodePtr t = xmlNewDocTextLen(static_cast<xmlDocPtr>(doc_), held.Data(), held.Size());
    Track(t);
    return Node(t);
}

Node Document::CreateCDataSection(const std::string& text) {
    const Held held(text);
    xmlNodePtr t = xmlNewCDataBlock(static_cast<xmlDocPtr>(doc_), held.Data(), held.Size());
    Track(t);
    return Node(t);
}

Node Document::CreateAttribute(const std::string& name, const std::string& value) {
    if (!IsValidName(name)) throw DomError("Invalid attribute name \"" + name + "\"");
    xmlAttrPtr a = xmlNewDocProp(static_cast<xmlDocPtr>(doc_), X(name), nullptr);
    Node n(a);
    // The value is set through SetValue and not passed to xmlNewDocProp, so it is escaped in the
    // same way as any later change.
    n.SetValue(value);
    Track(reinterpret_cast<xmlNodePtr>(a));
    return n;
}

bool Document::IsValidName(const std::string& name) {
    if (name.empty()) return false;
    // xmlValidateName returns 0 for a valid name. The second argument, 0, refuses blanks around
    // it; a colon is allowed.
    return xmlValidateName(X(name), 0) == 0;
}

}  // namespace quor::platform::xml
