#pragma once
// Multi-company data: companies with their users and forbidden suppliers, the process-wide
// multi-company state and its queries, the XML form of a company, and a security identifier.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

enum class TMultiCompanyType : uint8_t { None = 0, Full = 1, Simple_Calc = 2, EPL_Only = 3 };

// A set of company types, bit n for value n.
class TMultiCompanyTypeSet {
public:
    constexpr TMultiCompanyTypeSet() = default;
    constexpr TMultiCompanyTypeSet(std::initializer_list<TMultiCompanyType> types) {
        for (TMultiCompanyType t : types) bits_ |= Bit(t);
    }
    constexpr bool Contains(TMultiCompanyType t) const { return (bits_ & Bit(t)) != 0; }
    constexpr uint8_t Bits() const { return bits_; }

private:
    static constexpr uint8_t Bit(TMultiCompanyType t) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(t)); }
    uint8_t bits_ = 0;
};

class TCompanyUser {
public:
    explicit TCompanyUser(std::string aName) : Name(std::move(aName)) {}
    std::string Name;
};

class TCompanyUsers {
public:
    TCompanyUser* Add(const std::string& aName);
    int IndexByName(const std::string& aName) const;  // ignoring case; -1 when none
    int Count() const { return static_cast<int>(items_.size()); }
    TCompanyUser* operator[](int i) const { return items_.at(static_cast<size_t>(i)).get(); }
    void Delete(int i) { items_.erase(items_.begin() + i); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TCompanyUser>> items_;
};

class TCompany {
public:
    TCompany() = default;
    TCompany(const TCompany&) = delete;
    TCompany& operator=(const TCompany&) = delete;

    int32_t number() const { return fNumber; }
    void Setnumber(int32_t v) { fNumber = v; }
    const std::string& name() const { return fName; }
    void Setname(const std::string& v) { fName = v; }
    int16_t Profile() const { return fProfile; }
    void SetProfile(int16_t v) { fProfile = v; }
    bool isAdminCompany() const { return fIsAdminCompany; }
    void SetisAdminCompany(bool v) { fIsAdminCompany = v; }
    bool IsDealer() const { return fIsDealer; }
    void SetIsDealer(bool v) { fIsDealer = v; }
    bool OwnGlasses() const { return fOwnGlasses; }
    void SetOwnGlasses(bool v) { fOwnGlasses = v; }
    bool OwnLabourHours() const { return fOwnLabourHours; }
    void SetOwnLabourHours(bool v) { fOwnLabourHours = v; }
    bool OwnServorg() const { return fOwnServorg; }
    void SetOwnServorg(bool v) { fOwnServorg = v; }
    bool OwnKalkdat() const { return fOwnKalkdat; }
    void SetOwnKalkdat(bool v) { fOwnKalkdat = v; }
    bool OwnPositionLibrary() const { return fOwnPositionLibrary; }
    void SetOwnPositionLibrary(bool v) { fOwnPositionLibrary = v; }

    // Created empty on first use.
    TCompanyUsers& Users();
    std::vector<std::string>& ForbiddenSuppliers();
    bool HasUserList() const { return fUserList != nullptr; }
    bool HasForbiddenSupplierList() const { return fForbiddenSupplierList != nullptr; }

    // supplierKey: the single-byte supplier key of the master data; its first three characters count.
    bool isSupplierAllowed(std::string_view supplierKey) const;
    bool hasUser(const std::string& userName) const;

    // The company's element; its name and place in a document are the caller's. TNode is the
    // XML layer's TQuorXMLNode; a template, so that this layer does not link the XML layer.
    template <class TNode>
    void LoadFromXml(TNode& xmlNode);
    template <class TNode>
    void SaveToXml(TNode& aXmlNode);

private:
    int32_t fNumber = -1;
    std::string fName;
    bool fIsAdminCompany = false;
    bool fIsDealer = false;
    std::unique_ptr<std::vector<std::string>> fForbiddenSupplierList;
    int16_t fProfile = 0;
    bool fOwnGlasses = false;
    bool fOwnLabourHours = true;
    bool fOwnServorg = true;
    bool fOwnKalkdat = true;
    bool fOwnPositionLibrary = true;
    std::unique_ptr<TCompanyUsers> fUserList;
};

class TCompanyList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TCompany* operator[](int i) const { return items_.at(static_cast<size_t>(i)).get(); }
    TCompany* Add(std::unique_ptr<TCompany> company);
    void Clear() { items_.clear(); }
    int IndexByNumber(int32_t aNumber) const;
    int IndexOfUser(const std::string& aName) const;
    TCompany* AddNew(const std::string& aName);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<TCompany>> items_;
};

// Process-wide multi-company state; class-level only.
class TMultiCompanyData {
public:
    TMultiCompanyData() = delete;

    static bool isMultiCompany();
    static bool isMultiCompanyAdmin();
    static bool IsDealer();
    static bool IsDealerCompany();
    static bool IsDealerType(TMultiCompanyType aType);
    static bool IsDealerType(TMultiCompanyTypeSet aTypeSet);
    static bool IsCompanyType(TMultiCompanyTypeSet aTypeSet);
    static bool IsDealerTypeNoAdmin(TMultiCompanyTypeSet aTypeSet);
    static bool IsEPLOnly();
    static bool IsProducerAtDealer();
    static TCompany* GetCompanyByName(const std::string& aCompany);
    static TCompany* GetCompanyByNumber(int32_t aNumber);
    static TCompany* GetAdminCompany();

    static TCompanyList& Companies();

    // Held here for a host; nothing in these programs sets them.
    static bool MultiCompanyMode();
    static void SetMultiCompanyMode(bool v);
    static TCompany* CurrentCompany();
    static void SetCurrentCompany(TCompany* c);
    static TCompany* UserCompany();
    static void SetUserCompany(TCompany* c);
    static TMultiCompanyType CompanyType();
    static void SetCompanyType(TMultiCompanyType t);

    // Start and end of the module.
    static void ClassCreate();
    static void ClassDestroy();
};

// A Windows security identifier in a fixed 68-byte buffer, laid out as the system's structure.
struct TSID {
    std::array<uint8_t, 68> Data{};

    void Clear() { Data.fill(0); }
    // Copies the identifier that aSID points to (as many bytes as its own length says); a null
    // pointer or one with more than 15 sub-authorities leaves it cleared.
    void Assign(const void* aSID);
    bool IsEmpty() const;
    bool IsValid() const;
    std::string ToString() const;
    bool operator==(const TSID& o) const { return Data == o.Data; }
};

// ---- XML form of a company (over the node wrapper's typed attributes) --------------------------

template <class TNode>
void TCompany::SaveToXml(TNode& aXmlNode) {
    aXmlNode.SetIntAttribute("number", fNumber);
    aXmlNode.SetTextAttribute("name", fName);
    aXmlNode.SetInt16Attribute("profile", fProfile);
    aXmlNode.SetBoolAttribute("dealer", fIsDealer);
    aXmlNode.SetBoolAttribute("ownglass", fOwnGlasses);
    aXmlNode.SetBoolAttribute("ownlabourhours", fOwnLabourHours);
    aXmlNode.SetBoolAttribute("ownsystempreferences", fOwnServorg);
    aXmlNode.SetBoolAttribute("owncalculation", fOwnKalkdat);
    aXmlNode.SetBoolAttribute("ownpositionlibrary", fOwnPositionLibrary);
    if (fIsAdminCompany) aXmlNode.SetBoolAttribute("admin", true);

    auto* users = aXmlNode.GetElementByTagNameorCreate("users", "");
    TCompanyUsers& list = Users();
    for (int i = 0; i < list.Count(); ++i) users->AddChild("user", -1)->SetTextAttribute("name", list[i]->Name);

    if (fForbiddenSupplierList && !fForbiddenSupplierList->empty()) {
        auto* suppliers = aXmlNode.GetElementByTagNameorCreate("forbiddensuppliers", "");
        for (const std::string& s : *fForbiddenSupplierList) suppliers->AddChild("supplier", -1)->SetTextAttribute("name", s);
    }
}

template <class TNode>
void TCompany::LoadFromXml(TNode& xmlNode) {
    fNumber = xmlNode.GetIntAttribute("number");
    fName = xmlNode.GetTextAttribute("name");
    fProfile = xmlNode.GetInt16Attribute("profile");
    fIsDealer = xmlNode.GetBoolAttributeDef("dealer", false);
    fOwnGlasses = xmlNode.GetBoolAttributeDef("ownglass", false);
    fOwnLabourHours = xmlNode.GetBoolAttributeDef("ownlabourhours", true);
    fOwnServorg = xmlNode.GetBoolAttributeDef("ownsystempreferences", true);
    fOwnKalkdat = xmlNode.GetBoolAttributeDef("owncalculation", true);
    fOwnPositionLibrary = xmlNode.GetBoolAttributeDef("ownpositionlibrary", true);
    fIsAdminCompany = xmlNode.GetBoolAttributeDef("admin", false);

    if (auto* users = xmlNode.GetElementByTagName("users")) {
        TCompanyUsers& list = Users();
        list.Clear();
        for (auto* user : users->GetElements("user")) list.Add(user->GetTextAttribute("name"));
    }
    if (auto* suppliers = xmlNode.GetElementByTagName("forbiddensuppliers")) {
        std::vector<std::string>& list = ForbiddenSuppliers();
        list.clear();
        for (auto* supplier : suppliers->GetElements("supplier")) list.push_back(supplier->GetTextAttribute("name"));
    }
}

}  // namespace quor
