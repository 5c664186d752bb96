/*
 * Checks a property tree that shows and edits an object's registered properties as text.
 * RegisterTestClasses describes a small class model through accessor lambdas; a TdvRTTIList on an
 * object then holds one node for each property that passes its filter. Reading or writing a node
 * goes through those lambdas to the live object, so tests can change either side and look at the
 * other. Set and object nodes can create child lists, whose edits reach the same object. Nodes
 * belong to their list, and references to them must be fetched again once the list has been
 * rebuilt.
 */
#include "base/QuorRTTI.h"

#include <gtest/gtest.h>

#include "base/Conversions.h"

#include <cmath>
#include <mutex>

namespace quor {
namespace {

// A small component model, registered the way a class library registers its published properties.
struct TTestBase {
    // The virtual destructor makes the hierarchy polymorphic, so the real class of an object held
    // through a base pointer can be found at run time. The tests rely on this when a TBoldFont in
    // a TTestFont pointer is shown under its own name.
    virtual ~TTestBase() = default;
    std::string Name;
    int32_t Tag = 0;
};

struct TTestFont : TTestBase {
    int32_t Size = 8;
};
struct TBoldFont : TTestFont {};

struct TTestStrings : TTestBase {
    std::vector<std::string> Lines;
};

enum TLetters { a, b, c };
enum TAlign { alNone, alTop, alBottom, alClient };

const TEnumTypeInfo kLetters{"TLetters", 0, 2, {"a", "b", "c"}};
const TSetTypeInfo kLetterSet{"TLetterSet", &kLetters};
const TEnumTypeInfo kAlign{"TAlign", 0, 3, {"alNone", "alTop", "alBottom", "alClient"}};
// This type has no names, so its members are shown by number. It is the base type of kHighBits,
// whose own range is only 30 to 33.
const TEnumTypeInfo kByte{"Byte", 0, 255, {}, nullptr, true};
const TEnumTypeInfo kHighBits{"THighBits", 30, 33, {}, &kByte, true};
const TSetTypeInfo kHighSet{"THighSet", &kHighBits};
// Highest value above 255: only the ordinals up to 255 are offered.
const TEnumTypeInfo kWide = [] {
    // Of the 301 entries only 0, 2, 3 and 300 get a name; the rest stay empty. The list of allowed
    // values skips empty names and repeats, which leaves w0 and w2.
    TEnumTypeInfo t{"TWide", 0, 300, std::vector<std::string>(301)};
    t.Names[0] = "w0";
    t.Names[2] = "w2";
    t.Names[3] = "w0";  // repeated name
    t.Names[300] = "w300";
    return t;
}();

// Partner is declared with the common base, so it can hold any class of the model, whereas Font
// and Items accept only their own branch.
struct TTestControl : TTestBase {
    std::string Caption;
    int32_t Color = 0;
    bool Enabled = true;
    int32_t Align = alNone;
    uint32_t Letters = 0;
    uint32_t High = 0;
    double Ratio = 0;
    float Weight = 0;
    long double Precise = 0;
    int64_t Count = 0;      // Comp
    int64_t PriceCents = 0; // Currency: 4 decimals fixed
    std::string Short, Ansi;
    uint8_t Letter = 'x';
    char16_t WLetter = u'y';
    std::string WideText, Data;
    int32_t Wide = 0;
    int32_t Fixed = 7;
    TTestFont* Font = nullptr;
    TTestStrings* Items = nullptr;
    TTestBase* Partner = nullptr;
};

void RegisterTestClasses() {
    // SetUp runs before each test, but the registrations are kept across tests, so they are made
    // only once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterRttiClass<TTestBase>("TTestBase")
            .String("Name", [](const TTestBase& o) { return o.Name; }, [](TTestBase& o, const std::string& v) { o.Name = v; })
            .Integer("Tag", [](const TTestBase& o) { return o.Tag; }, [](TTestBase& o, int32_t v) { o.Tag = v; });
        RegisterRttiClass<TTestFont, TTestBase>("TTestFont")
            .Integer("Size", [](const TTestFont& o) { return o.Size; }, [](TTestFont& o, int32_t v) { o.Size = v; });
        RegisterRttiClass<TBoldFont, TTestFont>("TBoldFont");
        // The Lines accessors make this class a string list: a property that holds such an object
        // shows and takes its text instead of a class name.
        RegisterRttiClass<TTestStrings, TTestBase>("TTestStrings")
            .Lines([](const TTestStrings& o) { return o.Lines; },
                   [](TTestStrings& o, const std::vector<std::string>& l) { o.Lines = l; });
        using C = TTestControl;
        // These 24 properties and the inherited Name and Tag make the 26 nodes the tests expect.
        // Price is stored as a whole number of ten-thousandths, and rounding keeps 19.99 at 199900
        // where truncation could lose one unit. Fixed has no setter, and Big and OnClick have no
        // accessors at all, so they read as empty text. Adding a property here means updating the
        // count and the expected name order.
        RegisterRttiClass<C, TTestBase>("TTestControl")
            .String("caption", [](const C& o) { return o.Caption; }, [](C& o, const std::string& v) { o.Caption = v; })
            .Integer("Color", [](const C& o) { return o.Color; }, [](C& o, int32_t v) { o.Color = v; })
            .Bool("Enabled", [](const C& o) { return o.Enabled; }, [](C& o, bool v) { o.Enabled = v; })
            .Enum("Align", kAlign, [](const C& o) { return o.Align; }, [](C& o, int32_t v) { o.Align = v; })
            .Set("Letters", kLetterSet, [](const C& o) { return o.Letters; }, [](C& o, uint32_t v) { o.Letters = v; })
            .Set("High", kHighSet, [](const C& o) { return o.High; }, [](C& o, uint32_t v) { o.High = v; })
            .Float("Ratio", TFloatType::ftDouble, [](const C& o) { return o.Ratio; }, [](C& o, long double v) { o.Ratio = double(v); })
            .Float("Weight", TFloatType::ftSingle, [](const C& o) { return o.Weight; }, [](C& o, long double v) { o.Weight = float(v); })
            .Float("Precise", TFloatType::ftExtended, [](const C& o) { return o.Precise; }, [](C& o, long double v) { o.Precise = v; })
            .Float("Count", TFloatType::ftComp, [](const C& o) { return (long double)o.Count; }, [](C& o, long double v) { o.Count = int64_t(v); })
            .Float("Price", TFloatType::ftCurr, [](const C& o) { return o.PriceCents / 10000.0L; },
                   [](C& o, long double v) { o.PriceCents = int64_t(std::llround(v * 10000)); })
            .Text("Short", tkString, [](const C& o) { return o.Short; }, [](C& o, const std::string& v) { o.Short = v; })
            .Text("Ansi", tkLString, [](const C& o) { return o.Ansi; }, [](C& o, const std::string& v) { o.Ansi = v; })
            .Char("Letter", [](const C& o) { return o.Letter; }, [](C& o, int32_t v) { o.Letter = uint8_t(v); })
            .WChar("WLetter", [](const C& o) { return o.WLetter; }, [](C& o, int32_t v) { o.WLetter = char16_t(v); })
            .Text("WideText", tkWString, [](const C& o) { return o.WideText; }, [](C& o, const std::string& v) { o.WideText = v; })
            .Text("Data", tkVariant, [](const C& o) { return o.Data; }, [](C& o, const std::string& v) { o.Data = v; })
            .Enum("Wide", kWide, [](const C& o) { return o.Wide; }, [](C& o, int32_t v) { o.Wide = v; })
            .Integer("Fixed", [](const C& o) { return o.Fixed; })
            .Other("Big", tkInt64, "Int64")
            .Other("OnClick", tkMethod, "TNotifyEvent")
            .Object<TTestFont>("Font", [](const C& o) { return o.Font; }, [](C& o, TTestFont* v) { o.Font = v; })
            .Object<TTestStrings>("Items", [](const C& o) { return o.Items; }, [](C& o, TTestStrings* v) { o.Items = v; })
            .Object<TTestBase>("Partner", [](const C& o) { return o.Partner; }, [](C& o, TTestBase* v) { o.Partner = v; });
    });
}

class PropertyTree : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so control starts from its defaults
    // every time; only the two links to the helper objects are set here, and Partner stays null.
    void SetUp() override {
        RegisterTestClasses();
        font.Name = "Body";
        strings.Lines = {};
        control.Font = &font;
        control.Items = &strings;
    }
    // Throws on an unknown name, so a misspelt property fails the test with its name instead of
    // through a null pointer.
    TdvRTTIProp& Node(TdvRTTIList& list, const std::string& name) {
        TdvRTTIProp* p = list.ItemsByName(name);
        if (!p) throw std::runtime_error("no property " + name);
        return *p;
    }

    TTestFont font;
    TTestStrings strings;
    TTestControl control;
};

TEST_F(PropertyTree, EmptyListsAndRebuilding) {
    TdvRTTIList none;
    EXPECT_EQ(none.count(), 0);
    TdvRTTIList list(&control);
    EXPECT_EQ(list.count(), 26);
    // The filter is a mask of type kinds, so 0 lets no property through.
    list.SetFilter(0);
    EXPECT_EQ(list.count(), 0);
    list.SetFilter(tkAny);

    TdvRTTIProp* fontNode = list.ItemsByName("Font");
    ASSERT_TRUE(fontNode->CreateChilds());
    TdvRTTIList* children = fontNode->Childs();
    list.SetObj(&control);  // same object: nodes and child lists stay
    EXPECT_EQ(list.ItemsByName("Font"), fontNode);
    EXPECT_EQ(fontNode->Childs(), children);

    TTestControl other;
    list.SetObj(&other);
    EXPECT_EQ(list.count(), 26);
    EXPECT_EQ(list.ItemsByName("Font")->Value(), "(leer)");
    // An empty object clears the list, just as a list built without an object has no nodes.
    list.SetObj(TRttiObject{});
    EXPECT_EQ(list.count(), 0);
}

TEST_F(PropertyTree, NameOrderAndLookup) {
    TdvRTTIList list(&control);
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i) names.push_back(list.Items(i)->Name());
    // The order ignores case, which puts caption between Big and Color, and WLetter after
    // WideText.
    const std::vector<std::string> expected = {
        "Align", "Ansi", "Big", "caption", "Color", "Count", "Data", "Enabled", "Fixed", "Font", "High", "Items",
        "Letter", "Letters", "Name", "OnClick", "Partner", "Precise", "Price", "Ratio", "Short", "Tag", "Weight",
        "Wide", "WideText", "WLetter",
    };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(&Node(list, "CAPTION"), list.Items(3));
    EXPECT_EQ(list.ItemsByName("Colour"), nullptr);
    EXPECT_EQ(list.Items(3)->Index(), 3);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    EXPECT_THROW(list.Items(26), EArgumentOutOfRangeException);
    EXPECT_THROW(list.Items(-1), EArgumentOutOfRangeException);
    EXPECT_EQ(Node(list, "Align").TypeName(), "TAlign");
    EXPECT_EQ(Node(list, "Font").TypeName(), "TTestFont");

    EXPECT_TRUE(PropNameLess("Name", "NameX"));
    // Shows that names are compared in upper case: in ASCII the underscore comes after Z but
    // before z, so folding to lower case would give the opposite answer.
    EXPECT_TRUE(PropNameLess("a_b", "aZ") == ('_' < 'Z'));
    // Names that differ only in case are equivalent, so neither is less than the other.
    EXPECT_FALSE(PropNameLess("Color", "COLOR"));
}

// The rows run in order on one object, so some depend on the row before: an empty text leaves Tag
// at the 42 just written, and the unknown name nowhere leaves Align at alClient. Text that is no
// integer, or does not fit 32 bits, writes 0 to Tag. Character properties take only the first
// character. Digits follow the stored type, so a single shows 1234567.8 as 1234568. The 18 digits
// of Count exceed the 53-bit precision of a double and pass through long double.
TEST_F(PropertyTree, StandardValuesReadAndWritten) {
    TdvRTTIList list(&control);
    struct Case { const char* prop; const char* write; std::string read; } cases[] = {
        {"Tag", "42", "42"},        {"Tag", "", "42"},          {"Tag", "abc", "0"},
        {"Tag", "$FF", "255"},      {"Tag", "-12", "-12"},      {"Tag", "70000000000", "0"},
        {"Letter", "ÄB", "Ä"},      {"Letter", "", std::string(1, '\0')},
        {"WLetter", "€x", "€"},     {"Align", "ALCLIENT", "alClient"}, {"Align", "nowhere", "alClient"},
        {"Enabled", "false", "False"}, {"Enabled", "TRUE", "True"},
        {"Ratio", "0.1", "0.1"},    {"Ratio", "", "0.1"},       {"Ratio", "1e-7", "1E-7"},
        {"Weight", "0.1", "0.1"},   {"Precise", "0.1", "0.1"},  {"Weight", "1234567.8", "1234568"},
        {"Count", "123456789012345678", "123456789012345678"}, {"Price", "19.99", "19.99"},
        {"Short", "kurz", "kurz"},  {"Ansi", "äb", "äb"},
        {"caption", "Größe", "Größe"}, {"WideText", "ω", "ω"}, {"Data", "17", "17"},
        {"Big", nullptr, ""},       {"OnClick", nullptr, ""},
    };
    for (const auto& c : cases) {
        TdvRTTIProp& p = Node(list, c.prop);
        if (c.write) p.SetValue(c.write);
        EXPECT_EQ(p.Value(), c.read) << c.prop << " <- " << (c.write ? c.write : "(nothing)");
    }
    EXPECT_EQ(control.Ratio, 1e-7);
    EXPECT_EQ(control.Letter, 0);  // "" wrote code 0 last
    EXPECT_EQ(control.WLetter, u'€');
}

TEST_F(PropertyTree, FailedWritesKeepTheValue) {
    TdvRTTIList list(&control);
    control.Ratio = 2.5;
    // The text is converted before the setter is called, so a failed conversion leaves the old
    // number in place.
    EXPECT_THROW(Node(list, "Ratio").SetValue("abc"), EConvertError);
    // Only the separator in force is accepted: 1,5 fails under the point and 1.5 fails under the
    // comma. The setting lies outside the list and is put back below.
    SetLocaleDecimalSeparator(".");
    EXPECT_THROW(Node(list, "Ratio").SetValue("1,5"), EConvertError);
    EXPECT_EQ(control.Ratio, 2.5);
    SetLocaleDecimalSeparator(",");
    Node(list, "Ratio").SetValue("1,5");
    EXPECT_EQ(control.Ratio, 1.5);
    EXPECT_EQ(Node(list, "Ratio").Value(), "1,5");
    EXPECT_THROW(Node(list, "Ratio").SetValue("1.5"), EConvertError);
    SetLocaleDecimalSeparator("");
    // A wide character needs at least one character of text, unlike Letter, which stores code 0
    // for an empty one.
    EXPECT_THROW(Node(list, "WLetter").SetValue(""), ERangeError);
    EXPECT_EQ(control.WLetter, u'y');
    try {
        Node(list, "Big").SetValue("1");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TdvStandardProp.SetValue");
    }
    TdvRTTIProp& fixed = Node(list, "Fixed");
    EXPECT_FALSE(fixed.Readonly());  // no write accessor
    EXPECT_TRUE(Node(list, "Tag").Readonly());
    EXPECT_THROW(fixed.SetValue("1"), EPropertyError);
    EXPECT_EQ(control.Fixed, 7);
}

TEST_F(PropertyTree, SetsAndTheirMembers) {
    // Each member is the bit of its ordinal, so a and b together give the value 3.
    control.Letters = (1u << a) | (1u << b);
    TdvRTTIList list(&control);
    TdvRTTIProp& set = Node(list, "Letters");
    EXPECT_EQ(set.Value(), "[a,b]");
    EXPECT_TRUE(set.CanHaveChilds());
    ASSERT_TRUE(set.CreateChilds());
    TdvRTTIList& members = *set.Childs();
    ASSERT_EQ(members.count(), 3);
    EXPECT_EQ(members.Items(0)->Name(), "a");
    EXPECT_EQ(members.Items(0)->Value(), "True");
    EXPECT_EQ(members.Items(2)->Value(), "False");
    EXPECT_EQ(*members.Items(0)->GetValues(), (std::vector<std::string>{"False", "True"}));
    // Any text other than True, in whatever case, counts as False, so yes removes a from the set.
    // The member node writes through to the control, and the set node shows the result at once.
    members.Items(0)->SetValue("yes");
    EXPECT_EQ(set.Value(), "[b]");
    members.Items(2)->SetValue("tRUE");
    EXPECT_EQ(control.Letters, (1u << b) | (1u << c));
    // At this point the set holds b and c; swapping b takes it out and leaves c, the value 4.
    members.Items(1)->SwapValue();
    EXPECT_EQ(set.Value(), "[c]");

    set.SetValue("[ a , c ]");
    EXPECT_EQ(control.Letters, (1u << a) | (1u << c));
    set.SetValue("[]");
    EXPECT_EQ(control.Letters, 0u);
    control.Letters = 2;
    // An unknown name rejects the whole text before anything is written, so not even the valid a
    // gets in and the value stays 2.
    EXPECT_THROW(set.SetValue("[a,z]"), EPropertyConvertError);
    EXPECT_EQ(control.Letters, 2u);

    // Members above ordinal 31 read as absent and cannot be set.
    TdvRTTIProp& high = Node(list, "High");
    // Member nodes start at ordinal 0 of the base type, not at 30, so index and ordinal are the
    // same here.
    ASSERT_TRUE(high.CreateChilds());
    ASSERT_EQ(high.Childs()->count(), 256);  // the whole base type
    TdvRTTIProp& m31 = *high.Childs()->Items(31);
    TdvRTTIProp& m32 = *high.Childs()->Items(32);
    EXPECT_EQ(m32.Name(), "32");
    m31.SetValue("True");
    m32.SetValue("True");
    EXPECT_EQ(m32.Value(), "False");
    EXPECT_EQ(control.High, 1u << 31);
    EXPECT_EQ(high.Value(), "[31]");
}

TEST_F(PropertyTree, ObjectValuedProperties) {
    TdvRTTIList list(&control);
    TdvRTTIProp& fontNode = Node(list, "Font");
    EXPECT_EQ(fontNode.Value(), "(TTestFont)");
    EXPECT_TRUE(fontNode.CanHaveChilds());
    EXPECT_EQ(Node(list, "Partner").Value(), "(leer)");
    EXPECT_FALSE(Node(list, "Partner").CanHaveChilds());

    TdvRTTIProp& items = Node(list, "Items");
    EXPECT_EQ(items.Value(), "");
    // Both line endings are accepted on input, and the final break adds no empty fourth line. On
    // output every line, the last included, ends with CR LF.
    items.SetValue("one\r\ntwo\nthree\r\n");
    EXPECT_EQ(strings.Lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(items.Value(), "one\r\ntwo\r\nthree\r\n");

    // Children: the held object's properties, all kinds, whatever the owner's filter.
    list.SetFilter(TypeKindBit(tkClass));
    // Changing the filter rebuilds the nodes, so Font is looked up again instead of using
    // fontNode. Its three children are Size and the inherited Name and Tag, although none of them
    // is of the class kind the owner's filter asks for.
    TdvRTTIProp& f = Node(list, "Font");
    ASSERT_TRUE(f.CreateChilds());
    EXPECT_EQ(f.Childs()->count(), 3);
    Node(*f.Childs(), "Size").SetValue("12");
    EXPECT_EQ(font.Size, 12);
    EXPECT_TRUE(Node(list, "Partner").CreateChilds());  // object node without object: no children
    EXPECT_EQ(Node(list, "Partner").Childs(), nullptr);
    EXPECT_EQ(dynamic_cast<TdvClassProp&>(f).Get_Object().Ptr, &font);
}

TEST_F(PropertyTree, AssigningObjectsByName) {
    TdvRTTIList list(&control);
    TdvRTTIProp& fontNode = Node(list, "Font");
    fontNode.SetValue("anything");  // no callback: nothing changes
    EXPECT_EQ(control.Font, &font);

    TBoldFont bold;
    TTestStrings other;
    // The callback turns a name into an object, and the node then checks its class against the
    // declared one. A descendant fits; an object of another class, or no object, stores null.
    list.SetOnGetObject([&](TdvRTTIList*, const std::string& name) -> TRttiObject {
        if (name == "bold") return MakeRttiObject(&bold);
        if (name == "strings") return MakeRttiObject(&other);
        return {};
    });
    fontNode.SetValue("bold");  // a descendant of the declared class
    EXPECT_EQ(control.Font, &bold);
    EXPECT_EQ(fontNode.Value(), "(TBoldFont)");
    fontNode.SetValue("strings");  // another class: none
    EXPECT_EQ(control.Font, nullptr);
    Node(list, "Partner").SetValue("bold");  // declared as the common base: fits
    EXPECT_EQ(control.Partner, &bold);
    Node(list, "Partner").SetValue("nobody");
    EXPECT_EQ(control.Partner, nullptr);
    // A held string list takes the text as its lines instead.
    Node(list, "Partner").SetValue("strings");
    EXPECT_EQ(control.Partner, &other);
    Node(list, "Partner").SetValue("nobody");
    EXPECT_EQ(control.Partner, &other);
    EXPECT_EQ(other.Lines, (std::vector<std::string>{"nobody"}));

    // Child lists take over the callback.
    control.Font = &font;
    // The detour through the empty object forces a rebuild, since SetObj with the object already
    // shown keeps the existing nodes.
    list.SetObj(TRttiObject{});
    list.SetObj(&control);
    ASSERT_TRUE(Node(list, "Letters").CreateChilds());
    EXPECT_TRUE(bool(Node(list, "Letters").Childs()->OnGetObject()));
}

TEST_F(PropertyTree, AllowedValuesAndSwapping) {
    TdvRTTIList list(&control);
    EXPECT_EQ(*Node(list, "Align").GetValues(), (std::vector<std::string>{"alNone", "alTop", "alBottom", "alClient"}));
    EXPECT_FALSE(Node(list, "Tag").HasValues());
    EXPECT_TRUE(Node(list, "Enabled").HasValues());

    // SwapValue moves on to the next allowed value and wraps from the last to the first, so
    // alClient becomes alNone. A property without a list of values, like Tag, is left as it is.
    Node(list, "Enabled").SwapValue();
    EXPECT_FALSE(control.Enabled);
    Node(list, "Enabled").SwapValue();
    EXPECT_TRUE(control.Enabled);
    control.Align = alClient;
    Node(list, "Align").SwapValue();
    EXPECT_EQ(control.Align, alNone);
    control.Tag = 5;
    Node(list, "Tag").SwapValue();
    EXPECT_EQ(control.Tag, 5);

    EXPECT_EQ(*Node(list, "Wide").GetValues(), (std::vector<std::string>{"w0", "w2"}));
    Node(list, "Wide").SetValue("w300");  // beyond 255: not found by name
    EXPECT_EQ(control.Wide, 0);
    Node(list, "Wide").SetValue("W2");
    EXPECT_EQ(control.Wide, 2);
}

}  // namespace
}  // namespace quor
