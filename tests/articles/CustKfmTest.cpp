// Customer article overrides: the residual-length rules, emptiness, filters, copies and the
// "CustKfm.xml" round trip (checked with xmllint and written twice byte for byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "articles/Kfm.CustKfm.h"
#include "articles/st_main.kfmConverter.h"
#include "articles/SurfaceValue.h"
#include "base/Conversions.h"
#include "support/ProcessLocale.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ASCII characters of a UTF-16LE document.
std::string Ascii(const std::string& utf16) {
    // Starts behind the two-byte order mark and takes the low byte of each pair, so 3C 00 becomes
    // "<". Characters beyond ASCII come out wrong, which is enough for searching tag and attribute
    // names.
    std::string out;
    for (std::size_t i = 2; i + 1 < utf16.size(); i += 2) out += utf16[i];
    return out;
}

// A customer file in its own temporary directory. Store writes overrides, Reopen drops the file
// object so that later reads come from disk, and Find searches across all suppliers.
struct CustFile {
    test::TempDir tmp{"articles-custkfm"};
    TStammXmlBaseFile::Ptr<TCustomerKfmXMLFile> file;
    CustFile() { Reopen(); }
    void Reopen() {
        // The old object is released before a new one is made for the same path. createIfNotExists
        // leaves an existing document alone, so stored overrides are still there afterwards.
        file.reset();
        file = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(tmp.Path().string());
        file->createIfNotExists();
    }
    std::string Path() const { return tmp.Path().string() + "/CustKfm.xml"; }
    void Store(const std::vector<std::shared_ptr<TCustomerKfmEntry>>& overrides) {
        file->OpenRw();
        for (const auto& o : overrides) file->AddEnt(o);
        file->Close();
    }
    std::shared_ptr<ICustomerKfmEntry> Find(const std::string& key) {
        // A filter left from an earlier call could hide the entry, so it is lifted before the
        // search.
        file->FilterAllEntries();
        return file->FindOverride(tStKey(key));
    }
};

std::shared_ptr<TCustomerKfmEntry> Override(const std::string& key) {
    auto o = std::make_shared<TCustomerKfmEntry>();
    o->SetKey(tStKey(key));
    return o;
}

TEST(ResidualLength, TextIsRoundedToHundredthsNotCut) {
    struct Case {
        float length;
        const char* text;
    };
    // 4.35f is really about 4.3499999, so cutting would give 4.34; rounding gives 435 hundredths.
    // Trailing zeros are dropped, and 0.004 rounds down to a plain "0".
    const Case cases[] = {{4.35f, "4.35"},  {0.29f, "0.29"}, {5.5f, "5.5"},   {1000, "1000"},
                          {4.356f, "4.36"}, {0, "0"},        {-2.5f, "-2.5"}, {0.004f, "0"}};
    for (const auto& c : cases) EXPECT_EQ(ResidualLengthText(c.length), c.text) << c.length;
}

// The record's text field holds the length with a point whatever the process locale it was written
// under, and reads back to the same value under the other one.
TEST(ResidualLength, TextFieldIsTheSameUnderEveryProcessLocale) {
    // Each pair writes under one locale and reads under the other, so an error made in the same
    // way on both sides cannot cancel out.
    const struct {
        const char* Writer;
        const char* Reader;
    } pairs[] = {{test::kGermanLocale, "C"}, {"C", test::kGermanLocale}};
    for (const auto& p : pairs)
        for (const float length : {4.35f, 1234.5f, -2.5f, 2.0f}) {
            std::string text;
            {
                // The inner block ends the writer's locale before the reader's begins; `text` is
                // declared outside it to survive.
                test::ScopedProcessLocale writer(p.Writer, true);
                text = ResidualLengthText(length);
            }
            test::ScopedProcessLocale reader(p.Reader, true);
            double back = 0;
            // A comma would be the German decimal sign, or a grouping sign in a number such as
            // 1234.5.
            EXPECT_EQ(text.find(','), std::string::npos) << text << " written under " << p.Writer;
            EXPECT_TRUE(TryValDouble(text, back)) << text;
            EXPECT_FLOAT_EQ(static_cast<float>(back), length) << text << " read under " << p.Reader;
        }
}

// The residual-length rules: what the setter keeps, what the file holds and what reads back.
TEST(ResidualLength, RulesThroughTheFile) {
    const float globalDefault = KfmDefaultResidualLength();
    struct Case {
        const char* name;
        bool flagBeforeSet;
        float set;
        const char* attribute;  // nullptr: not written
        bool flagAfterRead;
        float readBack;
    };
    // The presence of the attribute carries the flag, not its value: with the flag on, length 0 is
    // written as "0" and reads back as set, while with the flag off nothing is written and the
    // global default applies.
    const Case cases[] = {
        {"flag off stores 0, default reads", false, 5.5f, nullptr, false, globalDefault},
        {"flag on keeps 5.5", true, 5.5f, "5.5", true, 5.5f},
        {"4.35 stays 4.35", true, 4.35f, "4.35", true, 4.35f},
        {"flag with length 0 keeps the flag", true, 0, "0", true, 0},
        {"rounded to hundredths", true, 4.356f, "4.36", true, 4.36f},
    };
    for (const auto& c : cases) {
        CustFile f;
        auto o = Override("ABC 1");
        o->SetInactive(true);  // keeps the override from being empty
        // The flag has to be set before the length, because the setter does not keep a length
        // while the flag is off.
        o->SetOverrideUsableResidualLength(c.flagBeforeSet);
        o->SetUsableResidualLength(c.set);
        // No rounding in memory: 4.356 is still 4.356 here and becomes "4.36" only as text in the
        // file, which is then the value read back.
        EXPECT_FLOAT_EQ(o->GetUsableResidualLength(), c.flagBeforeSet ? c.set : globalDefault) << c.name;
        f.Store({o});
        const std::string xml = Ascii(ReadAll(f.Path()));
        // The closing quote is part of the search text, so a longer number that merely begins with
        // the expected digits does not pass.
        if (c.attribute)
            EXPECT_NE(xml.find(std::string("UsableResidualLength=\"") + c.attribute + "\""), std::string::npos)
                << c.name << "\n" << xml;
        else
            EXPECT_EQ(xml.find("UsableResidualLength"), std::string::npos) << c.name;
        f.Reopen();
        auto back = f.Find("ABC 1");
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(back->GetOverrideUsableResidualLength(), c.flagAfterRead) << c.name;
        EXPECT_FLOAT_EQ(back->GetUsableResidualLength(), c.readBack) << c.name;
    }
}

TEST(CustomerOverride, EmptinessAndCopies) {
    struct Case {
        const char* name;
        std::function<void(TCustomerKfmEntry&)> change;
        bool empty;
    };
    // A flag alone makes an override non-empty, even with its length still 0. A colour entry
    // counts only when it is in stock, so adding a default one changes nothing.
    const Case cases[] = {
        {"new", [](TCustomerKfmEntry&) {}, true},
        {"profile composite flag", [](TCustomerKfmEntry& o) { o.SetUseProfileComposite(true); }, false},
        {"residual flag", [](TCustomerKfmEntry& o) { o.SetOverrideUsableResidualLength(true); }, false},
        {"bar length 3", [](TCustomerKfmEntry& o) { o.SetIgnoreBarLength(3, true); }, false},
        {"product group", [](TCustomerKfmEntry& o) { o.SetProductGroup("P"); }, false},
        {"colour not in stock", [](TCustomerKfmEntry& o) { o.GetColorEntries().Add(std::make_shared<TCustomerKfmColorEntry>()); }, true},
        {"colour in stock",
         [](TCustomerKfmEntry& o) {
             auto c = std::make_shared<TCustomerKfmColorEntry>();
             c->IsInStock = true;
             o.GetColorEntries().Add(c);
         },
         false},
    };
    for (const auto& c : cases) {
        TCustomerKfmEntry o;
        c.change(o);
        EXPECT_EQ(o.IsEmpty(), c.empty) << c.name;
    }
    TCustomerKfmEntry o;
    // 0 and 4 lie just outside the accepted bar lengths; 3 is accepted in the table above.
    EXPECT_THROW(o.GetIgnoreBarLength(0), ERangeError);
    EXPECT_THROW(o.SetIgnoreBarLength(4, true), ERangeError);

    auto src = Override("ABC 1");
    auto c = std::make_shared<TCustomerKfmColorEntry>();
    c->ColorKey = "K";
    src->GetColorEntries().Add(c);
    auto copy = std::dynamic_pointer_cast<ICustomerKfmEntry>(src->clone());
    // Changing the copy's colour entry must not reach the source, so clone has to duplicate the
    // entries and not just share their pointers.
    copy->GetColorEntries()[0]->ColorKey = "changed";
    EXPECT_EQ(src->GetColorEntries()[0]->ColorKey, "K");
    EXPECT_EQ(copy->GetKey().Str(), "ABC 1");
}

TEST(CustomerOverrideFile, FilterFollowsTheSupplier) {
    CustFile f;
    // The filter value is the supplier part of the text: "abcd" is cut to three characters and put
    // in upper case, giving "ABC".
    f.file->ConfigureFilters("abcd");
    auto first = f.file->GetFilterKey(0);
    EXPECT_EQ(first->GetFilterValue(), "ABC");
    f.file->ConfigureFilters("ABC");
    // The filter object itself must be the same one, not just an equal value.
    EXPECT_EQ(f.file->GetFilterKey(0), first);  // the same value: nothing changes
    f.file->FilterAllEntries();
    EXPECT_EQ(f.file->GetFilterKey(0)->GetFilterValue(), "");
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(f.file->GetItemName().rfind("Eigene Artikeldaten", 0), 0u);
}

TEST(CustomerOverrideFile, RoundTripKeepsEveryValueAndWritesTheSameBytesAgain) {
    CustFile f;
    const TGUID coater = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"_guid;
    const TGUID foil = "{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}"_guid;
    auto a = Override("ABC 1\x81\xE4");  // bytes above 127 survive through KeyMime
    a->SetInactive(true);
    a->SetOverrideDescription(true);
    // Angle brackets, ampersand and quotes all have to be escaped in an XML attribute and come
    // back unchanged.
    a->SetDescription("Eigene <Beschreibung> & \"mehr\"");
    a->SetProfileComposite(4);
    a->SetOverrideUsableResidualLength(true);
    a->SetUsableResidualLength(4.35f);
    a->SetIgnoreBarLength(2, true);
    a->SetPBZSawing(-7);
    a->SetPBZMachining(12);
    a->SetProcessingSite(vo_werkstatt3);
    a->SetProductGroup("PG\xC3\xA4");
    a->SetPriceType(3);
    // Adds a colour to `a`, given either by code or by GUID. A GUID colour starts from an empty
    // surface, so its type has to be set separately. The order of the calls is the order checked
    // after reading.
    auto colour = [&](int16_t art, const std::string& code, const TGUID* g, bool stock) {
        auto c = std::make_shared<TCustomerKfmColorEntry>();
        c->ColorKey = "ABC 1 " + code;
        c->Color = g ? t1Oberfl{} : MakeSurfaceColor(art, code);
        c->Color.art = art;
        if (g) c->Color.Setid(*g);
        c->FromAmountId = 2;
        c->ProfileComposite = 1;
        c->IsInStock = stock;
        a->GetColorEntries().Add(c);
    };
    colour(oa_RAL, "9016", nullptr, true);
    colour(oa_Coater, "", &coater, true);
    colour(oa_Lamination, "", &foil, true);
    colour(oa_RAL, "9010", nullptr, false);
    // This supplier stands between two overrides of ABC. Entries keep their order in the file, so
    // ABC, XYZ, ABC needs a second element for ABC instead of merging the two.
    auto b = Override("XYZ 2");
    b->SetReactivated(true);
    auto c = Override("ABC 3");
    c->SetIgnoreFoil(true);
    f.Store({a, b, c});
    const std::string first = ReadAll(f.Path());
    // xmllint exits with 0 only for a well-formed document. The tool has to be installed: without
    // it the shell returns a nonzero status and the check fails.
    EXPECT_EQ(std::system(("xmllint --noout --nonet '" + f.Path() + "' 2>/dev/null").c_str()), 0);
    const std::string xml = Ascii(first);
    // Two runs of the same supplier around another one give two "Supplier" elements.
    std::size_t n = 0;
    for (std::size_t p = xml.find("<Supplier Name=\"ABC\""); p != std::string::npos; p = xml.find("<Supplier Name=\"ABC\"", p + 1)) ++n;
    EXPECT_EQ(n, 2u) << xml;
    EXPECT_EQ(xml.find("9010"), std::string::npos);  // not in stock: not written

    f.Reopen();
    auto back = f.Find(std::string("ABC 1\x81\xE4"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetInactive());
    EXPECT_EQ(back->GetDescription(), a->GetDescription());
    EXPECT_EQ(back->GetProfileComposite(), 4);
    EXPECT_FLOAT_EQ(back->GetUsableResidualLength(), 4.35f);
    EXPECT_TRUE(back->GetIgnoreBarLength(2));
    EXPECT_EQ(back->GetPBZSawing(), -7);
    EXPECT_EQ(back->GetProcessingSite(), vo_werkstatt3);
    EXPECT_EQ(back->GetProductGroup(), "PG\xC3\xA4");
    // Four colours were added and three come back. The count must hold before the entries are
    // indexed below.
    ASSERT_EQ(back->GetColorEntries().Count(), 3);
    EXPECT_EQ(back->GetColorEntries()[0]->Color.bez().Str(), "9016");
    EXPECT_TRUE(back->GetColorEntries()[1]->Color.id() == coater);
    EXPECT_TRUE(back->GetColorEntries()[2]->Color.id() == foil);
    // Coater and foil share the colour key "ABC 1 " because both codes are empty, so the surface
    // has to tell them apart. 1 is the composite marking and 2 the amount id set in the lambda.
    EXPECT_NE(back->FindColorEntry("ABC 1 ", back->GetColorEntries()[1]->Color, 1, 2), nullptr);
    EXPECT_TRUE(f.Find("XYZ 2")->GetReactivated());

    // Read everything and write it again: the same bytes.
    std::vector<std::shared_ptr<TCustomerKfmEntry>> all;
    f.file->FilterAllEntries();
    // Entries are numbered from 1 to GetSize inclusive, and the filter is lifted first so that all
    // three overrides are counted.
    for (int32_t i = 1; i <= f.file->GetSize(); ++i)
        all.push_back(std::dynamic_pointer_cast<TCustomerKfmEntry>(f.file->ReadEnt(i)->clone()));
    ASSERT_EQ(all.size(), 3u);
    // The second file has its own directory, so equal bytes mean that order, grouping and number
    // texts survive a full read and write.
    CustFile second;
    second.Store(all);
    EXPECT_EQ(ReadAll(second.Path()), first);
}

TEST(CustomerOverrideFile, KeyTextAloneIsReadInTheSystemCodePage) {
    CustFile f;
    // The entry has a Key but no KeyMime, so the key is taken from the UTF-8 text and converted:
    // C3 A4 becomes the single byte E4. The unknown Bogus attribute must not stop the reading.
    const std::string doc =
        "<CustomerKfm><Supplier Name=\"ABC\"><Entry Key=\"ABC \xC3\xA4\" Inactive=\"1\" Bogus=\"x\">"
        "<ColEntry ColorKey=\"K\xC3\xA4\" ColorType=\"4\" ColorName=\"OTAxNg==\" IsInStock=\"1\"/></Entry></Supplier>"
        "</CustomerKfm>";
    f.file.reset();
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before Reopen reads it.
    std::ofstream(f.Path(), std::ios::binary) << doc;
    f.Reopen();
    auto o = f.Find(std::string("ABC \xE4"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetKey().Str(), "ABC \xE4");
    ASSERT_EQ(o->GetColorEntries().Count(), 1);
    EXPECT_EQ(o->GetColorEntries()[0]->ColorKey, "K\xE4");
    EXPECT_EQ(o->GetColorEntries()[0]->Color.bez().Str(), "9016");
}

}  // namespace

// A residual length a float cannot hold is refused; the article keeps the global default.
TEST(CustomerOverrideFile, ResidualLengthOutsideTheFloatRangeIsRefused) {
    struct Case {
        const char* text;
        bool kept;
        float value;
    };
    // 1e40 fits a double but not a float, whose largest value is about 3.4e38, so narrowing it
    // would not give a usable length. 3e38 lies just below that limit and is kept.
    const Case cases[] = {{"4.5", true, 4.5f}, {"1e40", false, 0}, {"-1e40", false, 0}, {"inf", false, 0},
                          {"nan", false, 0},   {"x", false, 0},    {"3e38", true, 3e38f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CustFile f;
        f.file.reset();
        std::ofstream(f.Path(), std::ios::binary)
            << "<CustomerKfm><Supplier Name=\"ABC\"><Entry Key=\"ABC 1\" UsableResidualLength=\"" << c.text
            << "\"/></Supplier></CustomerKfm>";
        f.Reopen();
        auto o = f.Find("ABC 1");
        // A refused length costs only that attribute: the override itself is still read.
        ASSERT_NE(o, nullptr);
        // Refusal leaves the flag off, as if the attribute were not there, and that makes the
        // getter return the global default.
        EXPECT_EQ(o->GetOverrideUsableResidualLength(), c.kept);
        EXPECT_FLOAT_EQ(o->GetUsableResidualLength(), c.kept ? c.value : KfmDefaultResidualLength());
    }
}
