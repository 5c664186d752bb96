/*
 * Keeps one process-wide record of the companies, the current company and the user's company, and
 * answers from it who is working where. The company list owns its companies and each company owns
 * its users and forbidden suppliers, while the current and user companies are plain pointers that
 * own nothing. The mode queries build on isMultiCompany, which has to hold before either pointer
 * is followed. A separate part copies a Windows security identifier into a fixed buffer and turns
 * it into text.
 */
#include "files/multicompany.types.h"

#include <algorithm>
#include <cstdio>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"

namespace quor {

namespace {

// Folds only a to z, byte by byte, so "abc" equals "ABC", while bytes outside ASCII must match
// exactly.
bool SameTextNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

struct TMultiCompanyState {
    bool MultiCompanyMode = false;
    // Neither pointer owns its company, so both must be reset before the company they point to
    // leaves the list.
    TCompany* CurrentCompany = nullptr;
    TCompany* UserCompany = nullptr;
    std::unique_ptr<TCompanyList> Companies;
    TMultiCompanyType CompanyType = TMultiCompanyType::None;
};

TMultiCompanyState& State() {
    // Built on the first call, so the state can be used whatever order the program's static
    // objects start in.
    static TMultiCompanyState state;
    return state;
}

// The user's company: UserCompany when set, else CurrentCompany.
TCompany* TheUsersCompany() { return State().UserCompany ? State().UserCompany : State().CurrentCompany; }

}  // namespace

// ---- Users and companies -----------------------------------------------------------------------

TCompanyUser* TCompanyUsers::Add(const std::string& aName) {
    items_.push_back(std::make_unique<TCompanyUser>(aName));
    // The user has its own heap block, so this address survives growth of the vector and ends only
    // when the user is removed.
    return items_.back().get();
}

// Add accepts duplicate names, and the first match wins here.
int TCompanyUsers::IndexByName(const std::string& aName) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameTextNoCase(items_[i]->Name, aName)) return static_cast<int>(i);
    return -1;
}

TCompanyUsers& TCompany::Users() {
    // Even a read through Users creates the list, after which HasUserList reports true.
    if (!fUserList) fUserList = std::make_unique<TCompanyUsers>();
    return *fUserList;
}

std::vector<std::string>& TCompany::ForbiddenSuppliers() {
    if (!fForbiddenSupplierList) fForbiddenSupplierList = std::make_unique<std::vector<std::string>>();
    return *fForbiddenSupplierList;
}

// Compares the decoded code with whole entries, ignoring ASCII case: a key beginning "ABC" is
// blocked by the entry "abc" but not by "ABCD". An admin company, a missing list and an empty list
// all allow every supplier.
bool TCompany::isSupplierAllowed(std::string_view supplierKey) const {
    const std::string code = DecodeFileText(supplierKey.substr(0, 3), true, true);
    if (fIsAdminCompany || !fForbiddenSupplierList) return true;
    return std::none_of(fForbiddenSupplierList->begin(), fForbiddenSupplierList->end(),
                        [&](const std::string& entry) { return SameTextNoCase(entry, code); });
}

bool TCompany::hasUser(const std::string& userName) const {
    // Tests the pointer rather than calling Users, so asking never creates a list.
    return fUserList && fUserList->IndexByName(userName) >= 0;
}

TCompany* TCompanyList::Add(std::unique_ptr<TCompany> company) {
    items_.push_back(std::move(company));
    return items_.back().get();
}

int TCompanyList::IndexByNumber(int32_t aNumber) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->number() == aNumber) return static_cast<int>(i);
    return -1;
}

int TCompanyList::IndexOfUser(const std::string& aName) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->hasUser(aName)) return static_cast<int>(i);
    return -1;
}

TCompany* TCompanyList::AddNew(const std::string& aName) {
    // Numbering starts at 1 and goes one past the highest number, without filling gaps: -1, 2 and
    // 7 give 8. The 64-bit type lets the addition pass INT32_MAX before the result is clamped.
    int64_t n = 1;
    for (const auto& c : items_)
        if (c->number() >= n) n = static_cast<int64_t>(c->number()) + 1;
    auto company = std::make_unique<TCompany>();
    company->Setname(aName);
    company->Setnumber(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
    return Add(std::move(company));
}

// ---- Process-wide state ------------------------------------------------------------------------

bool TMultiCompanyData::isMultiCompany() { return State().MultiCompanyMode && State().CurrentCompany; }

bool TMultiCompanyData::isMultiCompanyAdmin() {
    // isMultiCompany guarantees a current company, so TheUsersCompany cannot return null after the
    // short circuit.
    return isMultiCompany() && TheUsersCompany()->isAdminCompany();
}

// Judges the user's company, whereas IsDealerCompany judges the current one. With an admin user
// company and a dealer as current company, IsDealer is false but IsDealerCompany is true.
bool TMultiCompanyData::IsDealer() { return isMultiCompany() && !isMultiCompanyAdmin(); }

bool TMultiCompanyData::IsDealerCompany() { return isMultiCompany() && !State().CurrentCompany->isAdminCompany(); }

bool TMultiCompanyData::IsDealerType(TMultiCompanyType aType) {
    return IsDealerCompany() && State().CompanyType == aType;
}

bool TMultiCompanyData::IsDealerType(TMultiCompanyTypeSet aTypeSet) {
    return IsDealerCompany() && IsCompanyType(aTypeSet);
}

// Looks at the type alone, even when multi-company mode is off; IsDealerType adds that condition.
bool TMultiCompanyData::IsCompanyType(TMultiCompanyTypeSet aTypeSet) { return aTypeSet.Contains(State().CompanyType); }

bool TMultiCompanyData::IsDealerTypeNoAdmin(TMultiCompanyTypeSet aTypeSet) {
    return !isMultiCompanyAdmin() && IsDealerType(aTypeSet);
}

bool TMultiCompanyData::IsEPLOnly() { return IsDealerType(TMultiCompanyType::EPL_Only) && !isMultiCompanyAdmin(); }

bool TMultiCompanyData::IsProducerAtDealer() {
    // True when an admin's user is working inside a company that is not the admin company, which
    // needs UserCompany to differ from CurrentCompany.
    return isMultiCompanyAdmin() && !State().CurrentCompany->isAdminCompany();
}

TCompany* TMultiCompanyData::GetCompanyByName(const std::string& aCompany) {
    for (const auto& c : Companies())
        if (SameTextNoCase(c->name(), aCompany)) return c.get();
    return nullptr;
}

TCompany* TMultiCompanyData::GetCompanyByNumber(int32_t aNumber) {
    const int i = Companies().IndexByNumber(aNumber);
    return i < 0 ? nullptr : Companies()[i];
}

TCompany* TMultiCompanyData::GetAdminCompany() {
    for (const auto& c : Companies())
        if (c->isAdminCompany()) return c.get();
    return nullptr;
}

TCompanyList& TMultiCompanyData::Companies() {
    // Creating the list on demand lets the lookups run before ClassCreate or after ClassDestroy,
    // when they find an empty list.
    if (!State().Companies) State().Companies = std::make_unique<TCompanyList>();
    return *State().Companies;
}

bool TMultiCompanyData::MultiCompanyMode() { return State().MultiCompanyMode; }
void TMultiCompanyData::SetMultiCompanyMode(bool v) { State().MultiCompanyMode = v; }
TCompany* TMultiCompanyData::CurrentCompany() { return State().CurrentCompany; }
void TMultiCompanyData::SetCurrentCompany(TCompany* c) { State().CurrentCompany = c; }
TCompany* TMultiCompanyData::UserCompany() { return State().UserCompany; }
void TMultiCompanyData::SetUserCompany(TCompany* c) { State().UserCompany = c; }
TMultiCompanyType TMultiCompanyData::CompanyType() { return State().CompanyType; }
void TMultiCompanyData::SetCompanyType(TMultiCompanyType t) { State().CompanyType = t; }

void TMultiCompanyData::ClassCreate() {
    TraceUnitInitStart("TMultiCompanyData.ClassCreate");
    State().CurrentCompany = nullptr;
    // Replaces any list made on demand earlier, destroying the companies in it.
    State().Companies = std::make_unique<TCompanyList>();
    TraceUnitInitEnd();
}

void TMultiCompanyData::ClassDestroy() {
    TraceFinalizationStart("TMultiCompanyData", 1);
    // Both pointers are cleared before the list is freed, so neither is left pointing at a
    // destroyed company.
    State().CurrentCompany = nullptr;
    State().UserCompany = nullptr;
    State().Companies.reset();
    TraceFinalizationEnd("TMultiCompanyData");
}

// ---- Security identifier -----------------------------------------------------------------------

namespace {
constexpr int MaxSubAuthorities = 15;
constexpr uint32_t ErrorInvalidSid = 1337;  // the system's code for a malformed identifier
}  // namespace

void TSID::Assign(const void* aSID) {
    // Clearing first zeroes the tail behind a short identifier, which operator== needs because it
    // compares all 68 bytes.
    Clear();
    if (!aSID) return;
    const auto* src = static_cast<const uint8_t*>(aSID);
    const int count = src[1];
    if (count > MaxSubAuthorities) return;
    // Eight header bytes plus four per sub-authority: a count of 5 copies 28 bytes, and the
    // maximum of 15 fills the buffer exactly with 68.
    std::copy_n(src, 8 + 4 * count, Data.begin());
}

bool TSID::IsEmpty() const {
    return std::all_of(Data.begin(), Data.end(), [](uint8_t b) { return b == 0; });
}

bool TSID::IsValid() const { return Data[0] == 1 && Data[1] <= MaxSubAuthorities; }

std::string TSID::ToString() const {
    // Must come before the validity test, since a cleared buffer has revision 0 and would
    // otherwise be logged as an error.
    if (IsEmpty()) return {};
    if (!IsValid()) {
        DebugLog("TSID.ToString: Error while converting SID to String.\r\nError code: " + std::to_string(ErrorInvalidSid), 98);
        return {};
    }
    std::string text = "S-" + std::to_string(Data[0]) + "-";
    uint64_t authority = 0;
    // The authority is big-endian, unlike the sub-authorities below: bytes 0 0 0 0 0 5 give 5, and
    // the text begins "S-1-5".
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | Data[i];
    // With the top two bytes zero the value fits 32 bits and is written in decimal; a larger one
    // becomes 12 hex digits.
    if (Data[2] == 0 && Data[3] == 0) {
        text += std::to_string(authority);
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%012llx", static_cast<unsigned long long>(authority));
        text += buf;
    }
    for (int i = 0; i < Data[1]; ++i) {
        const size_t at = 8 + 4 * static_cast<size_t>(i);
        // Little-endian, so bytes 21 0 0 0 give 21. The top byte is widened to unsigned before the
        // shift to keep it out of a signed int's sign bit.
        const uint32_t sub = Data[at] | (Data[at + 1] << 8) | (Data[at + 2] << 16) | (static_cast<uint32_t>(Data[at + 3]) << 24);
        text += "-" + std::to_string(sub);
    }
    return text;
}

}  // namespace quor
