#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

// Little-endian, unaligned access. The target faults or misreads unaligned words, so every
// multi-byte field of an area is read and written byte by byte, never through a cast pointer.
namespace le {
inline std::uint16_t u16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t u32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::int32_t i32(const unsigned char *p)
{
    const std::uint32_t u = u32(p);
    std::int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}
inline float f32(const unsigned char *p)
{
    const std::uint32_t u = u32(p);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
inline void putU16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putU32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void putI32(unsigned char *p, std::int32_t v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(p, u);
}
inline void putF32(unsigned char *p, float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(p, u);
}

// A field that the caller knows to lie at a multiple of its width (the fields of a record whose
// start is 8-byte aligned) is moved as one word: byte by byte costs several instructions on the
// target for every field of every element.
inline std::uint16_t u16Aligned(const unsigned char *p)
{
    assert(reinterpret_cast<std::uintptr_t>(p) % 2 == 0);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint16_t v;
    std::memcpy(&v, __builtin_assume_aligned(p, 2), 2);
    return v;
#else
    return u16(p);
#endif
}
inline std::uint32_t u32Aligned(const unsigned char *p)
{
    assert(reinterpret_cast<std::uintptr_t>(p) % 4 == 0);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t v;
    std::memcpy(&v, __builtin_assume_aligned(p, 4), 4);
    return v;
#else
    return u32(p);
#endif
}
// A 32-bit field at an even address, as two 16-bit halves.
inline std::uint32_t u32Aligned2(const unsigned char *p)
{
    return static_cast<std::uint32_t>(u16Aligned(p)) | static_cast<std::uint32_t>(u16Aligned(p + 2)) << 16;
}
inline void putU16Aligned(unsigned char *p, std::uint16_t v)
{
    assert(reinterpret_cast<std::uintptr_t>(p) % 2 == 0);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(__builtin_assume_aligned(p, 2), &v, 2);
#else
    putU16(p, v);
#endif
}
inline void putU32Aligned(unsigned char *p, std::uint32_t v)
{
    assert(reinterpret_cast<std::uintptr_t>(p) % 4 == 0);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(__builtin_assume_aligned(p, 4), &v, 4);
#else
    putU32(p, v);
#endif
}
inline void putU32Aligned2(unsigned char *p, std::uint32_t v)
{
    putU16Aligned(p, static_cast<std::uint16_t>(v));
    putU16Aligned(p + 2, static_cast<std::uint16_t>(v >> 16));
}
} // namespace le
