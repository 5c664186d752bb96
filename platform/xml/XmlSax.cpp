/*
 * Turns libxml2's push-parser callbacks into calls on a SaxHandler. ParseFile, ParseStream and
 * ParseBytes differ in how they supply bytes; ParseWith feeds these to the parser in chunks, and
 * the callbacks reach the handler through a ParseRun passed as their context. The parser may cut a
 * text inside an escape, so an unfinished tail is held back and flushed before the next element,
 * instruction, reference or end of document. An exception from a handler stops the parse and
 * reaches the caller as a SaxError, after FatalError was called.
 */
#include "platform/xml/XmlSax.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/xml/XmlChars.h"
#include "platform/xml/XmlParserGuard.h"

namespace quor::platform::xml {

namespace {

std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }
std::string S(const xmlChar* s, int len) {
    return s && len > 0 ? std::string(reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)) : std::string();
}

std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    return prefix ? S(prefix) + ":" + S(local) : S(local);
}

// Without entity substitution libxml2 hands "&amp;" in attribute values over as "&#38;".
// Characters XML cannot hold come out of their escaped form (XmlChars.h).
std::string DecodeAttributeValue(const xmlChar* begin, const xmlChar* end) {
    std::string v(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    if (v.find('&') != std::string::npos) {
        std::string out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size();) {
            // One pass, and output is not scanned again: "a&#38;b" becomes "a&b", and "&#38;#38;"
            // becomes "&#38;", not "&".
            if (v.compare(i, 5, "&#38;") == 0) {
                out += '&';
                i += 5;
            } else {
                out += v[i++];
            }
        }
        v = std::move(out);
    }
    return HasXmlCharMark(v) ? UnescapeXmlChars(v) : v;
}

struct ParseRun {
    SaxHandler* handler = nullptr;
    detail::ParseGuard* guard = nullptr;
    std::vector<std::vector<std::string>> prefixes;  // prefixes declared per open element
    bool handlerFailed = false;  // the parse stopped because a handler threw
    // Character data not handed on yet: the parser may cut a text inside an escape.
    std::string heldText;

    SaxLocator Locator() const {
        SaxLocator l;
        if (guard && guard->ctxt) {
            l.line = xmlSAX2GetLineNumber(guard->ctxt);
            l.column = xmlSAX2GetColumnNumber(guard->ctxt);
        }
        return l;
    }

    template <class F>
    void Call(F&& f) {
        // Once the parse is refused the handler gets no more events, even if libxml2 still makes a
        // callback while it stops.
        if (!handler || guard->refused) return;
        try {
            // No exception may leave this function, since it would unwind through libxml2's C
            // frames. Only the text of what() survives, as the refusal message; the exception's
            // type is lost.
            f(*handler);
        } catch (const std::exception& e) {
            handlerFailed = true;
            guard->Refuse(e.what());
        } catch (...) {
            handlerFailed = true;
            guard->Refuse("Unknown exception in a SAX handler");
        }
    }
};

ParseRun* R(void* ctx) { return static_cast<ParseRun*>(ctx); }

void Deliver(ParseRun* r, std::string text) {
    if (HasXmlCharMark(text)) text = UnescapeXmlChars(text);
    r->Call([&](SaxHandler& h) { h.Characters(text); });
}

// Hands on held character data before any other event.
void FlushText(ParseRun* r) {
    // What is held here is the start of an escape that the following event cut short, so it goes
    // out as it stands.
    if (r->heldText.empty()) return;
    std::string t = std::move(r->heldText);
    r->heldText.clear();
    Deliver(r, std::move(t));
}

void OnStartDocument(void* ctx) {
    ParseRun* r = R(ctx);
    // A snapshot of the position at the start of the document; it does not move as the parse goes
    // on.
    SaxLocator loc = r->Locator();
    r->Call([&](SaxHandler& h) {
        h.DocumentLocator(loc);
        h.StartDocument();
    });
}

void OnEndDocument(void* ctx) {
    FlushText(R(ctx));
    R(ctx)->Call([](SaxHandler& h) { h.EndDocument(); });
}

void OnStartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int,
                      const xmlChar** attributes) {
    ParseRun* r = R(ctx);
    FlushText(r);
    std::vector<std::string> declared;
    for (int i = 0; i < nbNamespaces; ++i) {
        // The array holds prefix and URI in pairs. A default namespace has a null prefix, which S
        // turns into an empty string.
        std::string p = S(namespaces[2 * i]);
        std::string u = S(namespaces[2 * i + 1]);
        declared.push_back(p);
        r->Call([&](SaxHandler& h) { h.StartPrefixMapping(p, u); });
    }
    // Pushed even when the element declares nothing, so that each end tag pops its own entry: for
    // <a xmlns:x="u"><b/></a> the stack holds {x} and {}, </b> pops {} and </a> ends x.
    r->prefixes.push_back(std::move(declared));
    SaxAttributes attrs;
    attrs.items.reserve(static_cast<std::size_t>(nbAttributes));
    for (int i = 0; i < nbAttributes; ++i) {
        // Each attribute takes five pointers: local name, prefix, URI, and the begin and end of
        // its value. The value is not zero-terminated, so its length comes from the last two.
        const xmlChar** a = attributes + 5 * i;
        attrs.items.push_back({S(a[2]), S(a[0]), QualifiedName(a[1], a[0]), DecodeAttributeValue(a[3], a[4])});
    }
    std::string u = S(uri), l = S(localname), q = QualifiedName(prefix, localname);
    r->Call([&](SaxHandler& h) { h.StartElement(u, l, q, attrs); });
}

void OnEndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseRun* r = R(ctx);
    FlushText(r);
    std::string u = S(uri), l = S(localname), q = QualifiedName(prefix, localname);
    r->Call([&](SaxHandler& h) { h.EndElement(u, l, q); });
    if (!r->prefixes.empty()) {
        // Mappings end after EndElement, so the prefixes are still in force while the handler
        // deals with the end tag.
        for (const std::string& p : r->prefixes.back()) r->Call([&](SaxHandler& h) { h.EndPrefixMapping(p); });
        r->prefixes.pop_back();
    }
}

// Also serves CDATA sections and ignorable white space, so handlers see them as plain text. One
// text may arrive in several Characters calls.
void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    ParseRun* r = R(ctx);
    std::string t = S(ch, len);
    if (!r->heldText.empty()) t = std::move(r->heldText) + t;
    r->heldText.clear();
    // If 10 bytes are at hand and 7 are complete, those 7 are delivered and the last 3 wait to be
    // joined with the next piece.
    const std::size_t complete = CompleteXmlCharsPrefix(t);
    if (complete < t.size()) {
        r->heldText = t.substr(complete);
        t.resize(complete);
    }
    if (!t.empty()) Deliver(r, std::move(t));
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    FlushText(R(ctx));
    std::string t = S(target), d = S(data);
    R(ctx)->Call([&](SaxHandler& h) { h.ProcessingInstruction(t, d); });
}

void OnReference(void* ctx, const xmlChar* name) {
    // Text before the reference goes out first; then the handler gets the entity's name, never a
    // replacement text.
    FlushText(R(ctx));
    std::string n = S(name);
    R(ctx)->Call([&](SaxHandler& h) { h.SkippedEntity(n); });
}

// Notations are declared only in a DTD, so this event needs prohibitDtd off. No text can precede
// it, hence no flush.
void OnNotationDecl(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    std::string n = S(name), p = S(publicId), s = S(systemId);
    R(ctx)->Call([&](SaxHandler& h) { h.NotationDecl(n, p, s); });
}

void OnNotify(void* user, const xmlError* error) {
    ParseRun* r = static_cast<ParseRun*>(user);
    if (error->level == XML_ERR_FATAL) return;  // reported once, after the parse
    SaxLocator loc{error->line, error->int2};
    std::string msg = detail::TrimMessage(error->message);
    int code = error->code;
    r->Call([&](SaxHandler& h) {
        if (error->level == XML_ERR_WARNING) h.IgnorableWarning(&loc, msg, code);
        else h.Error(&loc, msg, code);
    });
}

// Bounds the read buffer whatever the document's size, and fits the int length libxml2 takes.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

int SaxAttributes::IndexFromQName(const std::string& qName) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].qName == qName) return static_cast<int>(i);
    }
    return -1;
}

// An absent attribute and an empty one both give ""; IndexFromQName tells them apart.
std::string SaxAttributes::ValueFromQName(const std::string& qName) const {
    int i = IndexFromQName(qName);
    return i < 0 ? std::string() : items[static_cast<std::size_t>(i)].value;
}

SaxError::SaxError(const std::string& message, int line, int column)
    : std::runtime_error(message), line_(line), column_(column) {}

void SaxReader::ParseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Thrown before any parse begins, so the handler's FatalError is not called for it.
    if (!in) throw SaxError("Cannot open \"" + path + "\"", 0, 0);
    ParseWith([&](char* buf, std::size_t n) {
        in.read(buf, static_cast<std::streamsize>(n));
        // The last read comes up short and the one after returns 0, which ends the input: 100,000
        // bytes arrive as 65,536, 34,464 and 0.
        return static_cast<std::size_t>(in.gcount());
    }, path);
}

void SaxReader::ParseStream(std::istream& in) {
    ParseWith([&](char* buf, std::size_t n) {
        in.read(buf, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
    }, "");
}

void SaxReader::ParseBytes(const std::string& bytes) {
    std::size_t pos = 0;
    ParseWith([&](char* buf, std::size_t n) {
        // pos never passes the size, so the subtraction cannot wrap; at the end k is 0.
        std::size_t k = std::min(n, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return k;
    }, "");
}

void SaxReader::ParseWith(const std::function<std::size_t(char*, std::size_t)>& read, const std::string& name) {
    xmlInitParser();
    xmlSAXHandler sax;
    // Callbacks left null are skipped by the parser, so comments, for one, are not reported.
    std::memset(&sax, 0, sizeof sax);
    sax.startDocument = OnStartDocument;
    sax.endDocument = OnEndDocument;
    sax.startElementNs = OnStartElementNs;
    sax.endElementNs = OnEndElementNs;
    sax.characters = OnCharacters;
    sax.ignorableWhitespace = OnCharacters;
    sax.cdataBlock = OnCharacters;
    sax.processingInstruction = OnProcessingInstruction;
    sax.reference = OnReference;
    sax.notationDecl = OnNotationDecl;
    detail::ParseGuard::Install(&sax);

    // Must exist before any parsing, since the installed callbacks look up the thread's current
    // guard.
    detail::ParseGuard guard;
    guard.prohibitDtd = prohibitDtd_;
    ParseRun run;
    run.handler = handler_;
    run.guard = &guard;
    guard.notify = OnNotify;
    guard.notifyUser = &run;

    std::vector<char> buf(kChunk);
    std::size_t n = read(buf.data(), buf.size());
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &run, buf.data(), static_cast<int>(n),
                                                    name.empty() ? nullptr : name.c_str());
    if (!ctxt) throw SaxError("Cannot create a parser", 0, 0);
    guard.ctxt = ctxt;
    // The first chunk has only been buffered so far; options have to be set before xmlParseChunk
    // starts to parse it.
    xmlCtxtUseOptions(ctxt, detail::SafeParseOptions(true));
    bool empty = n == 0;
    while (n > 0 && ctxt->wellFormed && !guard.refused) {
        n = read(buf.data(), buf.size());
        if (n > 0) xmlParseChunk(ctxt, buf.data(), static_cast<int>(n), 0);
    }
    // The closing call makes the parser finish the buffered input and report a document that
    // breaks off, such as one with an open element.
    if (ctxt->wellFormed && !guard.refused) xmlParseChunk(ctxt, nullptr, 0, 1);
    bool ok = ctxt->wellFormed && !guard.refused && !empty;
    // xmlFreeParserCtxt does not free myDoc, so it has to go first.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);  // libxml2 may start one for a DTD
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    guard.ctxt = nullptr;
    if (ok) return;

    std::string msg = guard.haveError ? guard.message
                      : empty         ? std::string("The document is empty")
                                      : std::string("The document is not well-formed");
    SaxLocator loc{guard.line, guard.column};
    if (handler_) {
        try {
            // Called directly because Call would skip it after a refusal. The handler is told
            // first, then the caller gets the same message as an exception.
            handler_->FatalError(&loc, msg, 0);
        } catch (...) {
            // the parse has failed already; its own message wins
        }
    }
    throw SaxError(msg, guard.line, guard.column);
}

}  // namespace quor::platform::xml
