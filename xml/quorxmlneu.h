#pragma once
// The framework's XML document wrapper, its node registry, the node wrapper with typed
// attributes, and the reference-counted node list.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/Conversions.h"
#include "base/Exception.h"
#include "base/System.h"
#include "platform/os/Streams.h"
#include "platform/xml/XmlDom.h"

namespace quor {

class TQuorXMLNode;
class TQuorXMLDocument;

using IXMLDocument = std::shared_ptr<platform::xml::Document>;
using IXMLNode = platform::xml::Node;
using TNodeType = platform::xml::NodeType;

// A tagged value for untyped attribute access; null reads as an empty text or zero.
using OleVariant = std::variant<std::monostate, std::string, int64_t, double, bool>;
std::string VarToStr(const OleVariant& v);

class EXmlIOError : public Exception {
public:
    using Exception::Exception;
};

class EAttributeNotFound : public Exception {
public:
    explicit EAttributeNotFound(const std::string& aAttributeName);
    const std::string& attributeName() const { return fAttributeName; }

private:
    std::string fAttributeName;
};

// A shared, ordered list of node wrappers. Copies share the list; it never owns the wrappers.
class TQuorXMLNodeList {
public:
    TQuorXMLNodeList();

    int Count() const { return static_cast<int>(fList->size()); }
    void SetCount(int n) { fList->resize(static_cast<std::size_t>(n), nullptr); }
    TQuorXMLNode* Items(int i) const { return fList->at(static_cast<std::size_t>(i)); }
    void SetItems(int i, TQuorXMLNode* n) { fList->at(static_cast<std::size_t>(i)) = n; }
    TQuorXMLNode* operator[](int i) const { return Items(i); }
    int Add(TQuorXMLNode* n);
    void Delete(int i);
    void Insert(int i, TQuorXMLNode* n);
    int Remove(TQuorXMLNode* n);  // index it had, or -1
    void Sort(const std::function<bool(TQuorXMLNode*, TQuorXMLNode*)>& less);
    int IndexOf(TQuorXMLNode* n) const;

    std::vector<TQuorXMLNode*>::const_iterator begin() const { return fList->begin(); }
    std::vector<TQuorXMLNode*>::const_iterator end() const { return fList->end(); }
    bool SameList(const TQuorXMLNodeList& o) const { return fList == o.fList; }

private:
    std::shared_ptr<std::vector<TQuorXMLNode*>> fList;
};

// Hands out exactly one wrapper per DOM node and owns them all.
class TQuorXMLDocument {
public:
    explicit TQuorXMLDocument(IXMLDocument aXMLDocument);
    ~TQuorXMLDocument();
    TQuorXMLDocument(const TQuorXMLDocument&) = delete;
    TQuorXMLDocument& operator=(const TQuorXMLDocument&) = delete;

    // Null for a null node; the registered wrapper; else a new one when forceRegister.
    TQuorXMLNode* GetNode(IXMLNode aNode, bool forceRegister);
    TQuorXMLNode* DocumentNode();
    void SetDocumentNode(TQuorXMLNode* aNode);
    const IXMLDocument& XMLDocument() const { return FXMLDocument; }
    bool MimeCoding() const { return fMimeCoding; }
    void SetMimeCoding(bool v) { fMimeCoding = v; }

    void Register(TQuorXMLNode* aNode);
    void Unregister(IXMLNode aNode);
    std::size_t RegisteredCount() const { return FNodes.size(); }

private:
    IXMLDocument FXMLDocument;
    std::unordered_map<void*, TQuorXMLNode*> FNodes;
    bool fMimeCoding = false;
};

// The framework's handle on one DOM node. Owned by its registry; element and attribute names are
// compared without regard to the case of A to Z.
class TQuorXMLNode {
public:
    // A new detached element in the owner's document; owned by the owner.
    static TQuorXMLNode* Create(const std::string& TagName, TQuorXMLDocument* owner);
    static TQuorXMLNode* RegisterWithXMLNode(IXMLNode aNode, TQuorXMLDocument* owner);

    // A plain destroy: drops the cache and unregisters; the DOM node stays where it is.
    ~TQuorXMLNode();
    TQuorXMLNode(const TQuorXMLNode&) = delete;
    TQuorXMLNode& operator=(const TQuorXMLNode&) = delete;

    // Navigation and structure.
    TQuorXMLNode* GetElementByTagName(const std::string& aTagName);
    TQuorXMLNode* GetElementByTagNameorCreate(const std::string& aTagName, const std::string& aNamespaceURI = "");
    TQuorXMLNodeList GetElements(const std::string& aTagName);
    TQuorXMLNodeList GetElements(const std::vector<std::string>& aTagNames);
    TQuorXMLNodeList Children();
    int ChildCount() const;
    TQuorXMLNode* GetChild(int index);
    bool HasChildren() const;
    TQuorXMLNode* GetFirstChild();
    TQuorXMLNode* GetParent();
    TQuorXMLNode* NextSibling();
    TQuorXMLNode* PreviousSibling();
    TQuorXMLNode* NextSibling(TNodeType aNodeType);
    TQuorXMLNode* PreviousSibling(TNodeType aNodeType);
    TQuorXMLNode* AppendChild(TQuorXMLNode* aQuorXMLNode);
    TQuorXMLNode* AppendChild(const std::string& TagName, const std::string& aNamespaceURI, int Index = -1);
    TQuorXMLNode* AddChild(const std::string& TagName, int Index = -1);
    TQuorXMLNode* InsertChild(TQuorXMLNode* aQuorXMLNode, int anIndex);
    TQuorXMLNode* CloneNode(bool Deep);
    void RemoveChild(TQuorXMLNode* aQuorXMLNode);
    void RemoveChildren();
    // Destroys this wrapper and every descendant wrapper; with finalRemove the DOM node leaves its
    // parent too. The wrapper must not be used afterwards.
    void Remove(bool finalRemove);
    bool HasAttribute(const std::string& attrName = "") const;
    TQuorXMLNode* GetFirstAttribute();
    void RemoveAttribute(const std::string& attrName);
    bool HasText() const;
    bool HasValidXMLNodeSet() const { return static_cast<bool>(FXMLNode); }

    // Properties.
    std::string TagName() const;
    void SetTagName(const std::string& aName);
    std::string Text() const;
    void SetText(const std::string& aText);
    OleVariant NodeValue() const;
    void SetNodeValue(const OleVariant& aValue);
    TNodeType NodeType() const { return FXMLNode.Type(); }
    IXMLNode XMLNode() const { return FXMLNode; }
    void SetXMLNode(IXMLNode aNode);
    TQuorXMLDocument* Document() const { return FOwner; }
    void* Data() const { return FData; }
    void SetData(void* p) { FData = p; }

    // Untyped attributes.
    OleVariant GetAttribute(const std::string& attrName) const;
    bool GetAttribute(const std::string& attrName, std::string& aValue) const;
    bool GetAttributeExact(const std::string& attrName, std::string& aValue) const;  // exact name only
    bool GetAttribute(const std::string& attrName, int32_t& aValue) const;  // exact name; raises EConvertError
    bool GetAttribute(const std::string& attrName, bool& aValue) const;
    bool GetAttribute(const std::string& attrName, TGUID& aValue) const;
    void SetAttribute(const std::string& attrName, const OleVariant& aValue);

    // Typed families: Get (zero when unreadable), Throwing, Get with out value, Def, Set.
    int32_t GetIntAttribute(const std::string& attrName) const;
    int32_t GetIntAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetIntAttribute(const std::string& attrName, int32_t& aValue) const;
    int32_t GetIntAttributeDef(const std::string& attrName, int32_t aDefault) const;
    void SetIntAttribute(const std::string& attrName, int32_t aValue);

    int16_t GetInt16Attribute(const std::string& attrName) const;
    int16_t GetInt16AttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetInt16Attribute(const std::string& attrName, int16_t& aValue) const;
    int16_t GetInt16AttributeDef(const std::string& attrName, int16_t aDefault) const;
    void SetInt16Attribute(const std::string& attrName, int16_t aValue);

    uint8_t GetByteAttribute(const std::string& attrName) const;
    uint8_t GetByteAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetByteAttribute(const std::string& attrName, uint8_t& aValue) const;
    uint8_t GetByteAttributeDef(const std::string& attrName, uint8_t aDefault) const;
    void SetByteAttribute(const std::string& attrName, uint8_t aValue);

    bool GetInt64Attribute(const std::string& attrName, int64_t& aValue) const;
    void SetInt64Attribute(const std::string& attrName, int64_t aValue);

    bool GetBoolAttribute(const std::string& attrName) const;
    bool GetBoolAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetBoolAttribute(const std::string& attrName, bool& aValue) const;
    bool GetBoolAttributeDef(const std::string& attrName, bool aDefault) const;
    void SetBoolAttribute(const std::string& attrName, bool aValue);

    float GetSingAttribute(const std::string& attrName) const;
    float GetSingAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetSingAttribute(const std::string& attrName, float& aValue) const;
    float GetSingAttributeDef(const std::string& attrName, float aDefault) const;
    void SetSingAttribute(const std::string& attrName, float aValue);
    void SetSingAttribute(const std::string& attrName, float aValue, int aDigits);

    double GetDoubAttribute(const std::string& attrName) const;
    double GetDoubAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetDoubAttribute(const std::string& attrName, double& aValue) const;
    double GetDoubAttributeDef(const std::string& attrName, double aDefault) const;
    void SetDoubAttribute(const std::string& attrName, double aValue);
    void SetDoubAttribute(const std::string& attrName, double aValue, int ADigits);

    TDateTime GetDateAttribute(const std::string& attrName) const;
    TDateTime GetDateAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetDateAttribute(const std::string& attrName, TDateTime& aValue) const;
    TDateTime GetDateAttributeDef(const std::string& attrName, TDateTime aDefault) const;
    void SetDateAttribute(const std::string& attrName, TDateTime aValue);  // ERangeError outside 32 bits

    TDateTime GetDateTimeAttribute(const std::string& attrName) const;
    TDateTime GetDateTimeAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetDateTimeAttribute(const std::string& attrName, TDateTime& aValue) const;
    TDateTime GetDateTimeAttributeDef(const std::string& attrName, TDateTime aDefault) const;
    void SetDateTimeAttribute(const std::string& attrName, TDateTime aValue);

    TDateTime GetDateTimeAttributeFixedFormat(const std::string& attrName) const;
    bool GetDateTimeAttributeFixedFormat(const std::string& attrName, TDateTime& aValue) const;
    TDateTime GetDateTimeAttributeFixedFormatThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    void SetDateTimeAttributeFixedFormat(const std::string& attrName, TDateTime aValue);

    // Braced upper-case form; a malformed non-empty text raises EConvertError.
    TGUID GetGUIDAttribute(const std::string& attrName) const;
    TGUID GetGUIDAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetGUIDAttribute(const std::string& attrName, TGUID& aValue) const;
    void SetGUIDAttribute(const std::string& attrName, const TGUID& aValue);

    std::string GetTextAttribute(const std::string& attrName) const;
    std::string GetTextAttributeThrowing(const std::string& attrName, bool throwIfAttributeNotFound) const;
    bool GetTextAttribute(const std::string& attrName, std::string& aValue) const;
    std::string GetTextAttributeDef(const std::string& attrName, const std::string& aDefault) const;
    void SetTextAttribute(const std::string& attrName, const std::string& aValue);

    // Base64 (MIME lines) of the text's bytes in the ANSI code page.
    std::string GetMimeTextAttribute(const std::string& attrName) const;
    void SetMimeTextAttribute(const std::string& attrName, const std::string& aValue);
    // Single-byte strings: attrName gets the OEM-decoded text, attrName + "_MIME" the exact bytes.
    void SetAndEncodeMimeAttribute(const std::string& attrName, const std::string& aValue);
    std::string GetDecodedMimeAttribute(const std::string& attrName) const;
    // A price that may carry a currency designation ("12,50 EUR", "€ 12,50").
    bool GetkfmSingAttribute(const std::string& name, const std::string& waehr, float& value) const;

    // The dollar escape used while the registry's MimeCoding is on.
    static std::string DollarEncode(const std::string& s);
    static std::string DollarDecode(const std::string& s);

private:
    friend class TQuorXMLDocument;
    TQuorXMLNode(IXMLNode aNode, TQuorXMLDocument* owner);

    // Attribute lookup: exact name first, then without regard to case.
    bool FindAttribute(const std::string& attrName, std::string& aValue) const;
    IXMLNode FindAttributeNode(const std::string& attrName) const;
    TQuorXMLNode* Wrap(IXMLNode n);
    void DropCache();
    void DestroyDescendantWrappers(IXMLNode n);
    void CacheAdd(TQuorXMLNode* child, int index);

    IXMLNode FXMLNode;
    IXMLNode FHostNode;
    TQuorXMLDocument* FOwner = nullptr;
    std::unique_ptr<TQuorXMLNodeList> FChildren;
    void* FData = nullptr;
};

// The document wrapper: new documents, network-tolerant load and save, one repair attempt on a
// file that does not parse, and the node registry.
using TOnXmlLoadError = std::function<bool(std::vector<std::string>& xmlText)>;

class TQuorXMLNeu {
public:
    TQuorXMLNeu(const std::string& aFileName, const std::string& aRootName, const std::string& aEncoding,
                TOnXmlLoadError aOnXmlLoadError);
    TQuorXMLNeu(const std::string& aFileName, const std::string& aRootName, bool aTrySilentLoad);
    TQuorXMLNeu(os::TStream& aStream, const std::string& aEncoding);
    static std::unique_ptr<TQuorXMLNeu> CreateNew(const std::string& aFileName, const std::string& aRootName,
                                                  const std::string& aEncoding, bool aDoPrettyPrint);
    static std::unique_ptr<TQuorXMLNeu> CreateNewDTD(const std::string& aFileName, const std::string& aRootName,
                                                     const std::string& aEncoding);
    virtual ~TQuorXMLNeu();
    TQuorXMLNeu(const TQuorXMLNeu&) = delete;
    TQuorXMLNeu& operator=(const TQuorXMLNeu&) = delete;

    bool LoadFromFile(const std::string& aFileName, bool silent);
    // Loads bytes already read from aFileName, as LoadFromFile does with what it reads.
    bool LoadFromFileBytes(const std::string& aFileName, const std::string& bytes, bool silent);
    bool LoadFromStream(os::TStream& aStream, bool silent);
    bool LoadXMLData(const std::string& aXML, bool ASilent);
    bool SaveToFile(const std::string& aFileName, bool silent, bool formatXml);
    void SaveToStream(os::TStream& aStream);

    virtual void assign(TQuorXMLNeu& sourceXML);
    virtual std::unique_ptr<TQuorXMLNeu> clone();

    // Repair handler that drops the first line holding "<!DOCTYPE".
    static bool XMLHandleDTDError(std::vector<std::string>& xmlText);

    TQuorXMLDocument* Document() const { return fQuorDocument.get(); }
    TQuorXMLNode* DocumentNode() const;
    void SetDocumentNode(TQuorXMLNode* aNode);
    const IXMLDocument& XMLDocument() const { return FXMLDocument; }
    bool DoPrettyPrint() const { return fDoPrettyPrint; }
    void SetDoPrettyPrint(bool v) { fDoPrettyPrint = v; }
    std::string Encoding() const;
    void SetEncoding(const std::string& v);
    bool MimeCoding() const;
    void SetMimeCoding(bool v);
    const std::string& FileName() const { return fFileName; }
    bool Active() const { return FXMLDocument && fActive; }
    void SetActive(bool v) { fActive = v; }
    bool FileParsed() const { return fFileParsed; }
    bool SaveToFileWithTmpAndBackup() const { return fSaveToFileWithTmpAndBackup; }
    void SetSaveToFileWithTmpAndBackup(bool v) { fSaveToFileWithTmpAndBackup = v; }
    std::vector<std::string> XMLText() const;
    void SetXMLText(const std::vector<std::string>& lines);
    const TOnXmlLoadError& OnXmlLoadError() const { return fOnXmlLoadError; }
    void SetOnXmlLoadError(TOnXmlLoadError v) { fOnXmlLoadError = std::move(v); }

    // The document's text as SaveToFile writes it.
    std::string SerializedBytes(bool format) const;
private:
    TQuorXMLNeu() = default;
    void NewDocument(const std::string& aRootName, const std::string& aEncoding);
    void PrepareDocument(const std::string& aEncoding);
    void RecreateRegistry();
    bool EntityFixUp(std::vector<std::string>& lines);

    IXMLDocument FXMLDocument;
    std::unique_ptr<TQuorXMLDocument> fQuorDocument;
    std::string fFileName;
    bool fFileParsed = false;
    TOnXmlLoadError fOnXmlLoadError;
    bool fDoPrettyPrint = true;
    bool fSaveToFileWithTmpAndBackup = false;
    bool fActive = false;
};

}  // namespace quor
