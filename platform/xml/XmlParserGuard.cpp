/*
 * Supplies the libxml2 callbacks and options that restrict a parse, and records how it failed. A
 * guard makes itself the thread's current one on construction, and the callbacks find it through
 * that pointer, because their context argument has a different type in DOM and SAX parses. The
 * first error that is not a warning, or the first refusal, fills the message and position for the
 * caller to read afterwards.
 */
#include "platform/xml/XmlParserGuard.h"

#include <libxml/SAX2.h>
#include <libxml/xmlerror.h>

namespace quor::platform::xml::detail {

namespace {

thread_local ParseGuard* tCurrent = nullptr;

void OnStructuredError(void*, xmlErrorPtr error) {
    ParseGuard* g = tCurrent;
    if (!g || !error) return;
    // Runs before the error is recorded: if the callee refuses the parse, its reason is kept
    // (unless an earlier error is held) and the parser's own error is dropped below.
    if (g->notify) g->notify(g->notifyUser, error);
    if (error->level == XML_ERR_WARNING || g->haveError) return;  // the first error explains the failure best
    g->haveError = true;
    g->message = TrimMessage(error->message);
    g->line = error->line;
    g->column = error->int2;
}

void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    ParseGuard* g = tCurrent;
    if (!g) return;
    if (g->prohibitDtd) {
        g->Refuse("A document type declaration is not allowed");
        return;
    }
    // xmlSAX2InternalSubset takes ctx for the parser context, which is true only when a tree is
    // built.
    if (g->buildsTree) xmlSAX2InternalSubset(ctx, name, externalId, systemId);
}

void OnExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

void OnEntityDecl(void*, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    if (ParseGuard* g = tCurrent) {
        g->Refuse(std::string("Entity declarations are not allowed (\"") +
                  reinterpret_cast<const char*>(name) + "\")");
    }
}

void OnUnparsedEntityDecl(void*, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
    OnEntityDecl(nullptr, name, 0, nullptr, nullptr, nullptr);
}

xmlParserInputPtr OnResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

}  // namespace

int SafeParseOptions(bool keepBlanks) {
    int opts = XML_PARSE_NONET | XML_PARSE_NOXINCNODE;
    if (!keepBlanks) opts |= XML_PARSE_NOBLANKS;
    return opts;
}

ParseGuard::ParseGuard() : previous_(tCurrent) { tCurrent = this; }

// Nested guards must end in reverse order of construction, on the thread that built them, or the
// pointer names the wrong guard.
ParseGuard::~ParseGuard() { tCurrent = previous_; }

ParseGuard* CurrentGuard() { return tCurrent; }

void ParseGuard::Install(xmlSAXHandler* sax) {
    sax->internalSubset = OnInternalSubset;
    sax->externalSubset = OnExternalSubset;
    sax->entityDecl = OnEntityDecl;
    sax->unparsedEntityDecl = OnUnparsedEntityDecl;
    sax->resolveEntity = OnResolveEntity;
    sax->serror = OnStructuredError;
    // libxml2 uses serror and the namespace-aware element handlers only when this marker is set.
    sax->initialized = XML_SAX2_MAGIC;
}

void ParseGuard::Refuse(const std::string& why) {
    if (refused) return;
    refused = true;
    if (!haveError) {
        haveError = true;
        message = why;
        if (ctxt) {
            line = xmlSAX2GetLineNumber(ctxt);
            column = xmlSAX2GetColumnNumber(ctxt);
        }
    }
    if (ctxt) xmlStopParser(ctxt);
}

std::string TrimMessage(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace quor::platform::xml::detail
