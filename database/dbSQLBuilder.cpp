/*
 * Collects table name, tagged values, streams, conditions and select parts, and GetStatement turns
 * them into one SQL text. An INSERT or UPDATE begins with StartInsert or StartUpdate, which create
 * the value and stream lists; the adders throw until then. A SELECT needs no start, because that
 * is the initial statement type. Each stream value is recorded twice under one tag: as a ":tag"
 * value for the SQL text and as a stream entry holding the content. Conditions form a tree of
 * terms that is rendered recursively.
 */
#include "database/dbSQLBuilder.h"

#include <cmath>
#include <cstdio>

#include "base/Exception.h"
#include "base/TextRoutines.h"

namespace quor {

namespace {

// Values() and Streams() return references, so they need lists that outlive the call when the
// builder was not started; a temporary would dangle.
const std::vector<std::unique_ptr<tQuorSqlValue>> kNoValues;
const std::vector<std::unique_ptr<tQuorSqlStream>> kNoStreams;

// Doubles each single quote, the SQL way to keep one inside a literal: O'Neil becomes O''Neil.
// Going byte by byte is fine for UTF-8, since the quote byte never occurs inside a multi-byte
// character.
std::string DoubleQuotes(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string Joined(const std::vector<std::string>& list, const char* sep) {
    std::string out;
    for (auto& s : list) out = JoinWithSeparator(out, s, sep);
    return out;
}

// A term counts as soon as it or a descendant at some depth has text. Render uses this to drop
// groups that were created but never filled.
bool HasText(const TDBSQLTerm& t) {
    if (!t.fValue.empty()) return true;
    for (auto& s : t.fTerms->fTerms)
        if (HasText(*s)) return true;
    return false;
}

const char* OpText(TDBSQLOperation op) { return op == op_or ? " OR " : " AND "; }

}  // namespace

tQuorSqlStream::~tQuorSqlStream() {
    if (ownsStream) delete Stream;
}

std::string tQuorSqlStream::ReadAll() const {
    std::string out;
    if (!Stream) return out;
    // Reading starts at the beginning wherever the stream stood, so callers that care about the
    // position must save it first, as Clone does.
    Stream->SetPosition(0);
    out.resize(static_cast<size_t>(Stream->Size()));
    if (!out.empty()) Stream->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

std::unique_ptr<tQuorSqlStream> tQuorSqlStream::Clone() const {
    auto c = std::make_unique<tQuorSqlStream>();
    c->Tag = Tag;
    c->FieldType = FieldType;
    c->valuew = valuew;
    c->value = value;
    c->ownsStream = ownsStream;
    if (Stream) {
        // Saved before ReadAll, which moves the source to its end. Writing likewise leaves the
        // copy at its end, so both streams are set back to this position afterwards.
        int64_t pos = Stream->Position();
        auto* copy = new os::TMemoryStream();
        std::string all = ReadAll();
        if (!all.empty()) copy->WriteBuffer(all.data(), static_cast<int64_t>(all.size()));
        copy->SetPosition(pos);
        Stream->SetPosition(pos);
        c->Stream = copy;
        c->ownsStream = true;  // the copy is ours whatever the source's flag
    }
    return c;
}

// Allocates the sub-term list up front, so Terms() and the recursive walks can dereference fTerms
// without a null check. The new list is empty, which ends the nesting. Constructor and destructor
// stand here because the header declares this class before TDBSQLTerms is complete.
TDBSQLTerm::TDBSQLTerm() : fTerms(std::make_unique<TDBSQLTerms>()) {}
TDBSQLTerm::~TDBSQLTerm() = default;

// The list owns the term. The returned pointer stays valid when more terms are added, because only
// the owning pointers move as the vector grows.
TDBSQLTerm* TDBSQLTerms::Add(const std::string& AValue, TDBSQLOperation AOperation) {
    auto t = std::make_unique<TDBSQLTerm>();
    t->fValue = AValue;
    t->fOperation = AOperation;
    fTerms.push_back(std::move(t));
    return fTerms.back().get();
}

// A term's operation is written after it and links it to the next shown term; the last one's is
// ignored. "A=1" with op_or followed by "B=2" gives " (A=1)  OR  (B=2) ". The parentheses keep an
// OR inside one term's text from mixing with its neighbours.
std::string TDBSQLTerms::Render() const {
    std::vector<const TDBSQLTerm*> shown;
    // Empty terms are filtered out first, so that "last" below means the last visible term and no
    // operator is left dangling before a skipped one.
    for (auto& t : fTerms)
        if (HasText(*t)) shown.push_back(t.get());
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        const TDBSQLTerm& t = *shown[i];
        bool last = i + 1 == shown.size();
        if (!t.fValue.empty()) {
            out += " (" + t.fValue + ") ";
            if (!last) out += OpText(t.fOperation);
        }
        if (!t.fTerms->fTerms.empty()) {
            out += "(" + t.fTerms->Render() + ")";
            if (!last) out += OpText(t.fOperation);
        }
    }
    return out;
}

TDBSQLBuilder::TDBSQLBuilder(std::string ATable) : fTable(std::move(ATable)) {}

TDBSQLBuilder::~TDBSQLBuilder() {
    // Every stream handed over is freed here, once, whatever its entry's ownership flag.
    if (fStreams)
        for (auto& s : *fStreams) {
            delete s->Stream;
            // The entries are destroyed after this body, and their destructors delete Stream while
            // ownsStream is set. The null makes that second delete harmless.
            s->Stream = nullptr;
        }
}

// Makes both lists exist, which is what the adders test for. A builder that already holds values
// or streams refuses to start again, while one with empty lists may restart. Table and conditions
// are left as they are.
void TDBSQLBuilder::Start(TDBSQLExecuteType type, const char* who) {
    if (fValues && !fValues->empty()) throw Exception(std::string("TDBSQLBuilder.") + who + ": fValues already initialized.");
    if (fStreams && !fStreams->empty())
        throw Exception(std::string("TDBSQLBuilder.") + who + ": fStreams already initialized.");
    fValues.emplace();
    fStreams.emplace();
    fExecuteType = type;
    fInitialized = true;
    fHasVariantValues = false;
}

void TDBSQLBuilder::StartInsert() { Start(sql_insert, "StartInsert"); }

void TDBSQLBuilder::StartUpdate(const std::string& ATerm) {
    Start(sql_update, "StartUpdate");
    // An empty ATerm adds no condition. Unless Terms() receives one, the UPDATE then has no WHERE
    // and applies to every row.
    if (!ATerm.empty()) fTerms.Add(ATerm, op_and);
}

void TDBSQLBuilder::StartUpdate(int32_t AID) { StartUpdate("ID=" + LongToStr(AID)); }

// The value goes into the SQL text as it is, so it must already be a finished literal or a ":tag"
// reference. Order of calls is column order, and duplicate tags are not checked.
void TDBSQLBuilder::AddVal(const std::string& tag, const std::string& value, TFieldType AType, bool aValueInStream) {
    if (!fValues) throw Exception("TDBSQLBuilder.AddValue: fValues=NIL.");
    fValues->push_back(std::make_unique<tQuorSqlValue>(tag, value, AType, aValueInStream));
}

void TDBSQLBuilder::AddVariantValue(const std::string& aTag, const db::Variant& aValue, TFieldType aType,
                                    bool aValueInStream) {
    if (!fValues) throw Exception("TDBSQLBuilder.AddValue: fValues=NIL.");
    // The text form kept beside the variant is unquoted. That does no harm in GetStatement,
    // because ValueAsParameter is true for this type and only ":tag" is written.
    fValues->push_back(std::make_unique<TQuorSqlVariantValue>(aTag, aValue, aType, aValueInStream));
    fHasVariantValues = true;
}

bool TDBSQLBuilder::ValueAsParameter(const tQuorSqlValue& aValue) const {
    return fValuesAsParams || dynamic_cast<const TQuorSqlVariantValue*>(&aValue) != nullptr;
}

// The first entry with the tag wins, and the stream remains the builder's. Null means not started,
// tag unknown, or an entry from AddStrW, which carries text instead of a stream.
os::TStream* TDBSQLBuilder::GetStream(const std::string& aTag) const {
    if (!fStreams) return nullptr;
    for (auto& s : *fStreams)
        if (s->Tag == aTag) return s->Stream;
    return nullptr;
}

const std::vector<std::unique_ptr<tQuorSqlValue>>& TDBSQLBuilder::Values() const { return fValues ? *fValues : kNoValues; }
const std::vector<std::unique_ptr<tQuorSqlStream>>& TDBSQLBuilder::Streams() const {
    return fStreams ? *fStreams : kNoStreams;
}

std::string TDBSQLBuilder::QuoteStr(const std::string& value) { return "'" + DoubleQuotes(value) + "'"; }

std::string TDBSQLBuilder::RealText(double value) { return TrimTrailingZeros(FloatToFixedStr(value, 1, 8)); }

void TDBSQLBuilder::AddStr(const std::string& tag, const std::string& value) { AddVal(tag, QuoteStr(value), db::ftString, false); }
void TDBSQLBuilder::AddNull(const std::string& tag) { AddVal(tag, "NULL", db::ftUnknown, false); }
void TDBSQLBuilder::AddInteger(const std::string& tag, int32_t value) { AddVal(tag, LongToStr(value), db::ftInteger, false); }
void TDBSQLBuilder::AddReal(const std::string& tag, double value) { AddVal(tag, RealText(value), db::ftFloat, false); }
void TDBSQLBuilder::AddFloat(const std::string& tag, float value) { AddReal(tag, static_cast<double>(value)); }
void TDBSQLBuilder::AddBoolean(const std::string& tag, bool value) { AddVal(tag, value ? "1" : "0", db::ftBoolean, false); }

void TDBSQLBuilder::AddDateTime(const std::string& tag, TDateTime value) {
    // With variant values switched on, the date travels as a bound parameter and no text format is
    // involved.
    if (fAddVariantValues) {
        AddVariantValue(tag, db::VarDateTime{value}, db::ftDateTime, false);
        return;
    }
    AddVal(tag, "'" + DateTimeToTextDE(value) + "'", db::ftDateTime, false);
}

void TDBSQLBuilder::AddDate(const std::string& tag, TDateTime value) {
    // Cuts off the time of day, which is the fraction of the day number: 45000.75 is formatted as
    // 45000.
    AddVal(tag, "'" + DateTimeToTextDE(std::floor(value)) + "'", db::ftDateTime, false);
}

void TDBSQLBuilder::AddTime(const std::string& tag, TDateTime value) {
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char buf[32];
    // Milliseconds are dropped. Three 16-bit numbers, two colons and the terminator need at most
    // 18 characters, so the buffer cannot overflow.
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(h), unsigned(mi), unsigned(s));
    AddVal(tag, std::string("'") + buf + "'", db::ftDateTime, false);
}

void TDBSQLBuilder::AppendStream(const std::string& tag, std::unique_ptr<os::TStream> stream, TFieldType type) {
    if (!fStreams) throw Exception("TDBSQLBuilder:AddStream: Streams=NIL");
    // The shared tag ties this placeholder to the stream entry below; GetStream finds the content
    // by it.
    AddVal(tag, ":" + tag, type, true);
    auto e = std::make_unique<tQuorSqlStream>(tag, stream.release(), type);
    e->ownsStream = true;
    fStreams->push_back(std::move(e));
}

void TDBSQLBuilder::AddStream(const std::string& tag, std::unique_ptr<os::TStream> value, TFieldType atype) {
    AppendStream(tag, std::move(value), atype);
}

void TDBSQLBuilder::AddStrStream(const std::string& tag, const std::string& value) {
    auto m = std::make_unique<os::TMemoryStream>();
    std::string text = DoubleQuotes(value);
    if (!text.empty()) m->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    AppendStream(tag, std::move(m), db::ftString);
}

void TDBSQLBuilder::AddUtf16StrStream(const std::string& tag, const std::string& value) {
    auto m = std::make_unique<os::TMemoryStream>();
    std::u16string text = Utf8ToUtf16(DoubleQuotes(value));
    std::string bytes;
    // Writes each UTF-16 unit low byte first, whatever the host's byte order, with no byte order
    // mark or terminator. U+20AC becomes the bytes AC 20; a character above U+FFFF takes two
    // units, so four bytes.
    for (char16_t ch : text) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    if (!bytes.empty()) m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    AppendStream(tag, std::move(m), db::ftWideString);
}

void TDBSQLBuilder::AddStrW(const std::string& tag, const std::string& value) {
    if (!fStreams) throw Exception("TQuorDSAdminIB:AddStream: Streams=NIL");
    AddVal(tag, ":" + tag, db::ftString, true);
    // The entry has no stream; the text is held in valuew. HasStreams() still reports true for it.
    auto e = std::make_unique<tQuorSqlStream>(tag, nullptr, db::ftString);
    e->valuew = DoubleQuotes(value);
    fStreams->push_back(std::move(e));
}

void TDBSQLBuilder::AddSelect(const std::string& AValue, const std::string& ATable) {
    // The latest non-empty table name replaces the earlier one; an empty one keeps it.
    if (!ATable.empty()) fTable = ATable;
    fSelects.push_back(AValue);
}

std::string TDBSQLBuilder::GetAttributes() const { return Joined(fSelects, ", "); }
std::string TDBSQLBuilder::GetJoin() const { return Joined(fJoins, " "); }

std::string TDBSQLBuilder::GetOrder(bool AContraint) const {
    std::string r = Joined(fOrders, " ");
    if (!r.empty() && AContraint) return " ORDER BY " + r;
    return r;
}

std::string TDBSQLBuilder::GetTerms(bool AContraint) const {
    std::string r = fTerms.Render();
    if (!r.empty() && AContraint) return "WHERE " + r;
    return r;
}

std::string TDBSQLBuilder::GetStatement() const {
    // A statement set by hand takes precedence over everything collected.
    if (!fStatement.empty()) return fStatement;
    if (fExecuteType == sql_select)
        return "SELECT " + GetAttributes() + " FROM " + fTable + " " + GetJoin() + " " + GetTerms(true) + " " +
               GetOrder(true);
    if (!fInitialized) throw Exception("TDBSQLBuilder.CheckInited: SQL not initilized.");
    std::string cols, vals;
    // The list exists here: a type other than select is set only in Start, which creates it.
    for (auto& v : *fValues) {
        std::string text = ValueAsParameter(*v) ? ":" + v->ftag : v->fvalue;
        if (fExecuteType == sql_insert) {
            // Column names and values grow in step, so the nth value belongs to the nth name. A=5
            // and B='x' on table T give "INSERT INTO T (A, B) values (5, 'x')".
            cols = cols.empty() ? v->ftag : cols + ", " + v->ftag;
            vals = vals.empty() ? text : vals + ", " + text;
        } else {
            // The same values in an UPDATE give "A=5, B='x'", or "A=:A, B=:B" when passed as
            // parameters.
            std::string pair = ValueAsParameter(*v) ? v->ftag + "=:" + v->ftag : v->ftag + "=" + v->fvalue;
            vals = vals.empty() ? pair : vals + ", " + pair;
        }
    }
    if (fExecuteType == sql_insert) return "INSERT INTO " + fTable + " (" + cols + ") values (" + vals + ")";
    return "UPDATE " + fTable + " set " + vals + " " + GetTerms(true);
}

}  // namespace quor
