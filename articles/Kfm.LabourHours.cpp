/*
 * Turns labour-time records into comparisons, display texts and lookup keys. The entry methods
 * work on the record held in fRec, while the file methods receive raw record pointers and cast
 * them to TKfmLabourHourRec. Article key and time index together place a row: Gleich orders by
 * both, GetPrimary joins both, and SortEntries orders a list in memory by the index alone.
 */
#include "articles/Kfm.LabourHours.h"

#include <cmath>

#include "articles/Kfm.Text.h"
#include "base/Conversions.h"
#include "base/Exception.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

std::shared_ptr<ISubEntry> TKfmLabourHour::clone() {
    return CloneAs<TKfmLabourHour>();
}

// The source writes its record straight into fRec, article key included, so it must be a non-null
// entry with the same record layout.
void TKfmLabourHour::assign(const std::shared_ptr<ISubEntry>& srcEntry) { srcEntry->GetRecord(&fRec); }

bool TKfmLabourHour::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    auto o = std::dynamic_pointer_cast<IKfmLabourHour>(otherEntry);
    if (!o) throw EInvalidCast();
    // 2.5 and 2.500001 count as equal, but from 128 upward neighbouring floats lie at least
    // 0.000015 apart, so there the tolerance demands identical values. Key, comment and the
    // remaining fields play no part.
    return o->GetTimeIndex() == fRec.timeIndex &&
           std::fabs(o->GetMinutesPerPiece() - fRec.minutesPerPiece) < 0.00001 &&
           std::fabs(o->GetMinutesPerMeter() - fRec.minutesPerMeter) < 0.00001;
}

void TKfmLabourHour::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TKfmLabourHour::SetComment(const std::string& aValue) { StoreFieldText(fRec.comment, aValue); }

std::string TKfmLabourHour::ToString() {
    return std::to_string(fRec.timeIndex) + "/" + FloatToDisplayStr(fRec.minutesPerPiece, 0, 3) + "/" +
           FloatToDisplayStr(fRec.minutesPerMeter, 0, 3);
}

void TKfmLabourHour::GetOldLabourHourRec(TKfmOldLabourHourRec& aRec) {
    // Zeroed before the range check, so head and rest carry no leftovers and a raised error leaves
    // aRec empty.
    std::memset(static_cast<void*>(&aRec), 0, sizeof aRec);
    // The old field has 16 bits: without this check 40000 would be stored as -25536.
    if (fRec.timeIndex < -32768 || fRec.timeIndex > 32767)
        throw ERangeError("Time index " + std::to_string(fRec.timeIndex) + " out of range");
    aRec.timeIndex = static_cast<int16_t>(fRec.timeIndex);
    aRec.minutesPerPiece = fRec.minutesPerPiece;
    aRec.minutesPerMeter = fRec.minutesPerMeter;
}

void TKfmLabourHourList::SortEntries() {
    StableSortBy([](const TItem& a, const TItem& b) { return a->GetTimeIndex() < b->GetTimeIndex(); });
}

TFileKfmLabourHour::TFileKfmLabourHour(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {
    // Valid up to program version 11.0.0.240; the default conversion zero-fills and copies 79 bytes.
    AddOldFormat(OldName, OldRecordSize, "TkfmLabourHourRec110", 11, 0, 0, 240);
}

int32_t TFileKfmLabourHour::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmLabourHourRec*>(v1);
    auto* b = static_cast<const TKfmLabourHourRec*>(v2);
    int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    // The index decides only between rows of the same article, which keeps an article's rows
    // together.
    return c != 0 ? c : CompareSubEntryIndex(a->timeIndex, b->timeIndex);
}

std::string TFileKfmLabourHour::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmLabourHourRec*>(v);
    return r->kfmKey.Str() + ", " + std::to_string(r->timeIndex);
}

void TFileKfmLabourHour::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmLabourHourRec*>(v);
    const std::string nummer = std::to_string(r->timeIndex);
    FillSubEntryInfo(info, nummer, static_cast<int32_t>(nummer.size()), r->kfmKey.Str() + ", " + nummer,
                     InfoFields({6, 8, 12}));
}

std::string TFileKfmLabourHour::GetItemName() { return TranslateText("Kfm-Referenz für Arbeitszeit ", 99, 20497); }

ShortString TFileKfmLabourHour::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmLabourHourRec*>(v);
    return ShortString(r->kfmKey.Str() + ";" + std::to_string(r->timeIndex));
}

void* TFileKfmLabourHour::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // A miss gives null when the caller did not ask for an error; otherwise it is reported with
    // the key.
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Arbeitszeit \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey TFileKfmLabourHour::GetKfmKey(const void* rec) { return static_cast<const TKfmLabourHourRec*>(rec)->kfmKey; }

}  // namespace quor
