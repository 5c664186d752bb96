/*
 * Hides the types of C++ members behind std::function accessors on void pointers, so that one
 * non-template serializer can handle any described class. TClassBuilder fills a TClassDescriptor
 * from member pointers, and TQuorXMLSerializer binds such a descriptor to its class and restores
 * type safety for callers. Descriptors refer to nested descriptors, and serializers to their own,
 * by address: build the inner ones first and keep them all alive and in place while they are used.
 * A descriptor must be applied only to objects of the class it was built for, since the casts
 * cannot check this.
 */
#pragma once
// Object-to-XML mapping. Each serialised class is described once by a table of member
// descriptors (name, kind, mapping attributes, accessors); the serializer walks that table to
// write an object as XML attributes, child elements, CDATA sections and lists, and to read it back.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Conversions.h"
#include "base/System.h"
#include "xml/quorxmlneu.h"

namespace quor {

// The kind decides which accessors of a descriptor are used. Guid is not a simple kind, as it is
// written to a child element, yet it works through Get and Set.
enum class TMemberKind {
    Integer, Int64, Char, Enumeration, Boolean, Float, Double, DateTime, String, Set,  // simple kinds
    Guid, Record, StaticArray, List, CData, Export
};

// A member's value: empty, an ordinal (integers, characters, enumerations, sets), a float, a
// Boolean, a text or a GUID.
using TSerialValue = std::variant<std::monostate, int64_t, double, bool, std::string, TGUID>;

// Declared ahead because members point to class descriptors, which in turn hold vectors of
// members.
struct TClassDescriptor;

// What the mapping attributes say about one member.
struct TMappingAttributes {
    std::string XmlRootName;             // read under this name instead of the member's
    bool XmlNodeText = false;            // the value is the text of a child element
    bool Ignore = false;                 // neither read nor written
    bool XmlParentNode = false;          // list items go straight into the parent element
    std::optional<TSerialValue> Default;  // a value equal to it is not written
    std::string ListTagName;             // the list's element
    // ExportAttrName is compared with the member names of the nested class to pick the one that is
    // kept.
    std::string ExportAttrName, ExportTagName;
    bool ExportAsCData = false;
};

// The single attributes, for member tables.
inline TMappingAttributes XmlNodeText() {
    // Each of these helpers starts from the defaults and sets one field. To combine several
    // attributes, fill a TMappingAttributes by hand.
    TMappingAttributes a;
    a.XmlNodeText = true;
    return a;
}
inline TMappingAttributes IgnoreMember() {
    TMappingAttributes a;
    a.Ignore = true;
    return a;
}
inline TMappingAttributes DefaultValue(TSerialValue v) {
    TMappingAttributes a;
    // The alternative must suit the member: a double for a DateTime and a text for a Guid, because
    // the comparison ignores other types there and writes the value anyway.
    a.Default = std::move(v);
    return a;
}
inline TMappingAttributes XmlRootName(std::string name) {
    TMappingAttributes a;
    a.XmlRootName = std::move(name);
    return a;
}
inline TMappingAttributes XmlParentNode() {
    TMappingAttributes a;
    a.XmlParentNode = true;
    return a;
}

// Describes one member by data and accessors. Only the accessors for its kind are filled; calling
// an empty one throws std::bad_function_call. The void pointer is the object that owns the member,
// not the member.
struct TMemberDescriptor {
    std::string Name;
    TMemberKind Kind = TMemberKind::Integer;
    TMappingAttributes Attr;
    std::vector<std::string> ValueNames;  // enumerations and sets
    // Not owned, so the descriptor behind it must outlive this one.
    const TClassDescriptor* Nested = nullptr;  // record, array element record, list item, export class
    // Simple kinds.
    std::function<TSerialValue(const void*)> Get;
    // Receives non-empty values from the readers; absent input is filtered out before the call.
    std::function<void(void*, const TSerialValue&)> Set;
    // Records, exported objects and CDATA streams (a std::vector<uint8_t>).
    std::function<void*(void*)> Sub;
    // The const twin of Sub, used for writing; both return the address of the part inside the
    // owner, so nothing is copied.
    std::function<const void*(const void*)> CSub;
    // Static arrays.
    int ElementCount = 0;
    // Record sends elements through SubAt and CSubAt with Nested; other kinds use GetAt and SetAt.
    // The index runs from 0 to ElementCount - 1.
    TMemberKind ElementKind = TMemberKind::Integer;
    std::function<TSerialValue(const void*, int)> GetAt;
    std::function<void(void*, int, const TSerialValue&)> SetAt;
    std::function<void*(void*, int)> SubAt;
    std::function<const void*(const void*, int)> CSubAt;
    // Lists.
    std::function<int(const void*)> ListCount;
    std::function<const void*(const void*, int)> ListItem;
    // Adds a default item and returns its address, which holds only until the list grows again.
    // Fill the item before appending the next.
    std::function<void*(void*)> ListAppend;
    std::function<void(void*)> ListRemoveLast;
};

// The table for one class or record. For a record the fields are used and the element takes the
// name of the member that holds it.
struct TClassDescriptor {
    std::string ClassName;
    std::string XmlRootName;    // the element name instead of the class name
    bool XmlParentNode = false;  // the members go straight into the given node
    // The class's writeItemToXml; false writes nothing.
    std::function<bool(const void*)> WriteItemToXml;
    // Members are written and read in this order, which therefore fixes the order of attributes
    // and child elements in the XML.
    std::vector<TMemberDescriptor> Members;

    // The tag used for writing. Reading through ReadProperties accepts the class name as well, so
    // files written before a root name was set still load.
    const std::string& ElementName() const { return XmlRootName.empty() ? ClassName : XmlRootName; }
};

// The text form of a value as the serializer writes it.
std::string SerialValueText(const TMemberDescriptor& m, TMemberKind kind, const TSerialValue& v);

// CDATA routines.
TQuorXMLNode* FindCDataChild(TQuorXMLNode* Node);
bool ReadCDataToStream(TQuorXMLNode* Node, std::vector<uint8_t>& Stream);
void AppendCData(TQuorXMLNode* Node, const std::string& Text, const std::string& CDataType);
void AppendStreamAsCData(TQuorXMLNode* Node, const std::vector<uint8_t>& Stream, const std::string& CDataType);
void AppendTextAsBase64CData(TQuorXMLNode* Node, const std::string& Text, const std::string& CDataType);

// Holds no data; everything it needs comes in as arguments. Class members go through WriteProperty
// and record fields through WriteField, so a change in how values are written usually has to be
// made in both. ReadValue serves both when reading.
class TQuorBaseSerializer {
public:
    // Fills Value from Node when Node is the class's element.
    void ReadProperties(const TClassDescriptor& Type, void* Value, TQuorXMLNode* Node);
    // Writes Value as a child of Node, or into Node with XmlParentNode.
    void WriteObject(const TClassDescriptor& Type, const void* Value, TQuorXMLNode* Node);

protected:
    // Expects the value already fetched, so that the caller can write the same copy it tested.
    bool ShouldWriteValue(const std::optional<TSerialValue>& Default, const TMemberDescriptor& M,
                          const TSerialValue& V) const;
    void WriteProperty(const TMemberDescriptor& M, const void* Owner, const std::optional<TSerialValue>& Default,
                       bool AsCData, TQuorXMLNode* Node);
    void WriteField(const TMemberDescriptor& M, const void* Owner, TQuorXMLNode* Node);
    // ElementCount and ElementKind in M steer the loop, and Owner is the object that holds the
    // array.
    void WriteArray(const TMemberDescriptor& M, const void* Owner, TQuorXMLNode* Node, bool AsField);
    void WriteRecord(const TMemberDescriptor& M, const void* Owner, const std::optional<TSerialValue>& Default,
                     TQuorXMLNode* Node);
    void WriteAttributedMember(const TMemberDescriptor& M, const void* Owner, TQuorXMLNode* Node);
    void ReadProperty(const TMemberDescriptor& M, void* Owner, bool AsCData, TQuorXMLNode* Node);
    TSerialValue ReadValue(const TMemberDescriptor& M, TMemberKind Kind, bool NodeText, bool AsCData,
                           TQuorXMLNode* Node, const std::string& Name);
    void ReadArray(const TMemberDescriptor& M, void* Owner, TQuorXMLNode* Node);
    // Unlike the other readers this takes the address of the record itself in V, which lets array
    // elements and single records share it.
    void ReadRecord(const TClassDescriptor& Type, const std::string& Name, TQuorXMLNode* Node, void* V);
    void ReadAttributedMember(const TMemberDescriptor& M, void* Owner, TQuorXMLNode* Node);
};

// Typed operations for one class T described by Desc.
template <class T>
class TQuorXMLSerializer : public TQuorBaseSerializer {
public:
    // Only a reference is kept, so a temporary descriptor must not be passed.
    explicit TQuorXMLSerializer(const TClassDescriptor& Desc) : fDesc(Desc) {}
    // Loads over the existing object: members absent from the XML keep their values, apart from
    // GUIDs, which are cleared.
    void LoadObject(T& Obj, TQuorXMLNode* Node) { ReadProperties(fDesc, &Obj, Node); }
    void SaveObject(const T& Obj, TQuorXMLNode* Node) { WriteObject(fDesc, &Obj, Node); }
    // Child elements named by the root name or the class name become items; others are skipped.
    void LoadList(TQuorXMLNode* Node, std::vector<T>& List) {
        // Node is used without a null test here, unlike in LoadObject, so callers must pass an
        // existing node.
        for (TQuorXMLNode* c : Node->Children()) {
            if (c->NodeType() != TNodeType::Element) continue;
            const std::string tag = c->TagName();
            if ((!fDesc.XmlRootName.empty() && tag == fDesc.XmlRootName) || tag == fDesc.ClassName) {
                // A fresh item per element keeps values of one element from leaking into the next
                // where attributes are missing.
                T item{};
                ReadProperties(fDesc, &item, c);
                // Items are added behind those already in List; clear it first to replace its
                // content.
                List.push_back(std::move(item));
            }
        }
    }
    void SaveList(const std::vector<T>& List, TQuorXMLNode* Node) {
        // No list element is made around the items, so Node should be the container. An item with
        // nothing to write leaves no element, and the list can be shorter when it is loaded again.
        for (const auto& item : List) WriteObject(fDesc, &item, Node);
    }

private:
    const TClassDescriptor& fDesc;
};

// Builds the member table of class C, one call per member.
template <class C>
class TClassBuilder {
public:
    // The setters return the builder itself, so a table is written as one chain that ends in
    // Build. The order of the calls becomes the order of the members.
    explicit TClassBuilder(std::string ClassName) { fDesc.ClassName = std::move(ClassName); }
    TClassBuilder& RootName(std::string n) { fDesc.XmlRootName = std::move(n); return *this; }
    TClassBuilder& ParentNode() { fDesc.XmlParentNode = true; return *this; }
    TClassBuilder& WriteItemToXml(std::function<bool(const C&)> f) {
        // f is copied into the wrapper and outlives the builder. It must be callable: the wrapper
        // counts as set even around an empty f, and calling it would then throw.
        fDesc.WriteItemToXml = [f](const void* o) { return f(*static_cast<const C*>(o)); };
        return *this;
    }

    template <class V>
    TClassBuilder& Simple(std::string name, TMemberKind kind, V C::*m, TMappingAttributes a = {},
                          std::vector<std::string> names = {}) {
        TMemberDescriptor d;
        d.Name = std::move(name);
        d.Kind = kind;
        d.Attr = std::move(a);
        d.ValueNames = std::move(names);
        // The lambdas capture the member pointer by value and work for any object of C. The void
        // pointer must come from a C*, not from a pointer to one of its bases.
        d.Get = [m](const void* o) { return ToValue(static_cast<const C*>(o)->*m); };
        d.Set = [m](void* o, const TSerialValue& v) { FromValue(v, static_cast<C*>(o)->*m); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    TClassBuilder& Int(std::string n, int32_t C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Integer, m, std::move(a)); }
    TClassBuilder& Int64(std::string n, int64_t C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Int64, m, std::move(a)); }
    TClassBuilder& Char(std::string n, char C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Char, m, std::move(a)); }
    TClassBuilder& Bool(std::string n, bool C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Boolean, m, std::move(a)); }
    TClassBuilder& Float(std::string n, float C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Float, m, std::move(a)); }
    TClassBuilder& Double(std::string n, double C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Double, m, std::move(a)); }
    TClassBuilder& DateTime(std::string n, TDateTime C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::DateTime, m, std::move(a)); }
    TClassBuilder& Str(std::string n, std::string C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::String, m, std::move(a)); }
    template <class E>
    TClassBuilder& Enum(std::string n, E C::*m, std::vector<std::string> names, TMappingAttributes a = {}) {
        // The enumerator's number is used as the index into names, so the enumeration should count
        // up from 0 without gaps and names must follow its order.
        return Simple(std::move(n), TMemberKind::Enumeration, m, std::move(a), std::move(names));
    }
    // A set as a bit mask: bit i is the element names[i].
    TClassBuilder& Set(std::string n, uint32_t C::*m, std::vector<std::string> names, TMappingAttributes a = {}) {
        // The mask has 32 bits, so at most 32 names can be used. With the names a, b, c the mask 6
        // stands for "[b,c]".
        return Simple(std::move(n), TMemberKind::Set, m, std::move(a), std::move(names));
    }
    // Shares the accessors of Simple, but the kind Guid makes the serializer write a child element
    // with a Value attribute.
    TClassBuilder& Guid(std::string n, TGUID C::*m, TMappingAttributes a = {}) { return Simple(std::move(n), TMemberKind::Guid, m, std::move(a)); }

    template <class R>
    TClassBuilder& Record(std::string n, R C::*m, const TClassDescriptor& rec, TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::Record, std::move(a));
        // Only the address is stored, so rec must not be a temporary or a local that ends before
        // the table does.
        d.Nested = &rec;
        // Returns the record's address inside the owner, so reading fills it in place.
        d.Sub = [m](void* o) -> void* { return &(static_cast<C*>(o)->*m); };
        d.CSub = [m](const void* o) -> const void* { return &(static_cast<const C*>(o)->*m); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    template <class E, std::size_t N>
    TClassBuilder& Array(std::string n, TMemberKind elementKind, std::array<E, N> C::*m, TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::StaticArray, std::move(a));
        // The size comes from the type, so the table follows when the std::array is resized.
        // ReadArray rejects input with more elements than this.
        d.ElementCount = static_cast<int>(N);
        d.ElementKind = elementKind;
        // elementKind must suit E, because the value's alternative is derived from E while the
        // kind selects the text form.
        d.GetAt = [m](const void* o, int i) { return ToValue((static_cast<const C*>(o)->*m)[static_cast<std::size_t>(i)]); };
        d.SetAt = [m](void* o, int i, const TSerialValue& v) { FromValue(v, (static_cast<C*>(o)->*m)[static_cast<std::size_t>(i)]); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    template <class R, std::size_t N>
    TClassBuilder& RecordArray(std::string n, std::array<R, N> C::*m, const TClassDescriptor& rec, TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::StaticArray, std::move(a));
        d.ElementCount = static_cast<int>(N);
        d.ElementKind = TMemberKind::Record;
        d.Nested = &rec;
        // The parentheses are needed because [] binds tighter than ->*; the & then takes the
        // address of the element, not of the array.
        d.SubAt = [m](void* o, int i) -> void* { return &(static_cast<C*>(o)->*m)[static_cast<std::size_t>(i)]; };
        d.CSubAt = [m](const void* o, int i) -> const void* { return &(static_cast<const C*>(o)->*m)[static_cast<std::size_t>(i)]; };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    template <class T>
    TClassBuilder& List(std::string n, std::vector<T> C::*m, std::string tagName, const TClassDescriptor& item,
                        TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::List, std::move(a));
        // Set after Base, so the tag given here replaces one that came in with the attributes.
        d.Attr.ListTagName = std::move(tagName);
        d.Nested = &item;
        d.ListCount = [m](const void* o) { return static_cast<int>((static_cast<const C*>(o)->*m).size()); };
        d.ListItem = [m](const void* o, int i) -> const void* { return &(static_cast<const C*>(o)->*m)[static_cast<std::size_t>(i)]; };
        // T must be default-constructible. The vector may move its items when it grows, so
        // addresses returned earlier become invalid.
        d.ListAppend = [m](void* o) -> void* { return &(static_cast<C*>(o)->*m).emplace_back(); };
        d.ListRemoveLast = [m](void* o) { (static_cast<C*>(o)->*m).pop_back(); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    TClassBuilder& CData(std::string n, std::vector<uint8_t> C::*m, TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::CData, std::move(a));
        // The serializer casts this back to std::vector<uint8_t>, so the pointer must lead to
        // exactly that type.
        d.Sub = [m](void* o) -> void* { return &(static_cast<C*>(o)->*m); };
        d.CSub = [m](const void* o) -> const void* { return &(static_cast<const C*>(o)->*m); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }
    // One member (AttrName) of the object in m, of the class Cls, kept in a child element.
    template <class T>
    TClassBuilder& Export(std::string n, T C::*m, const TClassDescriptor& cls, std::string attrName, std::string tagName,
                          bool asCData, TMappingAttributes a = {}) {
        TMemberDescriptor d = Base(std::move(n), TMemberKind::Export, std::move(a));
        d.Nested = &cls;
        // Must equal the Name of a member in cls; with no match nothing is written or read, and no
        // error is raised.
        d.Attr.ExportAttrName = std::move(attrName);
        d.Attr.ExportTagName = std::move(tagName);
        d.Attr.ExportAsCData = asCData;
        // Gives the whole inner object, which then acts as owner for the one exported member.
        d.Sub = [m](void* o) -> void* { return &(static_cast<C*>(o)->*m); };
        d.CSub = [m](const void* o) -> const void* { return &(static_cast<const C*>(o)->*m); };
        fDesc.Members.push_back(std::move(d));
        return *this;
    }

    // Moves the table out, so call it once, at the end of the chain. Store the result where its
    // address stays fixed before handing it to Record, List or Export.
    TClassDescriptor Build() { return std::move(fDesc); }

private:
    // Common start for the kinds that do not use Get and Set; the caller adds the accessors its
    // kind needs.
    static TMemberDescriptor Base(std::string n, TMemberKind k, TMappingAttributes a) {
        TMemberDescriptor d;
        d.Name = std::move(n);
        d.Kind = k;
        d.Attr = std::move(a);
        return d;
    }
    template <class V>
    static TSerialValue ToValue(const V& v) {
        // bool is tested before the integer branch, which would otherwise turn it into a number.
        // Characters, enumerations and set masks all end up as int64_t, and float is widened to
        // double.
        if constexpr (std::is_same_v<V, bool>) return v;
        else if constexpr (std::is_same_v<V, std::string>) return v;
        else if constexpr (std::is_same_v<V, TGUID>) return v;
        else if constexpr (std::is_floating_point_v<V>) return static_cast<double>(v);
        else if constexpr (std::is_enum_v<V>) return static_cast<int64_t>(v);
        else return static_cast<int64_t>(v);
    }
    template <class V>
    static void FromValue(const TSerialValue& s, V& v) {
        // A value of the wrong type is ignored and v keeps its content, because get_if gives a
        // null pointer instead of throwing. For example, a bool member accepts only the bool
        // alternative and not an integer 1.
        if constexpr (std::is_same_v<V, bool>) {
            if (auto p = std::get_if<bool>(&s)) v = *p;
        } else if constexpr (std::is_same_v<V, std::string>) {
            if (auto p = std::get_if<std::string>(&s)) v = *p;
        } else if constexpr (std::is_same_v<V, TGUID>) {
            if (auto p = std::get_if<TGUID>(&s)) v = *p;
        } else if constexpr (std::is_floating_point_v<V>) {
            if (auto p = std::get_if<double>(&s)) v = static_cast<V>(*p);
        } else {
            // Narrows to the member's type without a range check. Integers read for an Int member
            // come from an int32_t and therefore fit.
            if (auto p = std::get_if<int64_t>(&s)) v = static_cast<V>(*p);
        }
    }

    // Grows with each call of the builder and is left moved-from after Build.
    TClassDescriptor fDesc;
};

}  // namespace quor
