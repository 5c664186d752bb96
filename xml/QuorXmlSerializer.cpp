/*
 * Turns C++ objects into XML nodes and back by walking descriptor tables, without knowing the
 * classes themselves. Writing starts at WriteObject, which hands class members to WriteProperty;
 * that writes simple values itself and passes arrays, records, lists, exports and streams on,
 * while fields inside records take the separate WriteField path. Reading starts at ReadProperties
 * and goes through ReadProperty, with ReadValue turning one attribute or element into a
 * TSerialValue. An empty TSerialValue means "nothing here": the writers of single values skip it,
 * and the readers then leave the member as it was. No state is kept between calls, so nested types
 * simply recurse.
 */
#include "xml/QuorXmlSerializer.h"

#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

// An empty string counts as empty just like a missing value, so it is not written as a property or
// field, and reading one does not overwrite the member. Zero, false and 0.0 are real values and
// pass.
bool IsEmptyValue(const TSerialValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    if (auto s = std::get_if<std::string>(&v)) return s->empty();
    return false;
}

// Folds a Boolean into 0 or 1 so that Boolean, enumeration and set code can share one integer
// path. A value of another type, including an empty one, gives 0 instead of throwing.
int64_t Ordinal(const TSerialValue& v) {
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return 0;
}

// Simple kinds fit into one text and are handled through Get and Set. The others need a child
// element of their own, so WriteProperty and WriteField send them to a second switch.
bool IsSimple(TMemberKind k) {
    switch (k) {
        case TMemberKind::Integer: case TMemberKind::Int64: case TMemberKind::Char: case TMemberKind::Enumeration:
        case TMemberKind::Boolean: case TMemberKind::Float: case TMemberKind::Double: case TMemberKind::DateTime:
        case TMemberKind::String: case TMemberKind::Set:
            return true;
        default:
            return false;
    }
}

// DateTime belongs here because its value travels as a double in TSerialValue.
bool IsFloat(TMemberKind k) {
    return k == TMemberKind::Float || k == TMemberKind::Double || k == TMemberKind::DateTime;
}

// The set's text form: "[a,b]".
int64_t ParseSet(const std::string& text, const std::vector<std::string>& names) {
    // The brackets are optional and are stripped one at a time. With the names a, b, c the text
    // "[a, c]" becomes "a, c", sets bits 0 and 2 and gives the mask 5.
    std::string t = TrimSpaces(text);
    if (!t.empty() && t.front() == '[') t.erase(0, 1);
    if (!t.empty() && t.back() == ']') t.pop_back();
    int64_t mask = 0;
    std::size_t start = 0;
    // The test is <= so that an empty text still makes one pass, which finds an empty item and
    // sets no bit. After the last item start becomes size + 1, which ends the loop.
    while (start <= t.size()) {
        std::size_t end = t.find(',', start);
        if (end == std::string::npos) end = t.size();
        const std::string item = TrimSpaces(t.substr(start, end - start));
        // Stopping at 63 names keeps the shift inside the positive range of int64_t. Case is
        // ignored, unknown names are dropped silently and a repeated name sets the same bit again.
        for (std::size_t i = 0; i < names.size() && i < 63; ++i)
            if (!item.empty() && xmltext::SameTextAscii(item, names[i])) mask |= (int64_t{1} << i);
        start = end + 1;
    }
    return mask;
}

// Accepts a null node, so a lookup below an element that was not found gives nullptr again instead
// of a crash.
TQuorXMLNode* ChildExact(TQuorXMLNode* node, const std::string& name) {
    return node ? node->GetElementByTagName(name) : nullptr;
}

// Used after writing to find elements that received nothing, because all their members were
// ignored, empty or equal to their defaults. n must not be null.
bool IsEmptyElement(TQuorXMLNode* n) { return !n->HasAttribute() && !n->HasChildren(); }

}  // namespace

// kind is passed apart from m because an array element has its own kind while m.Kind is
// StaticArray; m is needed here for its ValueNames.
std::string SerialValueText(const TMemberDescriptor& m, TMemberKind kind, const TSerialValue& v) {
    switch (kind) {
        case TMemberKind::Boolean: return Ordinal(v) ? "True" : "False";
        case TMemberKind::Enumeration: {
            const int64_t o = Ordinal(v);
            // An ordinal without a name, negative or past the end of the list, is written as its
            // decimal number.
            if (o >= 0 && o < static_cast<int64_t>(m.ValueNames.size())) return m.ValueNames[static_cast<std::size_t>(o)];
            return std::to_string(o);
        }
        case TMemberKind::Set: {
            std::string out = "[";
            const int64_t mask = Ordinal(v);
            // Names appear in table order, not in the order the bits were set: the mask 5 with the
            // names a, b, c gives "[a,c]", and the mask 0 gives "[]". The limit of 63 matches
            // ParseSet.
            for (std::size_t i = 0; i < m.ValueNames.size() && i < 63; ++i)
                if (mask & (int64_t{1} << i)) {
                    // A length above 1 means that a name already follows the opening bracket, so a
                    // comma is due.
                    if (out.size() > 1) out += ",";
                    out += m.ValueNames[i];
                }
            return out + "]";
        }
        case TMemberKind::Char: return std::string(1, static_cast<char>(Ordinal(v)));
        case TMemberKind::Guid:
            if (auto g = std::get_if<TGUID>(&v)) return g->ToString();
            return {};
        default:
            // The stored alternative decides the format here, not the kind. This serves strings,
            // integers and floats alike, and an empty value becomes an empty text.
            if (auto s = std::get_if<std::string>(&v)) return *s;
            if (auto d = std::get_if<double>(&v)) return xmltext::FixedTrimmed(*d, 12);
            if (auto b = std::get_if<bool>(&v)) return *b ? "True" : "False";
            if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
            return {};
    }
}

// ---- CDATA ----

TQuorXMLNode* FindCDataChild(TQuorXMLNode* Node) {
    // Only direct children are searched, and the first CDATA section wins; a null Node gives
    // nullptr.
    if (!Node) return nullptr;
    for (TQuorXMLNode* c : Node->Children())
        if (c->NodeType() == TNodeType::CData) return c;
    return nullptr;
}

bool ReadCDataToStream(TQuorXMLNode* Node, std::vector<uint8_t>& Stream) {
    // Without a CDATA child the result is false and Stream stays untouched, which lets ReadValue
    // fall back to an attribute.
    TQuorXMLNode* c = FindCDataChild(Node);
    if (!c) return false;
    const std::vector<uint8_t> bytes = DecodeBase64ToStream(c->XMLNode().Value());
    // Written from position 0 without truncating what lies beyond.
    if (Stream.size() < bytes.size()) Stream.resize(bytes.size());
    // Stream is at least as long as bytes by now, so the copy stays in bounds. A stream of 5 bytes
    // that receives 3 keeps its size and its last two bytes.
    std::copy(bytes.begin(), bytes.end(), Stream.begin());
    return true;
}

void AppendCData(TQuorXMLNode* Node, const std::string& Text, const std::string& CDataType) {
    // The type is noted on the element that holds the section, since a CDATA section cannot carry
    // attributes. An empty type adds no attribute.
    if (!CDataType.empty()) Node->SetTextAttribute("CDataType", CDataType);
    // The section is created by the underlying XML document that owns Node and is then wrapped,
    // because AppendChild works on TQuorXMLNode and not on the platform node.
    platform::xml::Node cdata = Node->Document()->XMLDocument()->CreateCDataSection(Text);
    Node->AppendChild(TQuorXMLNode::RegisterWithXMLNode(cdata, Node->Document()));
}

void AppendStreamAsCData(TQuorXMLNode* Node, const std::vector<uint8_t>& Stream, const std::string& CDataType) {
    // Base64 keeps arbitrary bytes legal in XML and also rules out the sequence "]]>", which would
    // end the section early.
    AppendCData(Node, EncodeBase64Stream(Stream), CDataType);
}

void AppendTextAsBase64CData(TQuorXMLNode* Node, const std::string& Text, const std::string& CDataType) {
    // The text is converted to ANSI before encoding, and ReadValue applies AnsiToUtf8 after
    // decoding. Both sides must change together or non-ASCII characters will be damaged.
    AppendCData(Node, EncodeBase64(xmltext::Utf8ToAnsi(Text)), CDataType);
}

// ---- writing ----

void TQuorBaseSerializer::WriteObject(const TClassDescriptor& Type, const void* Value, TQuorXMLNode* Node) {
    // The class's own veto is asked before AddChild, so a refused object leaves no trace in the
    // tree. A class without the callback is written.
    if (Type.WriteItemToXml && !Type.WriteItemToXml(Value)) return;
    // With XmlParentNode the members land in the caller's element, and no element is made for the
    // object.
    TQuorXMLNode* target = Type.XmlParentNode ? Node : Node->AddChild(Type.ElementName());
    for (const auto& m : Type.Members)
        if (!m.Attr.Ignore) WriteProperty(m, Value, std::nullopt, false, target);
    // An object whose members wrote nothing loses its element again. The caller's node is spared
    // with XmlParentNode, because it was not created here.
    if (!Type.XmlParentNode && IsEmptyElement(target)) target->Remove(true);
}

bool TQuorBaseSerializer::ShouldWriteValue(const std::optional<TSerialValue>& Default, const TMemberDescriptor& M,
                                           const TSerialValue& V) const {
    // Emptiness is tested before the default, so an empty string is left out even when the default
    // is some other text.
    if (IsEmptyValue(V)) return false;
    if (!Default) return true;
    switch (M.Kind) {
        case TMemberKind::Boolean:
        // Comparing ordinals lets a Boolean match a default given as an integer: true equals a
        // default of 1.
        case TMemberKind::Enumeration: return Ordinal(V) != Ordinal(*Default);
        case TMemberKind::DateTime: {
            const double* a = std::get_if<double>(&V);
            const double* b = std::get_if<double>(&*Default);
            // The value is skipped only if both sides hold a double and are exactly equal, so a
            // default of another type does not suppress the write.
            return !(a && b && *a == *b);
        }
        // Compares what would be written instead of the raw values, so two floats that differ only
        // beyond the printed precision count as equal.
        default: return SerialValueText(M, M.Kind, V) != SerialValueText(M, M.Kind, *Default);
    }
}

void TQuorBaseSerializer::WriteProperty(const TMemberDescriptor& M, const void* Owner,
                                        const std::optional<TSerialValue>& Default, bool AsCData, TQuorXMLNode* Node) {
    // The member's own default takes precedence; the one passed in is used when the member has
    // none.
    const std::optional<TSerialValue>& def = M.Attr.Default ? M.Attr.Default : Default;
    if (IsSimple(M.Kind)) {
        // A set without names has no text form, so it is left out before Get is called. ReadValue
        // likewise returns nothing for it.
        if (M.Kind == TMemberKind::Set && M.ValueNames.empty()) return;
        const TSerialValue v = M.Get(Owner);
        if (!ShouldWriteValue(def, M, v)) return;
        // The CDATA form comes first and overrides the forms below: the value's text goes,
        // encoded, into a child element instead of an attribute.
        if (AsCData) {
            AppendTextAsBase64CData(Node->AddChild(M.Name), SerialValueText(M, M.Kind, v), "");
        } else if (M.Kind == TMemberKind::DateTime) {
            // std::get throws if the member does not deliver a double, so the three floating kinds
            // must be bound to floating-point members. They are tested before XmlNodeText and thus
            // stay attributes here, which is where ReadValue looks for them.
            Node->SetDateTimeAttribute(M.Name, std::get<double>(v));
        } else if (M.Kind == TMemberKind::Float) {
            Node->SetSingAttribute(M.Name, static_cast<float>(std::get<double>(v)), 12);
        } else if (M.Kind == TMemberKind::Double) {
            Node->SetDoubAttribute(M.Name, std::get<double>(v), 12);
        } else if (M.Attr.XmlNodeText) {
            Node->AddChild(M.Name)->SetText(SerialValueText(M, M.Kind, v));
        } else {
            Node->SetTextAttribute(M.Name, SerialValueText(M, M.Kind, v));
        }
        return;
    }
    switch (M.Kind) {
        case TMemberKind::List:
        case TMemberKind::CData:
        case TMemberKind::Export: WriteAttributedMember(M, Owner, Node); break;
        case TMemberKind::StaticArray: WriteArray(M, Owner, Node, false); break;
        case TMemberKind::Guid:
        // def matters for a Guid; for a Record, WriteRecord does not use it, and the fields bring
        // their own defaults.
        case TMemberKind::Record: WriteRecord(M, Owner, def, Node); break;
        default: break;
    }
}

void TQuorBaseSerializer::WriteArray(const TMemberDescriptor& M, const void* Owner, TQuorXMLNode* Node, bool AsField) {
    // The array element is created and kept whatever it holds, unlike a record element, which is
    // removed when empty.
    TQuorXMLNode* a = Node->AddChild(M.Name);
    for (int i = 0; i < M.ElementCount; ++i) {
        if (M.ElementKind == TMemberKind::Record && M.Nested) {
            // Record elements carry their index in the tag, Item0, Item1 and so on, and ReadArray
            // finds them by that name.
            TQuorXMLNode* item = a->AddChild("Item" + std::to_string(i));
            for (const auto& f : M.Nested->Members) WriteField(f, M.CSubAt(Owner, i), item);
        } else {
            const TSerialValue v = M.GetAt(Owner, i);
            TMemberKind k = M.ElementKind;
            if (AsField && k == TMemberKind::String) k = TMemberKind::String;  // short strings by their characters
            // Simple elements share the tag Item and are told apart by position. Each one is
            // therefore written even if its value is empty or zero; leaving one out would shift
            // those after it.
            a->AddChild("Item")->SetTextAttribute("Value", SerialValueText(M, k, v));
        }
    }
}

void TQuorBaseSerializer::WriteRecord(const TMemberDescriptor& M, const void* Owner,
                                      const std::optional<TSerialValue>& Default, TQuorXMLNode* Node) {
    if (M.Kind == TMemberKind::Guid) {
        const TSerialValue v = M.Get(Owner);
        const TGUID g = std::get<TGUID>(v);
        if (Default) {
            // A Guid default is given as text and parsed for the comparison, so spelling
            // differences that the parser accepts do not matter. A default that does not parse
            // suppresses nothing.
            if (auto s = std::get_if<std::string>(&*Default); s && !s->empty()) {
                auto d = TGUID::TryParse(*s);
                if (d && *d == g) return;
            }
        }
        Node->AddChild(M.Name)->SetGUIDAttribute("Value", g);
        return;
    }
    TQuorXMLNode* r = Node->AddChild(M.Name);
    // CSub moves from the owner to the record inside it, because the accessors of Nested expect a
    // pointer to the record.
    for (const auto& f : M.Nested->Members) WriteField(f, M.CSub(Owner), r);
    if (IsEmptyElement(r)) r->Remove(true);
}

void TQuorBaseSerializer::WriteField(const TMemberDescriptor& F, const void* Owner, TQuorXMLNode* Node) {
    if (F.Attr.Ignore) return;
    if (IsSimple(F.Kind)) {
        const TSerialValue v = F.Get(Owner);
        // A field is checked against its own default alone; there is no outer default as in
        // WriteProperty. Empty values without a default are caught by the next test.
        if (F.Attr.Default && !ShouldWriteValue(F.Attr.Default, F, v)) return;
        if (IsEmptyValue(v)) return;
        if (IsFloat(F.Kind)) {
            const double d = std::get<double>(v);
            // As element text a float gets 6 digits, while the attribute forms use 12.
            if (F.Attr.XmlNodeText) Node->AddChild(F.Name)->SetText(xmltext::FixedTrimmed(d, 6));
            else if (F.Kind == TMemberKind::Float) Node->SetSingAttribute(F.Name, static_cast<float>(d), 12);
            else Node->SetDoubAttribute(F.Name, d, 12);
        } else if (F.Attr.XmlNodeText) {
            Node->AddChild(F.Name)->SetText(SerialValueText(F, F.Kind, v));
        } else {
            Node->SetTextAttribute(F.Name, SerialValueText(F, F.Kind, v));
        }
        return;
    }
    switch (F.Kind) {
        case TMemberKind::StaticArray: WriteArray(F, Owner, Node, true); break;
        case TMemberKind::Guid:
        case TMemberKind::Record: WriteRecord(F, Owner, F.Attr.Default, Node); break;
        default: break;  // lists and streams in records are read, never written
    }
}

void TQuorBaseSerializer::WriteAttributedMember(const TMemberDescriptor& M, const void* Owner, TQuorXMLNode* Node) {
    switch (M.Kind) {
        case TMemberKind::List: {
            const int n = M.ListCount(Owner);
            // Returning before AddChild keeps an empty list from leaving an empty element.
            if (n == 0) return;
            TQuorXMLNode* target = M.Attr.XmlParentNode ? Node : Node->AddChild(M.Attr.ListTagName);
            // Each item goes through the full WriteObject, so its class can veto it, and an item
            // that writes nothing leaves no element.
            for (int i = 0; i < n; ++i) WriteObject(*M.Nested, M.ListItem(Owner, i), target);
            break;
        }
        case TMemberKind::Export: {
            TQuorXMLNode* e = Node->AddChild(M.Name);
            // One member of the exported object is picked by name and written with that object as
            // its owner. If no name matches, the element stays empty and is removed below.
            for (const auto& p : M.Nested->Members)
                if (p.Name == M.Attr.ExportAttrName) WriteProperty(p, M.CSub(Owner), p.Attr.Default, M.Attr.ExportAsCData, e);
            if (IsEmptyElement(e)) e->Remove(true);
            break;
        }
        case TMemberKind::CData:
            // The pointer from CSub must really be a std::vector<uint8_t>, as the cast cannot
            // check it. An empty stream still gets its element and a CDATA section.
            AppendStreamAsCData(Node->AddChild(M.Name), *static_cast<const std::vector<uint8_t>*>(M.CSub(Owner)), "");
            break;
        default: break;
    }
}

// ---- reading ----

void TQuorBaseSerializer::ReadProperties(const TClassDescriptor& Type, void* Value, TQuorXMLNode* Node) {
    if (!Node) return;
    const std::string tag = Node->TagName();
    // The tag must equal the class name or, if one is set, the root name, with case respected.
    // Otherwise Value is left untouched and no error is raised.
    if (tag != Type.ClassName && (Type.XmlRootName.empty() || tag != Type.XmlRootName)) return;
    for (const auto& m : Type.Members)
        if (!m.Attr.Ignore) ReadProperty(m, Value, false, Node);
}

void TQuorBaseSerializer::ReadProperty(const TMemberDescriptor& M, void* Owner, bool AsCData, TQuorXMLNode* Node) {
    switch (M.Kind) {
        case TMemberKind::List:
        case TMemberKind::CData:
        case TMemberKind::Export: ReadAttributedMember(M, Owner, Node); return;
        case TMemberKind::Guid: {
            TQuorXMLNode* c = ChildExact(Node, M.Name);
            if (!c) {
                // An absent element resets the GUID to an empty one, whereas absent simple members
                // keep their value. An element that is present with an empty Value changes
                // nothing.
                M.Set(Owner, TGUID{});
                return;
            }
            const std::string text = c->GetTextAttribute("Value");
            if (!text.empty()) M.Set(Owner, c->GetGUIDAttribute("Value"));
            return;
        }
        case TMemberKind::Record: ReadRecord(*M.Nested, M.Name, Node, M.Sub(Owner)); return;
        case TMemberKind::StaticArray: ReadArray(M, Owner, Node); return;
        default: break;
    }
    const std::string name = M.Attr.XmlRootName.empty() ? M.Name : M.Attr.XmlRootName;
    const TSerialValue v = ReadValue(M, M.Kind, M.Attr.XmlNodeText, AsCData, Node, name);
    // A missing or unreadable value keeps what the object already held, so members should be
    // initialised before loading.
    if (!IsEmptyValue(v)) M.Set(Owner, v);
}

// Kind and Name are parameters because array elements are read with the element kind from the
// attribute "Value". M supplies only the value names. Every failure gives an empty TSerialValue.
TSerialValue TQuorBaseSerializer::ReadValue(const TMemberDescriptor& M, TMemberKind Kind, bool NodeText, bool AsCData,
                                            TQuorXMLNode* Node, const std::string& Name) {
    std::string text;
    switch (Kind) {
        case TMemberKind::Integer: {
            int32_t i = 0;
            if (Node->GetIntAttribute(Name, i)) return int64_t{i};
            return {};
        }
        case TMemberKind::Int64: {
            int64_t i = 0;
            if (Node->GetInt64Attribute(Name, i)) return i;
            return {};
        }
        case TMemberKind::String:
        case TMemberKind::Char: {
            if (AsCData) {
                if (TQuorXMLNode* c = ChildExact(Node, Name)) {
                    std::vector<uint8_t> bytes;
                    // The CDATA child has priority; if it is missing, or has no CDATA section, a
                    // plain attribute of the same name is accepted instead.
                    if (ReadCDataToStream(c, bytes))
                        text = xmltext::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                    else if (!Node->GetAttribute(Name, text))
                        return {};
                } else if (!Node->GetAttribute(Name, text)) {
                    return {};
                }
            } else if (NodeText) {
                TQuorXMLNode* c = ChildExact(Node, Name);
                if (!c) return {};
                text = c->Text();
            } else if (!Node->GetAttribute(Name, text)) {
                return {};
            }
            // The cast to unsigned char keeps bytes above 127 positive: 0xE4 is stored as 228.
            // SerialValueText casts it back to the same byte.
            if (Kind == TMemberKind::Char) return text.empty() ? TSerialValue{} : TSerialValue{int64_t{static_cast<unsigned char>(text[0])}};
            return text;
        }
        case TMemberKind::Boolean: {
            bool b = false;
            if (Node->GetBoolAttribute(Name, b)) return b;
            return {};
        }
        case TMemberKind::Enumeration: {
            if (!Node->GetAttribute(Name, text) || text.empty()) return {};
            // Names are matched without regard to case and the first match wins; its index is the
            // ordinal. An unknown name gives no value.
            for (std::size_t i = 0; i < M.ValueNames.size(); ++i)
                if (xmltext::SameTextAscii(text, M.ValueNames[i])) return static_cast<int64_t>(i);
            return {};
        }
        case TMemberKind::DateTime: {
            TDateTime d = 0;
            if (Node->GetDateTimeAttribute(Name, d)) return d;
            return {};
        }
        case TMemberKind::Float: {
            float f = 0;
            // TSerialValue has no float alternative, so single precision is widened here and
            // narrowed again by the setter.
            if (Node->GetSingAttribute(Name, f)) return static_cast<double>(f);
            return {};
        }
        case TMemberKind::Double: {
            double d = 0;
            if (Node->GetDoubAttribute(Name, d)) return d;
            return {};
        }
        case TMemberKind::Set:
            if (M.ValueNames.empty() || !Node->GetAttribute(Name, text)) return {};
            return ParseSet(text, M.ValueNames);
        default: return {};
    }
}

void TQuorBaseSerializer::ReadArray(const TMemberDescriptor& M, void* Owner, TQuorXMLNode* Node) {
    TQuorXMLNode* a = ChildExact(Node, M.Name);
    if (!a) return;
    std::vector<TQuorXMLNode*> items;
    // Text and comment nodes between the elements must not count, or whitespace would shift the
    // positions.
    for (TQuorXMLNode* c : a->Children())
        if (c->NodeType() == TNodeType::Element) items.push_back(c);
    // Checked before the first assignment, so an array that is too long throws without changing
    // the target. With an ElementCount of 3, four child elements throw; two are accepted and leave
    // the third entry as it was.
    if (static_cast<int>(items.size()) > M.ElementCount)
        throw ERangeError("Range check error: " + M.Name + " holds " + std::to_string(M.ElementCount) + " elements");
    for (int i = 0; i < M.ElementCount; ++i) {
        if (M.ElementKind == TMemberKind::Record && M.Nested) {
            ReadRecord(*M.Nested, "Item" + std::to_string(i), a, M.SubAt(Owner, i));
        } else if (i < static_cast<int>(items.size())) {
            const TSerialValue v = ReadValue(M, M.ElementKind, false, false, items[static_cast<std::size_t>(i)], "Value");
            if (!IsEmptyValue(v)) M.SetAt(Owner, i, v);
        }
    }
}

void TQuorBaseSerializer::ReadRecord(const TClassDescriptor& Type, const std::string& Name, TQuorXMLNode* Node, void* V) {
    TQuorXMLNode* r = ChildExact(Node, Name);
    // A missing element leaves the whole record unchanged, including its GUIDs.
    if (!r) return;
    for (const auto& f : Type.Members) {
        if (f.Attr.Ignore) continue;
        switch (f.Kind) {
            case TMemberKind::List:
            // V is already the record itself, so it serves as owner for the fields, and r takes
            // the place of the parent node.
            case TMemberKind::CData: ReadAttributedMember(f, V, r); break;
            case TMemberKind::Guid: {
                TQuorXMLNode* c = ChildExact(r, f.Name);
                // A GUID field without its element is cleared, as in ReadProperty.
                f.Set(V, c ? c->GetGUIDAttribute("Value") : TGUID{});
                break;
            }
            case TMemberKind::Record: ReadRecord(*f.Nested, f.Name, r, f.Sub(V)); break;
            case TMemberKind::StaticArray: ReadArray(f, V, r); break;
            case TMemberKind::Export: break;
            default: {
                // Node-text fields are read back from their element, as they are written.
                const TSerialValue v = ReadValue(f, f.Kind, f.Attr.XmlNodeText, false, r, f.Name);
                if (!IsEmptyValue(v)) f.Set(V, v);
            }
        }
    }
}

void TQuorBaseSerializer::ReadAttributedMember(const TMemberDescriptor& M, void* Owner, TQuorXMLNode* Node) {
    switch (M.Kind) {
        case TMemberKind::List: {
            TQuorXMLNode* l = ChildExact(Node, M.Attr.ListTagName);
            if (!l) return;
            for (TQuorXMLNode* c : l->Children()) {
                if (c->NodeType() != TNodeType::Element || !xmltext::SameTextAscii(c->TagName(), M.Nested->ClassName)) continue;
                // ListAppend creates the item inside the object's own list and returns its
                // address, which is filled at once. Elements that do not fit are passed over
                // before this, because appending cannot be undone here. Existing items stay in
                // front of the new ones.
                ReadProperties(*M.Nested, M.ListAppend(Owner), c);
            }
            break;
        }
        case TMemberKind::Export: {
            TQuorXMLNode* e = ChildExact(Node, M.Attr.ExportTagName);
            if (!e) return;
            // Only the exported member is read; the rest of the inner object keeps its state.
            for (const auto& p : M.Nested->Members)
                if (p.Name == M.Attr.ExportAttrName) ReadProperty(p, M.Sub(Owner), M.Attr.ExportAsCData, e);
            break;
        }
        case TMemberKind::CData:
            // ChildExact may give nullptr, which ReadCDataToStream accepts; the stream then keeps
            // its content.
            ReadCDataToStream(ChildExact(Node, M.Name), *static_cast<std::vector<uint8_t>*>(M.Sub(Owner)));
            break;
        default: break;
    }
}

}  // namespace quor
