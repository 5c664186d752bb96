/*
 * Checks the serializer that maps C++ structs to XML elements by means of descriptors. A
 * descriptor names the members of a struct with their kind and options; the serializer uses it to
 * write an object below a parent node and to fill an object from an element. The main test saves a
 * filled sample, checks the stored form, renames what is read under another name than it was
 * written, and loads it into a fresh object. The others cover defaults, lists, arrays with too
 * many items and elements that do not match.
 */
#include "xml/QuorXmlSerializer.h"

#include <gtest/gtest.h>

#include "base/Exception.h"

namespace quor {
namespace {

// SampleDesc lists the names in the order of these values, so clBlue, which is 2, is stored under
// the third name.
enum TColour : uint8_t { clRed, clGreen, clBlue };

struct TInner {
    int32_t A = 0;
    double D = 0;
    std::string Note;
    bool operator==(const TInner&) const = default;
};
struct TItem {
    int32_t Nr = 0;
    std::string Bez;
    bool operator==(const TItem&) const = default;
};
struct TPayload {
    std::string Text;
    // Stays out of a saved TSample, because Export picks only Text: 99 goes in and 0 comes back.
    int32_t Other = 0;
};
// Each member has its own entry in SampleDesc except Write, which decides whether the object is
// written at all.
struct TSample {
    int32_t Count = 0;
    int64_t Big = 0;
    char Letter = 0;
    TColour Colour = clRed;
    // Equal to the DefaultValue in SampleDesc, which is why an untouched sample writes no Flag
    // attribute.
    bool Flag = true;
    float F = 0;
    double D = 0;
    TDateTime When = 0;
    std::string Name;
    std::string Remark;
    uint32_t Options = 0;
    TGUID Id{};
    TInner Inner;
    std::array<int32_t, 3> Nums{};
    std::array<TInner, 2> Pairs{};
    std::vector<TItem> Items;
    std::vector<uint8_t> Blob;
    TPayload Payload;
    std::string Skipped;
    std::string Alias;
    bool Write = true;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// SampleDesc calls this while it builds its own descriptor.
const TClassDescriptor& InnerDesc() {
    static const TClassDescriptor d = TClassBuilder<TInner>("TInner")
                                          .Int("A", &TInner::A)
                                          .Double("D", &TInner::D)
                                          .Str("Note", &TInner::Note, XmlNodeText())
                                          .Build();
    return d;
}
const TClassDescriptor& ItemDesc() {
    static const TClassDescriptor d =
        TClassBuilder<TItem>("TItem").RootName("Item").Int("Nr", &TItem::Nr).Str("Bez", &TItem::Bez).Build();
    return d;
}
const TClassDescriptor& PayloadDesc() {
    static const TClassDescriptor d =
        TClassBuilder<TPayload>("TPayload").Str("Text", &TPayload::Text).Int("Other", &TPayload::Other).Build();
    return d;
}
// The options change where a member goes: XmlNodeText moves Remark from an attribute to a child
// element, IgnoreMember leaves Skipped out, and XmlRootName makes Alias load from OldAlias
// although it is saved as Alias. Payload has two names as well: it is saved under the member name
// and loaded from PayloadTag.
const TClassDescriptor& SampleDesc() {
    static const TClassDescriptor d =
        TClassBuilder<TSample>("TSample")
            .RootName("Sample")
            .WriteItemToXml([](const TSample& s) { return s.Write; })
            .Int("Count", &TSample::Count)
            .Int64("Big", &TSample::Big)
            .Char("Letter", &TSample::Letter)
            .Enum("Colour", &TSample::Colour, {"clRed", "clGreen", "clBlue"})
            .Bool("Flag", &TSample::Flag, DefaultValue(true))
            .Float("F", &TSample::F)
            .Double("D", &TSample::D)
            .DateTime("When", &TSample::When)
            .Str("Name", &TSample::Name)
            .Str("Remark", &TSample::Remark, XmlNodeText())
            .Set("Options", &TSample::Options, {"opA", "opB", "opC"})
            .Guid("Id", &TSample::Id)
            .Record("Inner", &TSample::Inner, InnerDesc())
            .Array("Nums", TMemberKind::Integer, &TSample::Nums)
            .RecordArray("Pairs", &TSample::Pairs, InnerDesc())
            .List("Items", &TSample::Items, "ItemList", ItemDesc())
            .CData("Blob", &TSample::Blob)
            .Export("Payload", &TSample::Payload, PayloadDesc(), "Text", "PayloadTag", true)
            .Str("Skipped", &TSample::Skipped, IgnoreMember())
            .Str("Alias", &TSample::Alias, XmlRootName("OldAlias"))
            .Build();
    return d;
}

// Owns the document, so nodes reached through Root must not be used once the Doc is gone.
struct Doc {
    std::unique_ptr<TQuorXMLNeu> x = TQuorXMLNeu::CreateNew("", "Root", "UTF-16", true);
    TQuorXMLNode* Root() const { return x->DocumentNode(); }
};

// Every member that SampleDesc lists gets a value other than its initial one, so a member lost on
// the way shows up in the comparison.
TSample Filled() {
    TSample s;
    s.Count = -42;
    // This is 1099511627783; cut to 32 bits it would come back as 7.
    s.Big = (int64_t{1} << 40) + 7;
    s.Letter = 'Q';
    s.Colour = clBlue;
    s.Flag = false;
    s.F = 2.5f;
    // Needs thirteen significant digits, more than a float or a text with six decimals can carry.
    s.D = 1234.000000125;
    s.When = 45000.5;
    s.Name = "Fenster ä";
    s.Remark = "Text <im> Element";
    // Bits 0 and 2 are set, which gives "[opA,opC]"; opB belongs to bit 1 and stays out.
    s.Options = 0b101;
    s.Id = "{0A1B2C3D-0000-1111-2222-333344445555}"_guid;
    s.Inner = {7, 0.25, "innen"};
    // The zero in the middle still needs an item of its own, or -3 would move up one place.
    s.Nums = {1, 0, -3};
    s.Pairs = {TInner{1, 0, "a"}, TInner{2, 0.5, ""}};
    s.Items = {{1, "eins"}, {2, "zwei"}};
    // XML cannot hold a zero byte even inside CDATA, so the blob has to be stored encoded, not as
    // raw bytes.
    s.Blob = {0, 1, 2, 255};
    s.Payload = {"exportiert ö", 99};
    s.Skipped = "never";
    s.Alias = "alias";
    return s;
}

TEST(SerializerTest, EveryMemberKindRoundTrips) {
    const TSample s = Filled();
    Doc doc;
    TQuorXMLSerializer<TSample> ser(SampleDesc());
    ser.SaveObject(s, doc.Root());
    TQuorXMLNode* e = doc.Root()->GetElementByTagName("Sample");
    ASSERT_NE(e, nullptr);

    // The stored form of each kind.
    struct Shape {
        const char* Attribute;
        const char* Text;
    };
    // The kinds that are stored as attributes, with the exact text expected. Flag appears only
    // because false differs from its default.
    const Shape attrs[] = {{"Count", "-42"},     {"Big", "1099511627783"}, {"Letter", "Q"},
                           {"Colour", "clBlue"}, {"Flag", "False"},         {"F", "2.5"},
                           {"D", "1234.000000125"}, {"When", "45000.5"},   {"Name", "Fenster ä"},
                           {"Options", "[opA,opC]"}, {"Alias", "alias"}};
    for (const auto& a : attrs) EXPECT_EQ(e->GetTextAttribute(a.Attribute), a.Text) << a.Attribute;
    EXPECT_FALSE(e->HasAttribute("Skipped"));
    // From here on come the kinds stored as child elements. The GUID sits in a Value attribute of
    // its own element, while the blob and the exported text sit in CDATA sections.
    EXPECT_EQ(e->GetElementByTagName("Remark")->Text(), "Text <im> Element");
    EXPECT_EQ(e->GetElementByTagName("Id")->GetTextAttribute("Value"), "{0A1B2C3D-0000-1111-2222-333344445555}");
    EXPECT_EQ(e->GetElementByTagName("Inner")->GetElementByTagName("Note")->Text(), "innen");
    EXPECT_EQ(e->GetElementByTagName("Nums")->ChildCount(), 3);
    EXPECT_NE(e->GetElementByTagName("Pairs")->GetElementByTagName("Item1"), nullptr);
    EXPECT_EQ(e->GetElementByTagName("ItemList")->ChildCount(), 2);
    EXPECT_NE(FindCDataChild(e->GetElementByTagName("Blob")), nullptr);
    EXPECT_NE(FindCDataChild(e->GetElementByTagName("Payload")->GetElementByTagName("Text")), nullptr);

    // Read back: the list reader looks for items under their class name, so rename them.
    for (TQuorXMLNode* c : e->GetElementByTagName("ItemList")->Children()) c->SetTagName("TItem");
    e->GetElementByTagName("Payload")->SetTagName("PayloadTag");
    // The element now carries both Alias and OldAlias with different values, so the loaded text
    // tells which of the two was read.
    e->SetAttribute("OldAlias", std::string("old"));
    TSample back;
    ser.LoadObject(back, e);
    EXPECT_EQ(back.Count, s.Count);
    EXPECT_EQ(back.Big, s.Big) << "64-bit integers stay 64-bit";
    EXPECT_EQ(back.Letter, s.Letter);
    EXPECT_EQ(back.Colour, s.Colour);
    EXPECT_EQ(back.Flag, s.Flag);
    // 2.5 is exact in binary, so plain equality will do; the doubles below are compared with a
    // tolerance of a few last places.
    EXPECT_EQ(back.F, s.F);
    EXPECT_DOUBLE_EQ(back.D, s.D);
    EXPECT_DOUBLE_EQ(back.When, s.When);
    EXPECT_EQ(back.Name, s.Name);
    EXPECT_EQ(back.Remark, s.Remark);
    EXPECT_EQ(back.Options, s.Options);
    EXPECT_EQ(back.Id, s.Id);
    EXPECT_EQ(back.Inner, s.Inner);
    EXPECT_EQ(back.Nums, s.Nums);
    EXPECT_EQ(back.Pairs, s.Pairs);
    EXPECT_EQ(back.Items, s.Items);
    EXPECT_EQ(back.Blob, s.Blob);
    EXPECT_EQ(back.Payload.Text, s.Payload.Text);
    EXPECT_EQ(back.Payload.Other, 0) << "only the exported member";
    EXPECT_EQ(back.Skipped, "");
    EXPECT_EQ(back.Alias, "old") << "read under the attribute's name";
}

TEST(SerializerTest, DefaultsAndEmptyObjectsLeaveNothing) {
    TQuorXMLSerializer<TSample> ser(SampleDesc());
    {
        Doc doc;
        TSample s;  // Flag equals its default, every other member empty
        s.Id = {};
        ser.SaveObject(s, doc.Root());
        TQuorXMLNode* e = doc.Root()->GetElementByTagName("Sample");
        ASSERT_NE(e, nullptr) << "numbers, the GUID and the arrays are still written";
        EXPECT_FALSE(e->HasAttribute("Flag"));
        EXPECT_EQ(e->GetElementByTagName("ItemList"), nullptr) << "an empty list writes no element";
        // Only Flag has a declared default. A number without one is written even when it is zero.
        EXPECT_EQ(e->GetElementByTagName("Inner")->GetTextAttribute("A"), "0");
    }
    {
        Doc doc;
        TSample s = Filled();
        // The WriteItemToXml callback returns this member, so not even an empty Sample element is
        // left behind.
        s.Write = false;
        ser.SaveObject(s, doc.Root());
        EXPECT_EQ(doc.Root()->ChildCount(), 0);
    }
    {
        Doc doc;
        TQuorXMLSerializer<TPayload> p(PayloadDesc());
        TPayload empty;
        // Leaves Other out, since a zero number is still written and its attribute would keep the
        // element alive.
        const TClassDescriptor textOnly = TClassBuilder<TPayload>("TPayload").Str("Text", &TPayload::Text).Build();
        TQuorXMLSerializer<TPayload>(textOnly).SaveObject(empty, doc.Root());
        EXPECT_EQ(doc.Root()->ChildCount(), 0) << "an element without attributes and children is removed";
    }
}

TEST(SerializerTest, ListsSkipOtherTagsAndArraysRejectExtraItems) {
    Doc doc;
    TQuorXMLNode* root = doc.Root();
    root->AddChild("Item")->SetIntAttribute("Nr", 1);
    root->AddChild("Other")->SetIntAttribute("Nr", 2);
    root->AddChild("TItem")->SetIntAttribute("Nr", 3);
    std::vector<TItem> items;
    TQuorXMLSerializer<TItem>(ItemDesc()).LoadList(root, items);
    // The root name Item and the class name TItem are both accepted and Other is passed over, so
    // the entries with Nr 1 and 3 remain.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Nr, 3);

    Doc out;
    TQuorXMLSerializer<TItem>(ItemDesc()).SaveList(items, out.Root());
    EXPECT_EQ(out.Root()->ChildCount(), 2);

    TQuorXMLNode* s = root->AddChild("Sample");
    TQuorXMLNode* nums = s->AddChild("Nums");
    // Four items for an array of three: loading must throw, not write past the end or quietly drop
    // the last one.
    for (int i = 0; i < 4; ++i) nums->AddChild("Item")->SetIntAttribute("Value", i);
    TSample sample;
    EXPECT_THROW(TQuorXMLSerializer<TSample>(SampleDesc()).LoadObject(sample, s), ERangeError);
}

TEST(SerializerTest, WrongElementReadsNothingAndMissingGuidIsEmpty) {
    Doc doc;
    TQuorXMLNode* e = doc.Root()->AddChild("NotSample");
    e->SetIntAttribute("Count", 5);
    TSample s;
    s.Count = 1;
    // The tag is checked before any member is read, so the 5 in NotSample never reaches Count.
    TQuorXMLSerializer<TSample>(SampleDesc()).LoadObject(s, e);
    EXPECT_EQ(s.Count, 1);

    TQuorXMLNode* ok = doc.Root()->AddChild("Sample");
    // Filled beforehand so that the check can tell a GUID that was reset from one that was never
    // touched. Unlike Count, it does not keep its old value when the element lacks it.
    s.Id = "{0A1B2C3D-0000-1111-2222-333344445555}"_guid;
    TQuorXMLSerializer<TSample>(SampleDesc()).LoadObject(s, ok);
    EXPECT_EQ(s.Id, TGUID{});
    EXPECT_EQ(s.Count, 1) << "a missing attribute leaves the member unchanged";
}

}  // namespace
}  // namespace quor
