#pragma once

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
} // namespace le
