/*
 * Drives SaxReader with handlers that turn its callbacks into a trace string or a count, which the
 * tests compare with the expected events. Failures are checked on both ways out: the FatalError
 * callback and the SaxError thrown to the caller. Input comes as bytes, a file and a stream, and
 * readers are reused after both successful and failed parses.
 */
#include "platform/xml/XmlSax.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace quor::platform::xml {
namespace {

// Records events as a compact trace.
class Recorder : public SaxHandler {
public:
    std::string trace;
    std::string fatal;
    int fatalLine = 0;
    // Qualified name at which StartElement throws; left empty it matches no element.
    std::string throwAt;

    void StartDocument() override { trace += "[doc"; }
    void EndDocument() override { trace += "doc]"; }
    void StartPrefixMapping(const std::string& p, const std::string& u) override { trace += "{" + p + "=" + u + "}"; }
    void EndPrefixMapping(const std::string& p) override { trace += "{/" + p + "}"; }
    void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                      const SaxAttributes& a) override {
        if (q == throwAt) throw std::runtime_error("handler refused " + q);
        // The URI is written only when there is one and the local name only when it differs, so a
        // plain element gives "<r" and a prefixed one "<n:e|urn:n|e".
        trace += "<" + q + (uri.empty() ? "" : "|" + uri) + (local != q ? "|" + local : "");
        for (int i = 0; i < a.Length(); ++i) trace += " " + a.QName(i) + "=" + a.Value(i);
        trace += ">";
    }
    void EndElement(const std::string&, const std::string&, const std::string& q) override { trace += "</" + q + ">"; }
    void Characters(const std::string& t) override { trace += t; }
    void ProcessingInstruction(const std::string& t, const std::string& d) override { trace += "?" + t + ":" + d; }
    void FatalError(const SaxLocator* loc, const std::string& m, int) override {
        fatal = m;
        // The locator may be null; -1 then stands apart from the initial 0, which means no error
        // was reported.
        fatalLine = loc ? loc->line : -1;
    }
};

TEST(XmlSax, ReportsEventsInOrder) {
    Recorder r;
    SaxReader reader;
    reader.SetHandler(&r);
    reader.ParseBytes("<?xml version=\"1.0\"?><?pi data?><r a=\"x&amp;y&lt;\" b='&#65;'> t&amp;u <c/><![CDATA[<z>]]>"
                      "<n:e xmlns:n=\"urn:n\" n:k=\"1\"/></r>");
    // References arrive resolved and CDATA looks like ordinary text. The xmlns declaration comes
    // as a prefix mapping around the element, not among its attributes.
    EXPECT_EQ(r.trace,
              "[doc?pi:data<r a=x&y< b=A> t&u <c></c><z>{n=urn:n}<n:e|urn:n|e n:k=1></n:e>{/n}</r>doc]");
    EXPECT_TRUE(r.fatal.empty());
}

TEST(XmlSax, FatalErrorCarriesPositionAndFailsTheParse) {
    Recorder r;
    SaxReader reader;
    reader.SetHandler(&r);
    try {
        // The unquoted value on the third line is the error. Callback and exception must agree on
        // both line and message.
        reader.ParseBytes("<a>\n<b>\n<c x=1/>\n</a>");
        FAIL() << "no error";
    } catch (const SaxError& e) {
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(r.fatalLine, 3);
        EXPECT_EQ(r.fatal, e.what());
    }
}

TEST(XmlSax, HandlerExceptionStopsTheParse) {
    Recorder r;
    r.throwAt = "b";
    SaxReader reader;
    reader.SetHandler(&r);
    // The handler throws a runtime_error, but the caller gets a SaxError. The handler throws
    // before it writes to the trace, so a missing "<c" shows that no later element was delivered.
    EXPECT_THROW(reader.ParseBytes("<a><b/><c/></a>"), SaxError);
    EXPECT_EQ(r.trace.find("<c"), std::string::npos);
    EXPECT_EQ(r.fatal, "handler refused b");
}

TEST(XmlSax, StreamsFileAndStreamInChunks) {
    test::TempDir tmp;
    std::string big = "<r>";
    // Makes about 349 KB, so that the input is likely to span several reads.
    for (int i = 0; i < 20000; ++i) big += "<i v=\"" + std::to_string(i) + "\">x</i>";
    big += "</r>";
    auto path = tmp.Write("big.xml", big);

    struct Counter : SaxHandler {
        int n = 0;
        std::string last;
        void StartElement(const std::string&, const std::string&, const std::string& q,
                          const SaxAttributes& a) override {
            if (q == "i") {
                ++n;
                last = a.ValueFromQName("v");
            }
        }
    } c;
    SaxReader reader;
    reader.SetHandler(&c);
    reader.ParseFile(path.string());
    EXPECT_EQ(c.n, 20000);
    EXPECT_EQ(c.last, "19999");
    std::istringstream in(big);
    reader.ParseStream(in);
    // The counter is not reset, so the stream adds another 20000 to those of the file.
    EXPECT_EQ(c.n, 40000);
    EXPECT_THROW(reader.ParseFile((tmp / "missing.xml").string()), SaxError);
}

TEST(XmlSax, HostileDocumentsAreRefusedAtTheDeclaration) {
    Recorder r;
    SaxReader reader;
    reader.SetHandler(&r);
    std::string laughs = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                         "]><l>&d;&d;&d;&d;&d;&d;&d;&d;</l>";
    // DOCTYPE has to be allowed first; otherwise the parse would stop there and never reach the
    // entity declarations. Expanded, the eight references to d would give 80000 characters.
    reader.SetProhibitDtd(false);
    EXPECT_THROW(reader.ParseBytes(laughs), SaxError);
    EXPECT_NE(r.fatal.find("Entity declarations are not allowed"), std::string::npos) << r.fatal;
    EXPECT_EQ(r.trace.find("aaaa"), std::string::npos);
    EXPECT_THROW(reader.ParseBytes("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>"), SaxError);
    reader.SetProhibitDtd(true);
    EXPECT_THROW(reader.ParseBytes("<!DOCTYPE a><a/>"), SaxError);
    // Empty input is an error, not a document without events.
    EXPECT_THROW(reader.ParseBytes(""), SaxError);
}

}  // namespace
}  // namespace quor::platform::xml
