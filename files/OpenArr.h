#pragma once
// Growable in-memory arrays of fixed-size records addressed by record numbers from 1, with
// sorting by a caller's comparison (optionally keeping a parallel companion array in step), and
// typed descendants for integers, doubles, bytes, pointers and short strings.
#include "files/objlist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quor {

// True when record A must come before record B.
using tPlainLess = std::function<bool(const void* A, const void* B)>;
using tContextLess = std::function<bool(const void* A, const void* B, void* Context)>;

class tOpenArray {
public:
    tOpenArray(int32_t RecordSize, const std::string& Name) { Init(RecordSize, Name); }
    // InitClone: a copy of Source's records and value, named after it.
    struct CloneTag {};
    tOpenArray(CloneTag, const tOpenArray& Source) { InitClone(Source); }
    virtual ~tOpenArray() = default;
    tOpenArray(const tOpenArray&) = delete;
    tOpenArray& operator=(const tOpenArray&) = delete;

    void Init(int32_t RecordSize, const std::string& Name);
    void InitEx(int32_t RecordSize, const std::string& Name) { Init(RecordSize, Name); }
    void InitClone(const tOpenArray& Source);

    virtual void Clear();
    virtual void DeleteEnt(int32_t RecNo);

    int32_t GetRecSize() const { return fList->RecSize(); }
    int32_t GetSize() const { return fList->Count(); }
    bool IsEmpty() const { return fList->Count() == 0; }
    std::string GetName() const { return fList->Name(); }
    void GetEnt(int32_t RecNo, void* Buffer) const { fList->Get(RecNo - 1, Buffer); }
    void PutEnt(int32_t RecNo, const void* Buffer) { fList->Put(RecNo - 1, Buffer); }
    void* GetEntPtr(int32_t RecNo) const { return fList->GetPointer(RecNo - 1); }
    void* EntAddr(int32_t RecNo) const { return GetEntPtr(RecNo); }
    int32_t AddEnt(const void* Buffer);
    // RecNo = count + 1 appends; other numbers outside 1..count are reported first.
    void InsertEnt(int32_t RecNo, const void* Record);
    void AddVram(const tOpenArray& Source);
    void AddVramReverse(const tOpenArray& Source);
    void Sort(const tContextLess& Less, void* Context);
    // Last -1 stands for the count. Each swap is repeated in Companion at the same numbers.
    void SortRange(const tPlainLess& PlainLess, const tContextLess& ContextLess, tOpenArray* Companion,
                   int32_t First, void* Context, int32_t Last);

    int32_t Value() const { return fValue; }
    void SetValue(int32_t v) { fValue = v; }
    TQuorList& List() { return *fList; }

private:
    std::unique_ptr<TQuorList> fList;
    int32_t fValue = 0;
};

using pOpenArray = tOpenArray*;

// The name of an array; a null array is reported to the fatal-error hook with the caller's address.
std::string OpenArrayName(const tOpenArray* Array);

class tLongArray : public tOpenArray {
public:
    explicit tLongArray(const std::string& Name) : tOpenArray(4, Name) {}
    int32_t GetLong(int32_t RecNo) const;
    int32_t AddLong(int32_t Value) { return AddEnt(&Value); }
};

class tDoubArray : public tOpenArray {
public:
    explicit tDoubArray(const std::string& Name) : tOpenArray(8, Name) {}
    double GetDouble(int32_t RecNo) const;
    int32_t AddDouble(double Value) { return AddEnt(&Value); }
};

class tBoolArray : public tOpenArray {
public:
    explicit tBoolArray(const std::string& Name) : tOpenArray(1, Name) {}
    uint8_t GetByte(int32_t RecNo) const;
    int32_t AddByte(uint8_t Value) { return AddEnt(&Value); }
};

// Records hold a pointer (the size of a pointer on this platform).
class tPointerArray : public tOpenArray {
public:
    explicit tPointerArray(const std::string& Name) : tOpenArray(static_cast<int32_t>(sizeof(void*)), Name) {}
    void* GetPointer(int32_t RecNo) const;
    int32_t AddPointer(void* Value) { return AddEnt(&Value); }
};

// 256-byte short strings: a length byte and up to 255 bytes of UTF-8 text.
class tStringArray : public tOpenArray {
public:
    explicit tStringArray(const std::string& Name) : tOpenArray(256, Name) {}
    std::string GetString(int32_t RecNo) const;
    int32_t AddString(const std::string& Text);
};

using pLongArray = tLongArray*;
using pDoubArray = tDoubArray*;
using pBoolArray = tBoolArray*;
using pPointerArray = tPointerArray*;
using pStringArray = tStringArray*;

}  // namespace quor
