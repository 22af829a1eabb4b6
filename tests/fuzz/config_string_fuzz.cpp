// The configuration string's conversion on any bytes: parse never fails other than with a
// conversion error, and settings it accepts survive being built and parsed again.

#include "rules/config_string.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace configstring;

namespace {

std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Zeros padded in front of a minus sign ("0-5") cannot be read back: the window refuses such a
// string, so the round trip is only promised without one.
bool zerosBeforeSign(int value, int field)
{
    return value < 0 && std::to_string(value).size() < std::size_t(kFields[field].width)
        && kFields[field].padding == Padding::ZerosLeft;
}

bool unreadablePadding(const BoardSettings &s)
{
    int tolerance = 0;
    toInteger(s.tolerance, tolerance);
    return zerosBeforeSign(s.beaconInterval, 1) || zerosBeforeSign(s.beep, 2)
        || zerosBeforeSign(tolerance, 6) || zerosBeforeSign(s.cooler, 7);
}

void requireSame(const BoardSettings &read, const BoardSettings &again, std::string_view text,
                 std::string_view built)
{
    const bool same = again.callSign == upperAscii(read.callSign)
        && again.beaconInterval == read.beaconInterval && again.beep == read.beep
        && again.cosRx == read.cosRx && again.cosLink == read.cosLink && again.maxTx == read.maxTx
        && again.tolerance == read.tolerance && again.cooler == read.cooler
        && again.password == read.password && again.beepOnLink == read.beepOnLink
        && again.rotatingBeep == read.rotatingBeep
        && again.repeaterDisabled == read.repeaterDisabled && again.beaconOn == read.beaconOn;
    if (!same) {
        printBytes("read", text);
        printBytes("built", built);
    }
    require(same, "parse(build(parse(text))) gives the settings of parse(text)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    BoardSettings read;
    bool accepted = true;
    try {
        read = parse(text);
    } catch (const ConversionError &) {
        accepted = false;
    }
    require(loadsBack(text) == accepted, "loadsBack agrees with parse");
    if (!accepted)
        return 0;

    // A text that ends early gives a short password, and the built string then shifts the
    // flags into its place: the window refuses such a string, so nothing is promised for it.
    if (read.password.size() != 4)
        return 0;

    const std::string built = build(read);
    require(built.size() == std::size_t(kLength), "settings read from a text build 32 bytes");
    const bool readable = !unreadablePadding(read);
    if (loadsBack(built) != readable) {
        printBytes("read", text);
        printBytes("built", built);
    }
    require(loadsBack(built) == readable,
            "the built string loads back unless zeros were padded before a minus sign");
    if (!readable)
        return 0;

    const BoardSettings again = parse(built);
    requireSame(read, again, text, built);
    require(build(again) == built, "building the settings read back gives the same string");
    return 0;
}
