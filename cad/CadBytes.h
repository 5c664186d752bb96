#pragma once
// Little-endian field coding of the drawing records. A record's codec is written once as a
// function template over a coder: tByteWriter puts each field at its byte offset of the record
// image, tByteReader takes it from there. Offsets are the on-disk offsets; the in-memory struct
// layout does not matter.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Basics.Koord.h"
#include "base/Quor.Math.Tensors.Vectors.h"
#include "base/System.h"

namespace quor {

static_assert(std::endian::native == std::endian::little, "the drawing codecs assume a little-endian host");

// string[N] of the records: a length byte and N character bytes, kept byte for byte as stored
// (UTF-8 written by this system, older single-byte texts as they came; decode with DecodeFileText).
template <std::size_t N>
struct tShortString {
    std::array<uint8_t, N + 1> b{};

    std::size_t Length() const { return b[0] <= N ? b[0] : N; }
    std::string Str() const { return std::string(reinterpret_cast<const char*>(b.data() + 1), Length()); }
    // Keeps the first N bytes; the bytes after the text are cleared.
    void Set(std::string_view s) {
        b.fill(0);
        std::size_t n = s.size() < N ? s.size() : N;
        b[0] = static_cast<uint8_t>(n);
        std::memcpy(b.data() + 1, s.data(), n);
    }
    bool Empty() const { return b[0] == 0; }
    bool operator==(const tShortString&) const = default;
};

template <class T>
inline void PutLE(uint8_t* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}
template <class T>
inline T GetLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
struct IsShortString : std::false_type {};
template <std::size_t N>
struct IsShortString<tShortString<N>> : std::true_type {};
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};

class tByteWriter {
public:
    explicit tByteWriter(uint8_t* p) : p_(p) {}
    static constexpr bool Reading = false;
    template <class T>
    void F(std::size_t off, const T& v) {
        uint8_t* q = p_ + off;
        if constexpr (std::is_same_v<T, bool>) {
            *q = v ? 1 : 0;
        } else if constexpr (std::is_enum_v<T>) {
            PutLE(q, static_cast<std::underlying_type_t<T>>(v));
        } else if constexpr (std::is_arithmetic_v<T>) {
            PutLE(q, v);
        } else if constexpr (std::is_same_v<T, tKoord>) {
            PutLE(q, v.X);
            PutLE(q + 8, v.Y);
        } else if constexpr (std::is_same_v<T, TVector3D>) {
            for (int i = 0; i < 3; ++i) PutLE(q + 8 * i, v.fComponents[static_cast<std::size_t>(i)]);
        } else if constexpr (std::is_same_v<T, TGUID>) {
            PutLE(q, v.D1);
            PutLE(q + 4, v.D2);
            PutLE(q + 6, v.D3);
            std::memcpy(q + 8, v.D4, 8);
        } else if constexpr (IsShortString<T>::value) {
            std::memcpy(q, v.b.data(), v.b.size());
        } else if constexpr (IsByteArray<T>::value) {
            std::memcpy(q, v.data(), v.size());
        } else {
            static_assert(sizeof(T) == 0, "no coding for this field type");
        }
    }
    // A pointer slot: the count or presence flag the writer gives for it.
    void Slot(std::size_t off, int32_t value) { PutLE(p_ + off, value); }

private:
    uint8_t* p_;
};

class tByteReader {
public:
    explicit tByteReader(const uint8_t* p) : p_(p) {}
    static constexpr bool Reading = true;
    template <class T>
    void F(std::size_t off, T& v) {
        const uint8_t* q = p_ + off;
        if constexpr (std::is_same_v<T, bool>) {
            v = *q != 0;
        } else if constexpr (std::is_enum_v<T>) {
            v = static_cast<T>(GetLE<std::underlying_type_t<T>>(q));
        } else if constexpr (std::is_arithmetic_v<T>) {
            v = GetLE<T>(q);
        } else if constexpr (std::is_same_v<T, tKoord>) {
            v.X = GetLE<double>(q);
            v.Y = GetLE<double>(q + 8);
        } else if constexpr (std::is_same_v<T, TVector3D>) {
            for (int i = 0; i < 3; ++i) v.fComponents[static_cast<std::size_t>(i)] = GetLE<double>(q + 8 * i);
        } else if constexpr (std::is_same_v<T, TGUID>) {
            v.D1 = GetLE<uint32_t>(q);
            v.D2 = GetLE<uint16_t>(q + 4);
            v.D3 = GetLE<uint16_t>(q + 6);
            std::memcpy(v.D4, q + 8, 8);
        } else if constexpr (IsShortString<T>::value) {
            std::memcpy(v.b.data(), q, v.b.size());
        } else if constexpr (IsByteArray<T>::value) {
            std::memcpy(v.data(), q, v.size());
        } else {
            static_assert(sizeof(T) == 0, "no coding for this field type");
        }
    }
    int32_t Slot(std::size_t off) const { return GetLE<int32_t>(p_ + off); }

private:
    const uint8_t* p_;
};

}  // namespace quor

// The Encode<Record> and Decode<Record> entry points of a record over its one field list, a
// function template Code(coder, record).
#define QUOR_CAD_CODEC(Record, Type, Code)            \
    void Encode##Record(const Type& r, uint8_t* out) { \
        tByteWriter c(out);                             \
        Code(c, r);                                     \
    }                                                   \
    void Decode##Record(const uint8_t* in, Type& r) {  \
        tByteReader c(in);                              \
        Code(c, r);                                     \
    }
