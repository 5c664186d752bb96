/*
 * Reads XML forward only through parser events and writes it event by event into a text buffer.
 * When reading, Parse feeds a stream, a file or both to the parser, and with text collection on a
 * stack of texts lets each end tag deliver the text directly inside its element. When writing, a
 * start tag is held back until a later call decides between an open and a self-closing tag, so
 * text, CDATA and child elements complete the held tag first. The writer's element stack supplies
 * both the names of the end tags and the indentation depth.
 */
#include "xml/QuorXmlSax.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/Exception.h"
#include "files/FBasics.h"
#include "platform/os/WinError.h"
#include "platform/os/Files.h"
#include "platform/xml/XmlChars.h"
#include "platform/xml/XmlDom.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

// A directory of that name does not count as a file, and an empty name is answered without asking
// the system.
bool FileExists(const std::string& name) {
    if (name.empty()) return false;
    uint32_t a = os::GetFileAttributes(name);
    return a != os::INVALID_FILE_ATTRIBUTES && !(a & os::FILE_ATTRIBUTE_DIRECTORY);
}

// Reads a TStream for the SAX reader.
std::size_t ReadStream(os::TStream& s, char* buf, std::size_t n) {
    // The stream counts in signed 32-bit values, so one read is capped at 1 << 20 bytes and a
    // larger request gets a short read.
    int32_t got = s.Read(buf, static_cast<int32_t>(std::min<std::size_t>(n, 1 << 20)));
    // A negative result becomes 0, the same answer the file branch of Parse gives at the end of
    // its bytes.
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void CheckName(const std::string& name, const char* what) {
    if (!platform::xml::Document::IsValidName(name)) {
        throw Exception(std::string("TQuorEventWriter: invalid ") + what + " name \"" + name + "\"");
    }
}

// Escapes text content or an attribute value. Characters XML cannot hold go first into their
// escaped form (XmlChars.h), which every reader of the framework reads back.
std::string EscapeText(const std::string& raw, bool onlySpecial, bool attribute) {
    std::string held;
    if (platform::xml::NeedsXmlCharEscape(raw)) held = platform::xml::EscapeXmlChars(raw);
    // The held text stays empty when no escaping was needed, and the raw text is then used without
    // a copy.
    const std::string& text = held.empty() ? raw : held;
    std::string out;
    out.reserve(text.size() + 8);
    // Works on code points, not bytes, so a multi-byte character gives one numeric reference:
    // U+00E9, two bytes in UTF-8, becomes the single reference 233.
    for (char32_t c : xmltext::Utf8ToCodePoints(text)) {
        switch (c) {
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '&': out += "&amp;"; continue;
            case '\r': out += "&#13;"; continue;  // a reader would turn a bare CR into LF
            case '\n':
            case '\t':
                if (attribute) {  // a reader would turn them into blanks
                    out += c == '\n' ? "&#10;" : "&#9;";
                    continue;
                }
                // In element text LF and tab survive reading, so they go to the plain append
                // below.
                break;
            default: break;
        }
        // With onlySpecial off the result is pure ASCII whatever the input.
        if (c >= 128 && !onlySpecial) {
            out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

constexpr const char* kCrLf = "\r\n";

}  // namespace

// ---- TQuorBaseSaxReader -----------------------------------------------------------------------

TQuorBaseSaxReader::TQuorBaseSaxReader(const std::string& filename) : fFileName(filename) {
    fSAXReader.SetHandler(this);
}

TQuorBaseSaxReader::TQuorBaseSaxReader(os::TStream* stream) : fStream(stream) { fSAXReader.SetHandler(this); }

TQuorBaseSaxReader::~TQuorBaseSaxReader() = default;

void TQuorBaseSaxReader::SetFilename(const std::string& Value) { fFileName = Value; }

// With neither source set, Parse reads nothing and returns normally. The stream is only forgotten,
// not freed.
void TQuorBaseSaxReader::ClearSource() {
    fFileName.clear();
    fStream = nullptr;
}

// A missing file keeps Read false with size and digest 0, which sets it apart from an existing
// empty file.
TQuorBaseSaxReader::TFileContent TQuorBaseSaxReader::ContentOf(bool exists, const std::string& bytes) {
    TFileContent c;
    c.Read = exists;
    if (exists) {
        c.Size = bytes.size();
        c.Digest = std::hash<std::string_view>{}(bytes);
    }
    return c;
}

// Two missing files match without a look at the bytes. The digest is a std::hash value, comparable
// only within one run of the program, so it must not be stored.
bool TQuorBaseSaxReader::TFileContent::Holds(bool exists, const std::string& bytes) const {
    if (Read != exists) return false;
    return !exists || (Size == bytes.size() && Digest == std::hash<std::string_view>{}(bytes));
}

void TQuorBaseSaxReader::Parse() {
    // Reset first, so that parsing only a stream, or a missing file, reports that no file was
    // read.
    fLastFileContent = {};
    if (fStream) {
        fStream->SetPosition(0);
        // A parse that failed halfway leaves texts of unclosed elements behind; they must not leak
        // into this one.
        fTextStack.clear();
        try {
            os::TStream& s = *fStream;
            fSAXReader.ParseWith([&s](char* buf, std::size_t n) { return ReadStream(s, buf, n); }, "");
        } catch (const platform::xml::SaxError&) {
            // The detail comes from the text that the FatalError event stored, not from the caught
            // exception. Other exception types, such as one thrown by a subclass's handler, pass
            // through unchanged.
            throw Exception("Cannot read xml stream: " + fFatalError);
        }
    }
    if (FileExists(fFileName)) {
        fTextStack.clear();
        // Read whole through the file layer (the name resolves as on Windows), sharing everything:
        // the files read here are replaced by rename, so a writer never needs to wait for us.
        std::string bytes;
        uint32_t code = 0;
        if (!ReadWholeFileNet(fFileName, bytes, code)) {
            fFatalError = os::SysErrorMessage(code);
            throw Exception("Cannot open file \"" + fFileName + "\": " + fFatalError);
        }
        // Recorded before parsing, so LastFileContent describes the bytes even when they prove
        // malformed.
        fLastFileContent = ContentOf(true, bytes);
        try {
            std::size_t at = 0;
            fSAXReader.ParseWith(
                [&](char* buf, std::size_t n) {
                    // Hands the bytes out in pieces: with 10 bytes held and n = 4, the calls
                    // return 4, 4, 2 and then 0, which ends the input.
                    const std::size_t take = std::min(n, bytes.size() - at);
                    std::copy_n(bytes.data() + at, take, buf);
                    at += take;
                    return take;
                },
                fFileName);
        } catch (const platform::xml::SaxError&) {
            throw Exception("Cannot open file \"" + fFileName + "\": " + fFatalError);
        }
    }
}

// Gives each open element its own text buffer. A subclass that overrides this and collects text
// must call it, or EndElement would pop the text of an outer element.
void TQuorBaseSaxReader::StartElement(const std::string&, const std::string&, const std::string&,
                                      const SaxAttributes&) {
    if (fDoTextOnEndElement) fTextStack.emplace_back();
}

void TQuorBaseSaxReader::EndElement(const std::string&, const std::string&, const std::string& qName) {
    if (!fDoTextOnEndElement || fTextStack.empty()) return;
    // Moved out and popped before the call, so the parent's text is on top again. Text on both
    // sides of a child is joined: "x", a child holding "y", then "z" gives "y" for the child and
    // later "xz" for the parent.
    std::string text = std::move(fTextStack.back());
    fTextStack.pop_back();
    EndElementWithText(qName, text);
}

void TQuorBaseSaxReader::Characters(const std::string& text) {
    if (!fDoTextOnEndElement || fTextStack.empty()) return;
    // XML parsers report line ends as a single LF; this style widens each LF to CR LF, so "a", LF,
    // "b" grows from three characters to four.
    if (fTextLineBreakStyle == TTextLineBreakStyle::tlbsCRLF) {
        for (char c : text) {
            if (c == '\n') fTextStack.back() += "\r\n";
            else fTextStack.back() += c;
        }
    } else {
        fTextStack.back() += text;
    }
}

void TQuorBaseSaxReader::FatalError(const SaxLocator* locator, const std::string& message, int) {
    fFatalError = message;
    if (locator) {
        fFatalError += "(line " + std::to_string(locator->line) + ", col " + std::to_string(locator->column) + ")";
    }
}

// Does nothing here, so the bare base class can serve as a pure well-formedness check, as in
// TryParseXmlFile.
void TQuorBaseSaxReader::EndElementWithText(const std::string&, const std::string&) {}

// A file that exists but cannot be read also gives false, because Parse raises for it just as for
// malformed content.
bool TryParseXmlFile(const std::string& filename, std::string& errorText) {
    errorText.clear();
    TQuorBaseSaxReader reader(filename);
    try {
        reader.Parse();
        return true;
    } catch (const std::exception& e) {
        errorText = e.what();
        return false;
    }
}

// ---- tAttributeReaderTools ----------------------------------------------------------------------

double tAttributeReaderTools::ReadDouble(const std::string& aValue) {
    if (aValue.empty()) return 0;
    return ValDouble(aValue);
}

// Any other text, such as "2" or an empty one, reads as false and raises nothing.
bool tAttributeReaderTools::ReadBoolean(const std::string& aValue) {
    return aValue == "1" || xmltext::SameTextAscii(aValue, "True");
}

// Text without both braces, the empty text included, gives the default GUID; only braced text
// reaches the parser that can raise.
TGUID tAttributeReaderTools::ReadGuid(const std::string& aValue) {
    if (aValue.size() >= 2 && aValue.front() == '{' && aValue.back() == '}') return TGUID::Parse(aValue);
    return TGUID{};
}

// Keeps the low eight bits without a range error: 256 reads as 0 and -1 as 255.
uint8_t tAttributeReaderTools::ReadByte(const std::string& aValue) {
    return static_cast<uint8_t>(ReadInteger(aValue) & 0xFF);
}

int32_t tAttributeReaderTools::ReadInteger(const std::string& aValue) { return ValInt(aValue); }

uint32_t tAttributeReaderTools::ReadUnsignedInteger(const std::string& aValue) { return ValLongWord(aValue); }

int32_t tAttributeReaderTools::ReadColor(const std::string& aValue) { return ReadInteger(aValue); }

// ---- TAttributeNameValuePair ----------------------------------------------------------------

TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, const std::string& aValue)
    : Name(aName), Value(aValue) {}
// Null becomes an empty value. Without this overload a string literal would pick the bool
// constructor, since the language prefers pointer to bool over a conversion to std::string.
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, const char* aValue)
    : Name(aName), Value(aValue ? aValue : "") {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, float aValue)
    : Name(aName), Value(xmltext::FixedTrimmed(aValue, 6)) {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, double aValue)
    : Name(aName), Value(xmltext::FixedTrimmed(aValue, 12)) {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, long double aValue)
    : Name(aName), Value(xmltext::FixedTrimmed(static_cast<double>(aValue), 12)) {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, int32_t aValue)
    : Name(aName), Value(std::to_string(aValue)) {}
// The byte is promoted to an integer, so 65 is written as "65" and not as the letter A.
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, uint8_t aValue)
    : Name(aName), Value(std::to_string(aValue)) {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, bool aValue)
    : Name(aName), Value(aValue ? "1" : "0") {}
TAttributeNameValuePair::TAttributeNameValuePair(const std::string& aName, const TGUID& aValue)
    : Name(aName), Value(aValue.ToString()) {}

void TAttributeNameValuePair::SetNameValue(const std::string& aName, const std::string& aValue) {
    Name = aName;
    Value = aValue;
}
void TAttributeNameValuePair::SetNameValue(const std::string& aName, int32_t aValue) {
    Name = aName;
    Value = std::to_string(aValue);
}
void TAttributeNameValuePair::SetNameValue(const std::string& aName, double aValue) {
    Name = aName;
    Value = xmltext::FixedTrimmed(aValue, 12);
}

int TAttributeNameValueList::Add(const TAttributeNameValuePair& aPair) {
    // Values are compared as exact text, so "0.00" or "False" is kept. A dropped pair returns 0,
    // which is also the index of the first stored pair.
    if (fIgnoreDefaultAttributeValues &&
        (aPair.Value.empty() || aPair.Value == "0.0" || aPair.Value == "0" || aPair.Value == "false")) {
        return 0;
    }
    fItems.push_back(aPair);
    return static_cast<int>(fItems.size()) - 1;
}

int TAttributeNameValueList::Add(const std::string& aName, const std::string& aValue) {
    return Add(TAttributeNameValuePair(aName, aValue));
}

// ---- TQuorEventWriter -----------------------------------------------------------------------

TQuorEventWriter::TQuorEventWriter()
    : fPendingElementRec(std::make_unique<tStartElementInfo>()), fNextElementRec(std::make_unique<tStartElementInfo>()) {}

// Flush appends to the buffer and may throw; an exception leaving a destructor would end the
// program, so it is swallowed.
TQuorEventWriter::~TQuorEventWriter() {
    try {
        Flush();
    } catch (...) {
        // the buffer goes with the object
    }
}

std::string TQuorEventWriter::Escape(const std::string& text) const {
    return EscapeText(text, fOnlySpecialCharsAsEntities, false);
}

void TQuorEventWriter::WriteDeclaration(const std::string& aVersion) { WriteDeclaration(aVersion, "", TStandalone::ignore); }

void TQuorEventWriter::WriteDeclaration(const std::string& aVersion, const std::string& aEncoding) {
    WriteDeclaration(aVersion, aEncoding, TStandalone::ignore);
}

void TQuorEventWriter::WriteDeclaration(const std::string& aVersion, const std::string& aEncoding, TStandalone aStandalone) {
    // XML allows a declaration only at the very start, so this call comes before the others. The
    // order version, encoding, standalone is fixed by XML too.
    fBuffer += "<?xml version=\"" + aVersion + "\"";
    if (!aEncoding.empty()) fBuffer += " encoding=\"" + aEncoding + "\"";
    if (aStandalone == TStandalone::yes) fBuffer += " standalone=\"yes\"";
    if (aStandalone == TStandalone::no) fBuffer += " standalone=\"no\"";
    fBuffer += "?>";
    fBuffer += kCrLf;
}

std::string TQuorEventWriter::Indentation(int32_t level) const {
    // Two blanks per level: level 3 with an initial level of 1 gives 8. A negative initial level
    // that outweighs the depth gives no indentation.
    int32_t n = 2 * (level + fInitialIndentLevel);
    return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string();
}

std::string TQuorEventWriter::Indentation() const { return Indentation(IndentationLevel()); }

// Writes the held start tag at most once; the flag turns later calls into no-ops. Indentation and
// line break are those recorded when the element was started, so changing the settings afterwards
// does not affect a held tag.
void TQuorEventWriter::CompletePending(bool asEmpty) {
    tStartElementInfo& p = *fPendingElementRec;
    if (p.StartElementWritten) return;
    if (p.StartElementUseIndent) fBuffer += Indentation(p.StartElementInitialIndentLevel);
    fBuffer += "<" + p.StartElementBuffer + (asEmpty ? "/>" : ">");
    if (p.StartElementUseLineBreak) fBuffer += kCrLf;
    p.StartElementWritten = true;
}

void TQuorEventWriter::WriteStartElement(const std::string& sName) {
    // Checked first, so an invalid name throws before the writer's state changes.
    CheckName(sName, "element");
    fNextElementRec->StartElementBuffer = sName;
    // Taken before the push below: the first element gets level 0, and its end tag, written after
    // the pop, lines up with it.
    fNextElementRec->StartElementInitialIndentLevel = IndentationLevel();
    fNextElementRec->StartElementUseIndent = fUseIndent;
    fNextElementRec->StartElementUseLineBreak = fUseLineBreak;
    // The previous tag now proves to have content, and it must reach the buffer before its record
    // is overwritten.
    CompletePending(false);
    fPendingElementRec->Assign(*fNextElementRec);
    fPendingElementRec->StartElementWritten = false;
    fElementStack.push(sName);
}

void TQuorEventWriter::WriteStartElement(const std::string& sName, const TAttributeNameValueList& attributes) {
    WriteStartElement(sName);
    for (const auto& pair : attributes) AddAttributeToCurrentElement(pair);
}

// Extends the held tag, so it belongs directly after WriteStartElement, before text, a child or a
// call to Buffer completes that tag. A pair without a name is ignored.
void TQuorEventWriter::AddAttributeToCurrentElement(const TAttributeNameValuePair& aPair) {
    if (aPair.Name.empty()) return;
    CheckName(aPair.Name, "attribute");
    std::string& b = fPendingElementRec->StartElementBuffer;
    if (b.empty() || b.back() != ' ') b += ' ';
    b += aPair.Name + "=\"" + EscapeText(aPair.Value, fOnlySpecialCharsAsEntities, true) + "\"";
}

void TQuorEventWriter::WriteText(const std::string& text) {
    // Escaped before the held tag is completed, so a failure here leaves the buffer as it was.
    std::string escaped = Escape(text);
    CompletePending(false);
    fBuffer += escaped;
}

void TQuorEventWriter::WriteCData(const std::string& raw) {
    // References are not recognised inside CDATA, so "<" and "&" stay as they are and only
    // characters XML cannot hold are escaped.
    const std::string text = platform::xml::EscapeXmlChars(raw);
    // "]]>" would end the section early: split it across two sections.
    std::string body;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "]]>") == 0) {
            // Leaves "]]" in the first section and starts the next with ">": "a]]>b" becomes
            // sections holding "a]]" and ">b", which read back as one text.
            body += "]]]]><![CDATA[>";
            i += 3;
        } else {
            body += text[i++];
        }
    }
    CompletePending(false);
    // Indentation and line break stand outside the section, so a reader sees them as blank text of
    // the surrounding element.
    if (fUseIndent) fBuffer += Indentation();
    fBuffer += "<![CDATA[" + body + "]]>";
    if (fUseLineBreak) fBuffer += kCrLf;
}

void TQuorEventWriter::WriteEndElement(bool doLineBreak) {
    if (fElementStack.empty()) throw Exception("TQuorEventWriter.WriteEndElement: Stack is empty");
    // Copied, because pop destroys the string that top refers to. The pop also lowers the
    // indentation level for the end tag.
    std::string name = fElementStack.top();
    fElementStack.pop();
    // A tag still held means that nothing was written inside the element, so it closes itself and
    // needs no end tag.
    if (!fPendingElementRec->StartElementWritten) {
        CompletePending(true);
        return;
    }
    if (fUseIndent) fBuffer += Indentation();
    fBuffer += "</" + name + ">";
    if (doLineBreak || fUseLineBreak) fBuffer += kCrLf;
}

void TQuorEventWriter::WriteEmptyElement(const std::string& sName) {
    WriteStartElement(sName);
    WriteEndElement(false);
}

void TQuorEventWriter::WriteEmptyElement(const std::string& sName, const TAttributeNameValuePair& aPair) {
    WriteStartElement(sName);
    AddAttributeToCurrentElement(aPair);
    WriteEndElement(false);
}

void TQuorEventWriter::WriteEmptyElement(const std::string& sName, const TAttributeNameValueList& attributes) {
    WriteStartElement(sName, attributes);
    WriteEndElement(false);
}

void TQuorEventWriter::WriteTextElement(const std::string& sName, double aDouble) {
    WriteTextElement(sName, xmltext::FixedTrimmed(aDouble, fDoubleAccuracy));
}

void TQuorEventWriter::WriteTextElement(const std::string& sName, uint8_t aByte) {
    WriteTextElement(sName, std::to_string(aByte));
}

void TQuorEventWriter::WriteTextElement(const std::string& sName, bool aBool) {
    WriteTextElement(sName, std::string(aBool ? "1" : "0"));
}

void TQuorEventWriter::WriteTextElement(const std::string& sName, const std::string& aText) {
    WriteTextElement(sName, aText, TAttributeNameValueList());
}

void TQuorEventWriter::WriteTextElement(const std::string& sName, const std::string& aText,
                                        const TAttributeNameValueList& attributes) {
    CompletePending(false);
    // An empty text yields a self-closing element that still carries its attributes.
    if (aText.empty()) {
        WriteEmptyElement(sName, attributes);
        return;
    }
    std::string escaped = Escape(aText);
    bool lineBreak = fUseLineBreak, indent = fUseIndent;
    // Off while the start tag is recorded, since a line break behind the open tag would become
    // part of the text; restored before the end tag, which may be followed by one.
    fUseLineBreak = false;
    WriteStartElement(sName, attributes);
    fUseLineBreak = lineBreak;
    CompletePending(false);
    fBuffer += escaped;
    // Blanks before the end tag would also join the text. With both settings on, the element takes
    // one line: indentation, start tag, text, end tag, line break.
    fUseIndent = false;
    WriteEndElement(false);
    fUseIndent = indent;
}

// Closes the open elements from the innermost outwards. The text stays in the buffer; nothing is
// sent elsewhere.
void TQuorEventWriter::Flush() {
    while (!fElementStack.empty()) WriteEndElement(false);
}

void TQuorEventWriter::Clear() {
    while (!fElementStack.empty()) fElementStack.pop();
    fBuffer.clear();
}

// Once read here, a held element can neither take attributes nor close itself. Elements still open
// lack their end tags, so call Flush first for a complete document. The reference is to the live
// buffer, which later writes change.
const std::string& TQuorEventWriter::Buffer() {
    CompletePending(false);
    return fBuffer;
}

}  // namespace quor
