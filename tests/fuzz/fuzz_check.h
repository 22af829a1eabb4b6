#pragma once

// What the fuzz targets share: a failed property aborts, which libFuzzer reports as a crash
// (saving the input) and which fails the corpus replay under CTest.

#include <cstdio>
#include <cstdlib>
#include <string_view>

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
