#pragma once

// The configuration string: the board's thirteen settings in 32 bytes of fixed fields,
// with no framing. Plain functions over plain data; no widgets here.

#include <stdexcept>
#include <string>
#include <string_view>

namespace configstring {

inline constexpr int kLength = 32;

enum class Padding { None, ZerosLeft, SpacesRight };

struct FieldLayout {
    int offset;  // 0-based byte offset when read back
    int width;
    Padding padding;
};

// In string order: call sign, beacon interval, courtesy beep, COR RX, COR LINK, maximum TX
// time, beep tolerance, cooler, DTMF password, then the four flags (beep on link, rotating
// beep, repeater disabled, beacon on).
// One field a line, as the layout reads.
// clang-format off
inline constexpr FieldLayout kFields[13] = {
    {0, 10, Padding::SpacesRight},
    {10, 2, Padding::ZerosLeft},
    {12, 2, Padding::ZerosLeft},
    {14, 1, Padding::None},
    {15, 1, Padding::None},
    {16, 1, Padding::None},
    {17, 4, Padding::ZerosLeft},
    {21, 3, Padding::ZerosLeft},
    {24, 4, Padding::None},
    {28, 1, Padding::None},
    {29, 1, Padding::None},
    {30, 1, Padding::None},
    {31, 1, Padding::None},
};
// clang-format on

// The thirteen settings as the window holds them. Texts are UTF-8.
struct BoardSettings {
    std::string callSign;
    int beaconInterval = 0;
    int beep = 0;
    int cosRx = 0;
    int cosLink = 0;
    int maxTx = 0;
    std::string tolerance;  // the edit's text: never converted when building
    int cooler = 0;
    std::string password;
    bool beepOnLink = false;
    bool rotatingBeep = false;
    bool repeaterDisabled = false;
    bool beaconOn = false;
};

// A numeric field that does not hold an integer.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view field);
};

// Blanks, an optional sign, then only decimal digits to the end. No radix prefixes.
bool toInteger(std::string_view text, int &value);

// Fields are padded, never cut: an over-long value shifts the fields after it.
std::string build(const BoardSettings &settings);

// Reads the fixed fields of the first 32 bytes. Every numeric field is converted before
// anything is returned, so a malformed text throws ConversionError (for its first bad field)
// and yields no settings at all. Missing bytes leave fields short or empty.
BoardSettings parse(std::string_view text);

// Whether parse takes the text without a conversion error.
bool loadsBack(std::string_view text);

// Why settings may not leave the window, for the board or for a file.
enum class Refusal { None, PasswordLength, Unloadable };

// The DTMF password must be 4 bytes.
Refusal checkPassword(std::string_view password);
// Only 32 bytes that parse takes back, as the board and a later load read them.
Refusal checkOutgoing(std::string_view config);
// What the user is told of a refusal, in UTF-8; the refused string ends the Unloadable text.
std::string refusalText(Refusal why, std::string_view config);

}  // namespace configstring
