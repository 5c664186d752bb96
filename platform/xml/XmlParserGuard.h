#pragma once
// Internal: the locked-down parser set-up shared by the DOM and the SAX reader.

#include <libxml/parser.h>

#include <string>

namespace quor::platform::xml::detail {

// Options every parse uses: no network, no DTD loading, no entity substitution, no XInclude.
int SafeParseOptions(bool keepBlanks);

// State of one parse; while it runs it is the thread's current guard (parses may nest).
struct ParseGuard {
    xmlParserCtxtPtr ctxt = nullptr;
    bool buildsTree = false;  // handlers' context is the parser context (DOM), not user data
    bool prohibitDtd = true;
    bool refused = false;
    bool haveError = false;
    std::string message;  // first error the parser reported, or the reason of a refusal
    int line = 0;
    int column = 0;
    // Told of every error and warning the parser reports (may be null).
    void (*notify)(void* user, const xmlError* error) = nullptr;
    void* notifyUser = nullptr;

    ParseGuard();
    ~ParseGuard();
    ParseGuard(const ParseGuard&) = delete;
    ParseGuard& operator=(const ParseGuard&) = delete;

    // Replaces the handlers of sax that could pull in a DTD or declare entities and routes
    // the parser's structured errors to this guard.
    static void Install(xmlSAXHandler* sax);
    // Stops the parse with a refusal message.
    void Refuse(const std::string& why);

private:
    ParseGuard* previous_;
};

ParseGuard* CurrentGuard();

std::string TrimMessage(const char* message);

}  // namespace quor::platform::xml::detail
