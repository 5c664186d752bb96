#pragma once
// A list of fixed-size records, each in its own memory block owned by the list, so that a
// record's address stays valid while other records are inserted or deleted. Indexes from 0.
#include "base/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quor {

// The class library's list error ("List index out of bounds (%d)").
class EListError : public Exception {
public:
    using Exception::Exception;
};

class TQuorList {
public:
    TQuorList(int32_t RSize, const std::string& Name);
    ~TQuorList() = default;
    TQuorList(const TQuorList&) = delete;
    TQuorList& operator=(const TQuorList&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FInhalt.size()); }
    int32_t RecSize() const { return FRsize; }
    const std::string& Name() const { return fName; }
    void SetName(const std::string& Value) { fName = Value; }

    void Add(const void* item);
    void AddNull();
    // Appends an uninitialised block and returns its address.
    void* GetNewPointer();
    void Insert(int32_t Index, const void* Item);
    void Delete(int32_t Index);
    void Get(int32_t index, void* item) const;
    void Put(int32_t index, const void* item);
    void* GetPointer(int32_t index) const;
    void Clear();

private:
    void Check(int32_t index, int32_t limit) const;
    std::unique_ptr<uint8_t[]> NewBlock() const;

    std::vector<std::unique_ptr<uint8_t[]>> FInhalt;
    int32_t FRsize;
    std::string fName;
};

}  // namespace quor
