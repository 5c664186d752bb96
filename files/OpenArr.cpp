/*
 * Stores fixed-size records in a TQuorList and translates record numbers from 1 into list
 * positions from 0. Cloning, appending and sorting hand over raw record bytes, so a record holding
 * a pointer passes on the pointer and not what it points to. Sorting is an in-place quicksort on
 * those bytes. The typed getters at the end copy a record into a local variable, while strings are
 * packed into a length byte and text.
 */
#include "files/OpenArr.h"

#include "base/Basics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quor {

// A repeated call drops the former list with its records and resets the value.
void tOpenArray::Init(int32_t RecordSize, const std::string& Name) {
    fList = std::make_unique<TQuorList>(RecordSize, Name);
    fValue = 0;
}

// The clone's name counts generations instead of growing: "Orders" gives "Orders, 1xcloned", and
// cloning that gives "Orders, 2xcloned".
void tOpenArray::InitClone(const tOpenArray& Source) {
    std::string name = Source.GetName();
    const std::string suffix = "xcloned";
    size_t comma = name.rfind(", ");
    int count = 0;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        comma != std::string::npos) {
        std::string digits = name.substr(comma + 2, name.size() - suffix.size() - comma - 2);
        // At most eight digits keep std::stoi and the later count + 1 within int. Any other text
        // before the suffix stays part of the name, and counting starts at 1.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 9) {
            count = std::stoi(digits);
            name.erase(comma);
        }
    }
    fList = std::make_unique<TQuorList>(Source.GetRecSize(), name + ", " + std::to_string(count + 1) + suffix);
    for (int32_t i = 0; i < Source.GetSize(); ++i) fList->Add(Source.fList->GetPointer(i));
    fValue = Source.fValue;
}

void tOpenArray::Clear() { fList->Clear(); }

void tOpenArray::DeleteEnt(int32_t RecNo) { fList->Delete(RecNo - 1); }

int32_t tOpenArray::AddEnt(const void* Buffer) {
    fList->Add(Buffer);
    // The new record is the last one, so the count is also its record number.
    return fList->Count();
}

void tOpenArray::InsertEnt(int32_t RecNo, const void* Record) {
    if (RecNo < 1 || RecNo > GetSize() + 1)
        ReportFatalError("tOpenArray:InsertEnt RecNo " + std::to_string(RecNo) + ", Getsize: " + std::to_string(GetSize()),
                         "Name: " + GetName());
    fList->Insert(RecNo - 1, Record);
}

void tOpenArray::AddVram(const tOpenArray& Source) {
    if (Source.GetRecSize() != GetRecSize()) {
        ReportFatalError("AddVram " + Source.GetName() + " --> " + GetName(), "recsizes differ!");
        return;
    }
    // Counted first, so that adding an array to itself doubles it once.
    const int32_t n = Source.GetSize();
    for (int32_t i = 0; i < n; ++i) fList->Add(Source.fList->GetPointer(i));
}

// Appends the last source record first: A, B, C arrives as C, B, A.
void tOpenArray::AddVramReverse(const tOpenArray& Source) {
    if (Source.GetRecSize() != GetRecSize()) {
        ReportFatalError("AddVram " + Source.GetName() + " --> " + GetName(), "recsizes differ!");
        return;
    }
    const int32_t n = Source.GetSize();
    for (int32_t i = n - 1; i >= 0; --i) fList->Add(Source.fList->GetPointer(i));
}

void tOpenArray::Sort(const tContextLess& Less, void* Context) { SortRange(nullptr, Less, nullptr, 1, Context, -1); }

void tOpenArray::SortRange(const tPlainLess& PlainLess, const tContextLess& ContextLess, tOpenArray* Companion,
                           int32_t First, void* Context, int32_t Last) {
    if (!PlainLess && !ContextLess) {
        ReportFatalError("OPENARR:SORT", "Keine Vergleichproc übergeben!");
        return;
    }
    // Such a range holds at most one record; this also covers the empty array.
    if (First >= GetSize()) return;
    if (Last == -1) Last = GetSize();
    // The plain comparison wins when both are given, and Context is then ignored.
    auto less = [&](const void* a, const void* b) { return PlainLess ? PlainLess(a, b) : ContextLess(a, b, Context); };
    const int32_t rs = GetRecSize();
    // One swap buffer serves both arrays, so it takes the wider record: sizes 4 and 256 give 256
    // bytes.
    const int32_t size = Companion ? std::max(rs, Companion->GetRecSize()) : rs;
    std::vector<uint8_t> pivot(static_cast<size_t>(size)), swap(static_cast<size_t>(size));
    auto swapRec = [&](tOpenArray& a, int32_t i, int32_t j) {
        const size_t n = static_cast<size_t>(a.GetRecSize());
        void* pi = a.GetEntPtr(i);
        void* pj = a.GetEntPtr(j);
        std::memcpy(swap.data(), pi, n);
        std::memcpy(pi, pj, n);
        std::memcpy(pj, swap.data(), n);
    };
    // Less must answer false for equal records: the scans then stop at the pivot value instead of
    // running out of the range. Equal records may change places, so the sort is not stable.
    std::function<void(int32_t, int32_t)> quick = [&](int32_t L, int32_t R) {
        // Copied, because a swap can move the middle record and a pointer would then show another
        // one. For records 1 to 4 the pivot is record 2.
        std::memcpy(pivot.data(), GetEntPtr((L + R) / 2), static_cast<size_t>(rs));
        int32_t I = L, J = R;
        do {
            while (less(GetEntPtr(I), pivot.data())) ++I;
            while (less(pivot.data(), GetEntPtr(J))) --J;
            if (I <= J) {
                if (I != J) {
                    swapRec(*this, I, J);
                    // Companion is addressed by the same numbers, so it needs at least Last
                    // records.
                    if (Companion) swapRec(*Companion, I, J);
                }
                ++I;
                --J;
            }
        } while (I <= J);
        if (I < R) quick(I, R);
        if (L < J) quick(L, J);
    };
    quick(First, Last);
}

std::string OpenArrayName(const tOpenArray* Array) {
    if (!Array) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "$%llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
        ReportFatalError(std::string("tOpenArray = nil from ") + buf);
        return {};
    }
    return Array->GetName();
}

int32_t tLongArray::GetLong(int32_t RecNo) const {
    int32_t v;
    GetEnt(RecNo, &v);
    return v;
}

double tDoubArray::GetDouble(int32_t RecNo) const {
    double v;
    GetEnt(RecNo, &v);
    return v;
}

uint8_t tBoolArray::GetByte(int32_t RecNo) const {
    uint8_t v;
    GetEnt(RecNo, &v);
    return v;
}

void* tPointerArray::GetPointer(int32_t RecNo) const {
    void* v;
    GetEnt(RecNo, &v);
    return v;
}

std::string tStringArray::GetString(int32_t RecNo) const {
    const uint8_t* p = static_cast<const uint8_t*>(GetEntPtr(RecNo));
    return DecodeFileText(std::string_view(reinterpret_cast<const char*>(p + 1), p[0]), false, false);
}

int32_t tStringArray::AddString(const std::string& Text) {
    // AddEnt takes the full 256 bytes, so the part behind the text is zeroed.
    uint8_t rec[256] = {};
    // The length has to fit in one byte. The limit counts bytes, not characters: a text of 300
    // bytes is stored as its first 255.
    size_t n = std::min<size_t>(Text.size(), 255);
    rec[0] = static_cast<uint8_t>(n);
    std::memcpy(rec + 1, Text.data(), n);
    return AddEnt(rec);
}

}  // namespace quor
