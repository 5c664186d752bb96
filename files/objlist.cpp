/*
 * Stores untyped records of one fixed size by copying their bytes into separate heap blocks. Every
 * indexed access passes through Check first, and callers must supply buffers of at least RecSize
 * bytes. Records are copied as raw memory, so no constructors or destructors run for them.
 */
#include "files/objlist.h"

#include <cstring>

namespace quor {

TQuorList::TQuorList(int32_t RSize, const std::string& Name) : FRsize(RSize < 0 ? 0 : RSize), fName(Name) {}

void TQuorList::Check(int32_t index, int32_t limit) const {
    if (index < 0 || index >= limit) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The block is uninitialised, so each caller fills it or hands that duty on; size 0 still gets one
// byte.
std::unique_ptr<uint8_t[]> TQuorList::NewBlock() const {
    return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(FRsize > 0 ? FRsize : 1)]);
}

void TQuorList::Add(const void* item) {
    auto b = NewBlock();
    std::memcpy(b.get(), item, static_cast<size_t>(FRsize));
    FInhalt.push_back(std::move(b));
}

void TQuorList::AddNull() {
    auto b = NewBlock();
    std::memset(b.get(), 0, static_cast<size_t>(FRsize));
    FInhalt.push_back(std::move(b));
}

void* TQuorList::GetNewPointer() {
    FInhalt.push_back(NewBlock());
    return FInhalt.back().get();
}

void TQuorList::Insert(int32_t Index, const void* Item) {
    // The limit is one higher than elsewhere, so an Index equal to Count appends.
    Check(Index, Count() + 1);
    auto b = NewBlock();
    std::memcpy(b.get(), Item, static_cast<size_t>(FRsize));
    FInhalt.insert(FInhalt.begin() + Index, std::move(b));
}

void TQuorList::Delete(int32_t Index) {
    Check(Index, Count());
    // Frees the record's block, ending pointers to it; later records move down one index but keep
    // their addresses.
    FInhalt.erase(FInhalt.begin() + Index);
}

void TQuorList::Get(int32_t index, void* item) const {
    Check(index, Count());
    std::memcpy(item, FInhalt[static_cast<size_t>(index)].get(), static_cast<size_t>(FRsize));
}

void TQuorList::Put(int32_t index, const void* item) {
    Check(index, Count());
    // memmove allows item to be the record's own address, as returned by GetPointer.
    std::memmove(FInhalt[static_cast<size_t>(index)].get(), item, static_cast<size_t>(FRsize));
}

void* TQuorList::GetPointer(int32_t index) const {
    Check(index, Count());
    return FInhalt[static_cast<size_t>(index)].get();
}

void TQuorList::Clear() { FInhalt.clear(); }

}  // namespace quor
