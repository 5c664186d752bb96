#pragma once
// Forward-only XML: the SAX reader base with its text collection, the well-formedness test, and
// the streaming writer with its attribute pairs.

#include <cstdint>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "base/System.h"
#include "platform/os/Streams.h"
#include "platform/xml/XmlSax.h"

namespace quor {

using platform::xml::SaxAttributes;
using platform::xml::SaxLocator;

enum class TTextLineBreakStyle { tlbsLF, tlbsCRLF };

// Base of the framework's SAX readers. Subclasses override the element events; the base records
// the parser's fatal error with its position and, when asked, collects the text of each element.
// Not reference counted: whoever creates a reader frees it.
class TQuorBaseSaxReader : public platform::xml::SaxHandler {
public:
    explicit TQuorBaseSaxReader(const std::string& filename);
    explicit TQuorBaseSaxReader(os::TStream* stream);  // not owned
    ~TQuorBaseSaxReader() override;
    TQuorBaseSaxReader(const TQuorBaseSaxReader&) = delete;
    TQuorBaseSaxReader& operator=(const TQuorBaseSaxReader&) = delete;

    // Parses the stream (from its start), then the file when it exists. Failures raise Exception
    // with "Cannot read xml stream: " or "Cannot open file "<name>": " and the parser's error.
    void Parse();
    const std::string& ParserErrors() const { return fFatalError; }
    void ClearSource();
    // What the last parse read of the file: whether it read one, its size and a digest of its
    // bytes, so that a writer can tell whether the file still holds what was parsed.
    struct TFileContent {
        bool Read = false;
        uint64_t Size = 0;
        size_t Digest = 0;
        bool Holds(bool exists, const std::string& bytes) const;
    };
    static TFileContent ContentOf(bool exists, const std::string& bytes);
    const TFileContent& LastFileContent() const { return fLastFileContent; }
    void SetLastFileContent(const TFileContent& c) { fLastFileContent = c; }
    virtual void SetFilename(const std::string& Value);

    // Handler events (base behaviour as documented on each).
    void StartElement(const std::string& uri, const std::string& localName, const std::string& qName,
                      const SaxAttributes& attributes) override;
    void EndElement(const std::string& uri, const std::string& localName, const std::string& qName) override;
    void Characters(const std::string& text) override;
    void FatalError(const SaxLocator* locator, const std::string& message, int code) override;

protected:
    // Called at the end of each element with the text directly inside it (text collection on).
    virtual void EndElementWithText(const std::string& qName, const std::string& text);

    platform::xml::SaxReader fSAXReader;
    std::string fFileName;
    os::TStream* fStream = nullptr;
    std::string fFatalError;
    bool fDoTextOnEndElement = false;
    TFileContent fLastFileContent;
    TTextLineBreakStyle fTextLineBreakStyle = TTextLineBreakStyle::tlbsLF;

private:
    std::vector<std::string> fTextStack;
};

// True when the file is well-formed XML (or does not exist); else false with the message.
bool TryParseXmlFile(const std::string& filename, std::string& errorText);

// Converts attribute texts read by SAX readers.
class tAttributeReaderTools {
public:
    static double ReadDouble(const std::string& aValue);
    static bool ReadBoolean(const std::string& aValue);
    static TGUID ReadGuid(const std::string& aValue);  // raises on a malformed braced text
    static uint8_t ReadByte(const std::string& aValue);
    static int32_t ReadInteger(const std::string& aValue);
    static uint32_t ReadUnsignedInteger(const std::string& aValue);
    static int32_t ReadColor(const std::string& aValue);
};

// ---- Streaming writer ----------------------------------------------------------------------

struct TAttributeNameValuePair {
    std::string Name;
    std::string Value;

    TAttributeNameValuePair() = default;
    TAttributeNameValuePair(const std::string& aName, const std::string& aValue);
    TAttributeNameValuePair(const std::string& aName, const char* aValue);
    TAttributeNameValuePair(const std::string& aName, float aValue);        // 6 decimals
    TAttributeNameValuePair(const std::string& aName, double aValue);       // 12 decimals (also date-times)
    TAttributeNameValuePair(const std::string& aName, long double aValue);  // 12 decimals
    TAttributeNameValuePair(const std::string& aName, int32_t aValue);
    TAttributeNameValuePair(const std::string& aName, uint8_t aValue);
    TAttributeNameValuePair(const std::string& aName, bool aValue);         // "1" / "0"
    TAttributeNameValuePair(const std::string& aName, const TGUID& aValue); // braced, upper case

    void SetNameValue(const std::string& aName, const std::string& aValue);
    void SetNameValue(const std::string& aName, int32_t aValue);
    void SetNameValue(const std::string& aName, double aValue);
};

class TAttributeNameValueList {
public:
    // Appends the pair and returns its index; with IgnoreDefaultAttributeValues a value that is
    // empty, "0.0", "0" or "false" is dropped and 0 returned.
    int Add(const TAttributeNameValuePair& aPair);
    int Add(const std::string& aName, const std::string& aValue);

    bool IgnoreDefaultAttributeValues() const { return fIgnoreDefaultAttributeValues; }
    void SetIgnoreDefaultAttributeValues(bool v) { fIgnoreDefaultAttributeValues = v; }
    int Count() const { return static_cast<int>(fItems.size()); }
    const TAttributeNameValuePair& operator[](int i) const { return fItems.at(static_cast<std::size_t>(i)); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    std::vector<TAttributeNameValuePair> fItems;
    bool fIgnoreDefaultAttributeValues = false;
};

enum class TStandalone { ignore, yes, no };

class TQuorEventWriterBase {
public:
    virtual ~TQuorEventWriterBase() = default;
    virtual void WriteStartElement(const std::string& sName) = 0;
    virtual void WriteStartElement(const std::string& sName, const TAttributeNameValueList& attributes) = 0;
    virtual void WriteText(const std::string& text) = 0;
    virtual void WriteCData(const std::string& text) = 0;
    virtual void WriteEmptyElement(const std::string& sName) = 0;
    virtual void WriteEmptyElement(const std::string& sName, const TAttributeNameValuePair& aPair) = 0;
    virtual void WriteEmptyElement(const std::string& sName, const TAttributeNameValueList& attributes) = 0;
    virtual void WriteEndElement(bool doLineBreak) = 0;
    virtual void WriteTextElement(const std::string& sName, double aDouble) = 0;
    virtual void WriteTextElement(const std::string& sName, uint8_t aByte) = 0;
    virtual void WriteTextElement(const std::string& sName, bool aBool) = 0;
    virtual void WriteTextElement(const std::string& sName, const std::string& aText) = 0;
    virtual void WriteTextElement(const std::string& sName, const std::string& aText,
                                  const TAttributeNameValueList& attributes) = 0;
};

// Appends XML text to a buffer event by event. A start tag waits until the next event shows
// whether the element has content, so empty elements come out self-closing. The output is always
// well-formed: names are checked, "]]>" inside CDATA is split and characters that XML 1.0 cannot
// hold are written in the escaped form of platform/xml/XmlChars.h, which the readers undo.
class TQuorEventWriter : public TQuorEventWriterBase {
public:
    class tStartElementInfo {
    public:
        bool StartElementWritten = true;
        std::string StartElementBuffer;
        bool StartElementUseIndent = false;
        int32_t StartElementInitialIndentLevel = 0;
        bool StartElementUseLineBreak = false;
        void Assign(const tStartElementInfo& anInfo) { *this = anInfo; }
    };

    TQuorEventWriter();
    ~TQuorEventWriter() override;

    void WriteDeclaration(const std::string& aVersion);
    void WriteDeclaration(const std::string& aVersion, const std::string& aEncoding);
    void WriteDeclaration(const std::string& aVersion, const std::string& aEncoding, TStandalone aStandalone);

    void WriteStartElement(const std::string& sName) override;
    void WriteStartElement(const std::string& sName, const TAttributeNameValueList& attributes) override;
    void WriteText(const std::string& text) override;
    void WriteCData(const std::string& text) override;
    void WriteEmptyElement(const std::string& sName) override;
    void WriteEmptyElement(const std::string& sName, const TAttributeNameValuePair& aPair) override;
    void WriteEmptyElement(const std::string& sName, const TAttributeNameValueList& attributes) override;
    void WriteEndElement(bool doLineBreak = false) override;
    void WriteTextElement(const std::string& sName, double aDouble) override;
    void WriteTextElement(const std::string& sName, uint8_t aByte) override;
    void WriteTextElement(const std::string& sName, bool aBool) override;
    void WriteTextElement(const std::string& sName, const std::string& aText) override;
    void WriteTextElement(const std::string& sName, const std::string& aText,
                          const TAttributeNameValueList& attributes) override;
    void WriteTextElement(const std::string& sName, const char* aText) { WriteTextElement(sName, std::string(aText)); }

    void AddAttributeToCurrentElement(const TAttributeNameValuePair& aPair);
    std::string Indentation(int32_t level) const;
    std::string Indentation() const;
    int32_t IndentationLevel() const { return static_cast<int32_t>(fElementStack.size()); }
    void Flush();
    void Clear();
    void ClearBuffer() { fBuffer.clear(); }

    bool UseIndent() const { return fUseIndent; }
    void SetUseIndent(bool v) { fUseIndent = v; }
    bool UseLineBreak() const { return fUseLineBreak; }
    void SetUseLineBreak(bool v) { fUseLineBreak = v; }
    bool OnlySpecialCharsAsEntities() const { return fOnlySpecialCharsAsEntities; }
    void SetOnlySpecialCharsAsEntities(bool v) { fOnlySpecialCharsAsEntities = v; }
    int32_t InitialIndentLevel() const { return fInitialIndentLevel; }
    void SetInitialIndentLevel(int32_t v) { fInitialIndentLevel = v; }
    int32_t DoubleAccuracy() const { return fDoubleAccuracy; }
    void SetDoubleAccuracy(int32_t v) { fDoubleAccuracy = v; }
    // Completes a pending start tag as an open tag, then returns the text written so far.
    const std::string& Buffer();
    void SetBuffer(const std::string& v) { fBuffer = v; }

    // The escaping of text and attribute values under the current setting.
    std::string Escape(const std::string& text) const;

private:
    void CompletePending(bool asEmpty);

    std::string fBuffer;
    std::stack<std::string> fElementStack;
    bool fUseIndent = false;
    bool fUseLineBreak = false;
    bool fOnlySpecialCharsAsEntities = false;
    int32_t fInitialIndentLevel = 0;
    std::unique_ptr<tStartElementInfo> fPendingElementRec;
    std::unique_ptr<tStartElementInfo> fNextElementRec;
    int32_t fDoubleAccuracy = 6;
};

}  // namespace quor
