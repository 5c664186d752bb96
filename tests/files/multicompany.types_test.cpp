/*
 * Exercises the company data types: their fields and lists, their XML form, the lookups, the
 * global mode queries and the binary security identifier. FakeNode plays the part of an XML
 * element, because SaveToXml and LoadFromXml accept it through its attribute and child operations.
 * The XML tests fill a company, save it into such a tree, then inspect the tree or load it into
 * another company. The mode queries read static state of TMultiCompanyData, so their fixture
 * creates that state before each test and resets it afterwards.
 */
#include "files/multicompany.types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace quor {
namespace {

// A small element tree with the typed attribute operations the company's XML form uses.
struct FakeNode {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs;
    // The tree owns its nodes through unique_ptr, so raw node pointers handed out stay valid when
    // this vector grows.
    std::vector<std::unique_ptr<FakeNode>> children;

    // Both texts are taken by value because they are lowered in place. The cast to unsigned char
    // is needed: std::tolower is undefined for negative char values, such as the bytes of a UTF-8
    // umlaut where char is signed.
    static bool Same(std::string a, std::string b) {
        for (auto* s : {&a, &b})
            for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return a == b;
    }
    // The result points into attrs, so it holds only until another attribute is added. A null
    // result means the attribute is missing, which is different from an empty value.
    const std::string* Find(const std::string& name) const {
        for (const auto& [k, v] : attrs)
            if (Same(k, name)) return &v;
        return nullptr;
    }
    // Replacing a value keeps the attribute's place and first spelling, while a new name goes to
    // the end. The checks by index below rely on this order.
    void Set(const std::string& name, const std::string& value) {
        for (auto& [k, v] : attrs)
            if (Same(k, name)) {
                v = value;
                return;
            }
        attrs.emplace_back(name, value);
    }
    void SetIntAttribute(const std::string& n, int32_t v) { Set(n, std::to_string(v)); }
    void SetInt16Attribute(const std::string& n, int16_t v) { Set(n, std::to_string(v)); }
    void SetBoolAttribute(const std::string& n, bool v) { Set(n, v ? "1" : "0"); }
    void SetTextAttribute(const std::string& n, const std::string& v) { Set(n, v); }
    // A missing attribute, text that does not start with a number and a number too large for int
    // all give 0. std::stoi stops at the first character that does not fit, so "12ab" reads as 12.
    int32_t GetIntAttribute(const std::string& n) const {
        const std::string* v = Find(n);
        try {
            return v ? std::stoi(*v) : 0;
        } catch (...) {
            return 0;
        }
    }
    // Narrows after parsing, without a range check: "40000" comes back as -25536.
    int16_t GetInt16Attribute(const std::string& n) const { return static_cast<int16_t>(GetIntAttribute(n)); }
    // The default answers for missing, empty or unparsable text. The two words are tried first,
    // then a number counts as true only above zero: "2" gives true, "0" and "-1" give false.
    bool GetBoolAttributeDef(const std::string& n, bool def) const {
        const std::string* v = Find(n);
        if (!v || v->empty()) return def;
        if (Same(*v, "true")) return true;
        if (Same(*v, "false")) return false;
        try {
            return std::stoi(*v) > 0;
        } catch (...) {
            return def;
        }
    }
    std::string GetTextAttribute(const std::string& n) const {
        const std::string* v = Find(n);
        return v ? *v : std::string();
    }
    // Searches direct children only and returns the first match, or null. The tree keeps
    // ownership.
    FakeNode* GetElementByTagName(const std::string& name) const {
        for (const auto& c : children)
            if (Same(c->tag, name)) return c.get();
        return nullptr;
    }
    // The position argument is ignored and the child is appended, even if its tag already exists.
    // Returning the new node lets calls be chained to build nested elements.
    FakeNode* AddChild(const std::string& name, int) {
        children.push_back(std::make_unique<FakeNode>());
        children.back()->tag = name;
        return children.back().get();
    }
    // The second text is ignored. Reusing a child that was found is what keeps a save from adding
    // a second element with the same tag.
    FakeNode* GetElementByTagNameorCreate(const std::string& name, const std::string&) {
        FakeNode* found = GetElementByTagName(name);
        return found ? found : AddChild(name, -1);
    }
    std::vector<FakeNode*> GetElements(const std::string& name) const {
        std::vector<FakeNode*> out;
        for (const auto& c : children)
            if (Same(c->tag, name)) out.push_back(c.get());
        return out;
    }
};

TEST(TCompany, XmlRoundTripKeepsEveryField) {
    TCompany written;
    written.Setnumber(7);
    // FakeNode stores raw text, so this name comes back unchanged only if the company itself
    // neither escapes nor splits it.
    written.Setname("Händler Nord; \"A&B\"");
    written.SetProfile(-3);
    written.SetIsDealer(true);
    // A missing attribute reads as false for OwnGlasses and as true for OwnLabourHours and
    // OwnServorg. Each of them gets the opposite value here, so a lost attribute would show after
    // loading.
    written.SetOwnGlasses(true);
    written.SetOwnLabourHours(false);
    written.SetOwnServorg(false);
    written.SetOwnKalkdat(true);
    written.SetOwnPositionLibrary(false);
    written.Users().Add("anna");
    written.Users().Add("Bernd");
    written.ForbiddenSuppliers() = {"ABC", "xyz"};

    FakeNode element;
    written.SaveToXml(element);
    EXPECT_EQ(element.Find("admin"), nullptr);  // written only when true
    ASSERT_GE(element.attrs.size(), 9u);
    // The order of writing is checked as well: with "admin" left out, "ownpositionlibrary" must
    // land at index 8.
    EXPECT_EQ(element.attrs[0].first, "number");
    EXPECT_EQ(element.attrs[8].first, "ownpositionlibrary");

    TCompany read;
    // Starts as true so that loading has to reset it: the element has no "admin" attribute, and
    // that absence must read as false.
    read.SetisAdminCompany(true);
    read.LoadFromXml(element);
    EXPECT_EQ(read.number(), 7);
    EXPECT_EQ(read.name(), written.name());
    EXPECT_EQ(read.Profile(), -3);
    EXPECT_TRUE(read.IsDealer());
    EXPECT_FALSE(read.isAdminCompany());
    EXPECT_TRUE(read.OwnGlasses());
    EXPECT_FALSE(read.OwnLabourHours());
    EXPECT_FALSE(read.OwnServorg());
    EXPECT_TRUE(read.OwnKalkdat());
    EXPECT_FALSE(read.OwnPositionLibrary());
    ASSERT_EQ(read.Users().Count(), 2);
    EXPECT_EQ(read.Users()[1]->Name, "Bernd");
    EXPECT_EQ(read.ForbiddenSuppliers(), (std::vector<std::string>{"ABC", "xyz"}));

    TCompany admin;
    admin.SetisAdminCompany(true);
    FakeNode adminElement;
    admin.SaveToXml(adminElement);
    ASSERT_NE(adminElement.Find("admin"), nullptr);
    EXPECT_EQ(*adminElement.Find("admin"), "1");
}

TEST(TCompany, ReadingDefaultsAndKeptLists) {
    FakeNode bare;  // no attributes, no children
    TCompany c;
    c.Users().Add("bleibt");
    // Set against its default, to show that loading into a used company resets a flag whose
    // attribute is missing.
    c.SetOwnGlasses(true);
    c.LoadFromXml(bare);
    // A missing number reads as 0, whereas a newly made company has -1.
    EXPECT_EQ(c.number(), 0);
    EXPECT_TRUE(c.OwnLabourHours());
    EXPECT_FALSE(c.OwnGlasses());
    EXPECT_TRUE(c.OwnServorg());
    ASSERT_EQ(c.Users().Count(), 1);  // no "users" child: the list stays
    EXPECT_FALSE(c.HasForbiddenSupplierList());

    // A "USERS" child in another case replaces the users; "true" reads as a Boolean.
    FakeNode e;
    e.Set("dealer", "true");
    e.AddChild("USERS", -1)->AddChild("user", -1)->Set("name", "neu");
    c.LoadFromXml(e);
    EXPECT_TRUE(c.IsDealer());
    // The count stays at one because "neu" took the place of "bleibt" instead of joining it.
    ASSERT_EQ(c.Users().Count(), 1);
    EXPECT_EQ(c.Users()[0]->Name, "neu");
}

TEST(TCompany, WritingUsersAndSuppliers) {
    TCompany none;
    FakeNode e;
    none.SaveToXml(e);
    // The "users" element is written even when there are no users, while "forbiddensuppliers" is
    // left out when there is no list.
    ASSERT_NE(e.GetElementByTagName("users"), nullptr);
    EXPECT_TRUE(e.GetElementByTagName("users")->children.empty());
    EXPECT_EQ(e.GetElementByTagName("forbiddensuppliers"), nullptr);
    EXPECT_TRUE(none.HasUserList());

    // An existing "users" child is reused; its "user" children stay.
    FakeNode existing;
    existing.AddChild("users", -1)->AddChild("user", -1)->Set("name", "alt");
    TCompany c;
    c.Users().Add("neu");
    // Saving appends to what the element already holds, so a caller who wants only the current
    // users must pass an element without old ones.
    c.SaveToXml(existing);
    ASSERT_EQ(existing.GetElements("users").size(), 1u);
    const auto users = existing.GetElementByTagName("users")->GetElements("user");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->GetTextAttribute("name"), "alt");
    EXPECT_EQ(users[1]->GetTextAttribute("name"), "neu");
}

// A forbidden entry is compared with the start of the supplier text, ignoring case. The entry
// "abc" blocks "ABCDEF", but not "ABXDEF", which differs in the third letter, nor "AB", which is
// shorter than the entry.
TEST(TCompany, SupplierRules) {
    TCompany dealer;
    EXPECT_TRUE(dealer.isSupplierAllowed("ABCDEF"));  // no list
    dealer.ForbiddenSuppliers().push_back("abc");
    EXPECT_FALSE(dealer.isSupplierAllowed("ABCDEF"));
    EXPECT_TRUE(dealer.isSupplierAllowed("ABXDEF"));
    EXPECT_TRUE(dealer.isSupplierAllowed("AB"));
    TCompany admin;
    // The admin company is exempt: the same kind of entry that blocks the dealer has no effect
    // here.
    admin.SetisAdminCompany(true);
    admin.ForbiddenSuppliers().push_back("ABC");
    EXPECT_TRUE(admin.isSupplierAllowed("ABCDEF"));
}

TEST(TCompanyList, AddNewAndLookups) {
    TCompanyList list;
    EXPECT_EQ(list.AddNew("a")->number(), 1);
    list.Clear();
    // AddNew takes the highest number plus one, not the last number or the count: with 7 and 3 in
    // the list the next is 8.
    list.AddNew("x")->Setnumber(7);
    list.AddNew("y")->Setnumber(3);
    EXPECT_EQ(list.AddNew("z")->number(), 8);
    EXPECT_EQ(list.IndexByNumber(3), 1);
    EXPECT_EQ(list.IndexByNumber(99), -1);
    list[1]->Users().Add("Erika");
    // The answer is the index of the company that has the user, not the user's place in its list:
    // Erika is user 0 of company 1.
    EXPECT_EQ(list.IndexOfUser("ERIKA"), 1);
    EXPECT_EQ(list.IndexOfUser("nobody"), -1);

    TCompanyList minus;
    minus.Add(std::make_unique<TCompany>());  // number -1
    // Numbering does not simply continue from -1, which would give 0; the first number handed out
    // is still 1.
    EXPECT_EQ(minus.AddNew("b")->number(), 1);

    TCompanyUsers users;
    users.Add("Max");
    users.Add("max");  // repeated names are accepted
    EXPECT_EQ(users.Count(), 2);
    // With repeated names the lookup answers the first one.
    EXPECT_EQ(users.IndexByName("MAX"), 0);
}

// Gives each test newly created company data and undoes the static settings, which would otherwise
// carry over into the next test.
class MultiCompanyState : public ::testing::Test {
protected:
    void SetUp() override { TMultiCompanyData::ClassCreate(); }
    // The current company is not reset here, so a test that sets one has to clear it itself.
    void TearDown() override {
        TMultiCompanyData::SetMultiCompanyMode(false);
        TMultiCompanyData::SetUserCompany(nullptr);
        TMultiCompanyData::SetCompanyType(TMultiCompanyType::None);
        TMultiCompanyData::ClassDestroy();
    }
};

TEST_F(MultiCompanyState, QueriesAnswerFalseOutsideMultiCompanyMode) {
    EXPECT_FALSE(TMultiCompanyData::isMultiCompany());
    EXPECT_FALSE(TMultiCompanyData::IsDealer());
    EXPECT_FALSE(TMultiCompanyData::IsProducerAtDealer());
    EXPECT_EQ(TMultiCompanyData::GetAdminCompany(), nullptr);
    EXPECT_EQ(TMultiCompanyData::GetCompanyByName("x"), nullptr);
    // The mode flag alone is not enough: isMultiCompany also needs a current company.
    TMultiCompanyData::SetMultiCompanyMode(true);  // but no current company
    EXPECT_FALSE(TMultiCompanyData::isMultiCompany());
    EXPECT_FALSE(TMultiCompanyData::IsDealerCompany());
}

TEST_F(MultiCompanyState, QueriesOverTheCompanies) {
    // AddNew numbers the companies 1 and 2, which the lookups by number rely on. The returned
    // pointers refer to companies in this list.
    TCompanyList& list = TMultiCompanyData::Companies();
    TCompany* producer = list.AddNew("Werk");
    producer->SetisAdminCompany(true);
    TCompany* dealer = list.AddNew("Händler");
    TMultiCompanyData::SetMultiCompanyMode(true);
    TMultiCompanyData::SetCompanyType(TMultiCompanyType::EPL_Only);

    struct Case {
        TCompany* current;
        TCompany* user;
        bool admin, dealerQ, dealerCompany, eplOnly, producerAtDealer;
    };
    // Admin rights follow the user's company if one is set, otherwise the current company.
    // IsDealerCompany looks at the current company alone, so in the third row it stays true while
    // IsDealer turns false.
    const Case cases[] = {
        {producer, nullptr, true, false, false, false, false},
        {dealer, nullptr, false, true, true, true, false},
        {dealer, producer, true, false, true, false, true},  // producer working at a dealer
    };
    for (const Case& c : cases) {
        TMultiCompanyData::SetCurrentCompany(c.current);
        TMultiCompanyData::SetUserCompany(c.user);
        EXPECT_TRUE(TMultiCompanyData::isMultiCompany());
        EXPECT_EQ(TMultiCompanyData::isMultiCompanyAdmin(), c.admin);
        EXPECT_EQ(TMultiCompanyData::IsDealer(), c.dealerQ);
        EXPECT_EQ(TMultiCompanyData::IsDealerCompany(), c.dealerCompany);
        EXPECT_EQ(TMultiCompanyData::IsEPLOnly(), c.eplOnly);
        EXPECT_EQ(TMultiCompanyData::IsProducerAtDealer(), c.producerAtDealer);
        // The company type is EPL_Only, so a set containing it matches whenever the current
        // company is a dealer, and Full alone never does.
        EXPECT_EQ(TMultiCompanyData::IsDealerType({TMultiCompanyType::Full, TMultiCompanyType::EPL_Only}), c.dealerCompany);
        EXPECT_FALSE(TMultiCompanyData::IsDealerType(TMultiCompanyType::Full));
        EXPECT_EQ(TMultiCompanyData::IsDealerTypeNoAdmin({TMultiCompanyType::EPL_Only}), c.dealerCompany && !c.admin);
    }
    EXPECT_TRUE(TMultiCompanyData::IsCompanyType({TMultiCompanyType::EPL_Only}));
    // An empty set matches no type.
    EXPECT_FALSE(TMultiCompanyData::IsCompanyType({}));
    EXPECT_EQ(TMultiCompanyData::GetAdminCompany(), producer);
    EXPECT_EQ(TMultiCompanyData::GetCompanyByName("WERK"), producer);
    EXPECT_EQ(TMultiCompanyData::GetCompanyByNumber(2), dealer);
    EXPECT_EQ(TMultiCompanyData::GetCompanyByNumber(5), nullptr);
    // Cleared before TearDown calls ClassDestroy, so that the static pointer does not outlast the
    // companies.
    TMultiCompanyData::SetCurrentCompany(nullptr);
}

TEST(TSID, TextFormAndValidity) {
    TSID sid;
    EXPECT_TRUE(sid.IsEmpty());
    EXPECT_EQ(sid.ToString(), "");
    EXPECT_FALSE(sid.IsValid());

    // S-1-5-21-1004336348-1177238915-682003330-512, as the system stores it.
    const uint32_t subs[] = {21, 1004336348, 1177238915, 682003330, 512};
    // Byte 0 is the revision, byte 1 the number of sub-authorities and bytes 2 to 7 the authority,
    // highest byte first. Five sub-authorities of 4 bytes follow, so the identifier ends at 8 + 4
    // * 5 = 28; the last 4 bytes are there to catch copying too far.
    uint8_t raw[8 + 4 * 5 + 4] = {1, 5, 0, 0, 0, 0, 0, 5};
    // Copies the numbers in host byte order, which matches the stored form on a little-endian
    // machine.
    for (int i = 0; i < 5; ++i) std::memcpy(raw + 8 + 4 * i, &subs[i], 4);
    std::memset(raw + 28, 0xEE, 4);  // behind the identifier: not copied
    sid.Assign(raw);
    EXPECT_TRUE(sid.IsValid());
    EXPECT_EQ(sid.ToString(), "S-1-5-21-1004336348-1177238915-682003330-512");
    EXPECT_EQ(sid.Data[28], 0);

    TSID other;
    other.Assign(raw);
    EXPECT_TRUE(sid == other);
    // Byte 20 begins the fourth sub-authority (8 + 4 * 3), so the comparison has to look past the
    // header to notice the change.
    other.Data[20] ^= 1;
    EXPECT_FALSE(sid == other);

    const uint8_t wide[12] = {1, 1, 0, 0x1A, 0, 0, 0, 5, 7, 0, 0, 0};  // authority above 32 bits: hexadecimal
    other.Assign(wide);
    // The six authority bytes 00 1A 00 00 00 05 are printed as twelve hexadecimal digits, followed
    // by the single sub-authority 7.
    EXPECT_EQ(other.ToString(), "S-1-0x001a00000005-7");

    // The array holds only the 8 header bytes, so Assign must reject the count of 16 before it
    // reads any sub-authority.
    uint8_t bad[8] = {1, 16, 0, 0, 0, 0, 0, 5};  // more sub-authorities than fit
    other.Assign(bad);
    EXPECT_TRUE(other.IsEmpty());
    other.Assign(nullptr);
    EXPECT_TRUE(other.IsEmpty());
    other.Data[0] = 2;  // unknown revision: not convertible
    EXPECT_FALSE(other.IsValid());
    EXPECT_EQ(other.ToString(), "");
}

}  // namespace
}  // namespace quor
