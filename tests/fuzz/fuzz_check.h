#pragma once

// What the fuzz targets share: a failed property aborts, which libFuzzer reports as a crash
// (saving the input) and which fails the corpus replay under CTest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

inline void require(bool holds, const char *property)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// Bytes shown with C escapes, for the message of a broken property.
inline void printBytes(const char *label, std::string_view bytes)
{
    std::fprintf(stderr, "%s (%zu bytes): \"", label, bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\')
            std::fputc(byte, stderr);
        else
            std::fprintf(stderr, "\\x%02X", byte);
    }
    std::fprintf(stderr, "\"\n");
}

// Fails `property` unless the pieces gave what the whole did, showing the bytes and how they
// were cut.
inline void requireSameWhenCut(bool same, const char *how, std::string_view bytes,
                               const char *property)
{
    if (!same) {
        printBytes("bytes", bytes);
        std::fprintf(stderr, "given %s\n", how);
    }
    require(same, property);
}

// `bytes` cut at `points`, each taken modulo the length plus one, in order: empty pieces too.
inline std::vector<std::string_view> cutAt(std::string_view bytes, std::vector<std::size_t> points)
{
    for (std::size_t &point : points)
        point %= bytes.size() + 1;
    std::sort(points.begin(), points.end());
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (const std::size_t point : points) {
        pieces.push_back(bytes.substr(from, point - from));
        from = point;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

// `bytes` one byte at a time.
inline std::vector<std::string_view> byteByByte(std::string_view bytes)
{
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        single.push_back(bytes.substr(i, 1));
    return single;
}

// The input of a target that cuts what it feeds: one byte N (its low 3 bits), N cut points of
// two bytes each (the low byte first), then the bytes to feed.
struct CutInput {
    std::string_view bytes;
    std::vector<std::size_t> points;
};

inline CutInput readCutInput(const std::uint8_t *data, std::size_t size)
{
    const std::size_t cutCount = size > 0 ? (data[0] & 7u) : 0;
    const std::size_t header = std::min(size, 1 + 2 * cutCount);
    CutInput input;
    input.bytes = std::string_view(reinterpret_cast<const char *>(data) + header, size - header);
    for (std::size_t i = 1; i + 1 < header; i += 2)
        input.points.push_back(data[i] | std::size_t(data[i + 1]) << 8);
    return input;
}
