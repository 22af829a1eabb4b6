#pragma once

// The configuration string: the board's thirteen settings in fixed fields (32 bytes), with no
// framing. The field table below is the layout; every length is derived from it. Plain
// functions over plain data; no widgets here.

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace configstring {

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

enum class Padding { None, ZerosLeft, SpacesRight };

// What a field's bytes hold, and so how build writes them and parse reads them.
enum class FieldKind {
    CallSign,    // text; a-z upper-cased when built, blanks and control bytes trimmed when read
    Number,      // an integer in decimal
    NumberText,  // the edit's text as it is when built; read as an integer, kept in decimal
    Text,        // the bytes as they are, both ways
    Flag,        // "1" or "0"; only "1" reads as on
};

struct FieldLayout {
    FieldKind kind;
    int offset;  // 0-based byte offset when read back
    int width;
    Padding padding;
    // The member of BoardSettings that the field carries: number for Number, flag for Flag,
    // text for the others.
    int BoardSettings::*number = nullptr;
    std::string BoardSettings::*text = nullptr;
    bool BoardSettings::*flag = nullptr;
};

namespace detail {

constexpr FieldLayout textField(FieldKind kind, int offset, int width, Padding padding,
                                std::string BoardSettings::*member)
{
    return {kind, offset, width, padding, nullptr, member, nullptr};
}
constexpr FieldLayout numberField(int offset, int width, Padding padding,
                                  int BoardSettings::*member)
{
    return {FieldKind::Number, offset, width, padding, member, nullptr, nullptr};
}
constexpr FieldLayout flagField(int offset, bool BoardSettings::*member)
{
    return {FieldKind::Flag, offset, 1, Padding::None, nullptr, nullptr, member};
}

}  // namespace detail

// The fields in string order, one a line, as the layout reads. A field added here is built,
// parsed, counted in kLength and waited for by the read-back; the settings table
// (board/settings_table.h) must give it a row too.
// clang-format off
inline constexpr FieldLayout kFields[] = {
    detail::textField(FieldKind::CallSign, 0, 10, Padding::SpacesRight, &BoardSettings::callSign),
    detail::numberField(10, 2, Padding::ZerosLeft, &BoardSettings::beaconInterval),
    detail::numberField(12, 2, Padding::ZerosLeft, &BoardSettings::beep),
    detail::numberField(14, 1, Padding::None, &BoardSettings::cosRx),
    detail::numberField(15, 1, Padding::None, &BoardSettings::cosLink),
    detail::numberField(16, 1, Padding::None, &BoardSettings::maxTx),
    detail::textField(FieldKind::NumberText, 17, 4, Padding::ZerosLeft, &BoardSettings::tolerance),
    detail::numberField(21, 3, Padding::ZerosLeft, &BoardSettings::cooler),
    detail::textField(FieldKind::Text, 24, 4, Padding::None, &BoardSettings::password),
    detail::flagField(28, &BoardSettings::beepOnLink),
    detail::flagField(29, &BoardSettings::rotatingBeep),
    detail::flagField(30, &BoardSettings::repeaterDisabled),
    detail::flagField(31, &BoardSettings::beaconOn),
};
// clang-format on

inline constexpr std::size_t kFieldCount = std::size(kFields);

// The string's length when every value fits its field: where the last field ends.
inline constexpr int kLength = kFields[kFieldCount - 1].offset + kFields[kFieldCount - 1].width;

namespace detail {

// Each field starts where the one before it ends, the first at byte 0, none empty.
constexpr bool fieldsFollowOneAnother()
{
    int end = 0;
    for (const FieldLayout &field : kFields) {
        if (field.offset != end || field.width < 1)
            return false;
        end += field.width;
    }
    return end == kLength;
}

// Each field names the one member its kind carries, and a flag is one byte, unpadded.
constexpr bool fieldsCarryTheirKind()
{
    for (const FieldLayout &field : kFields) {
        const bool number = field.number != nullptr;
        const bool text = field.text != nullptr;
        const bool flag = field.flag != nullptr;
        if (int(number) + int(text) + int(flag) != 1)
            return false;
        switch (field.kind) {
        case FieldKind::Number:
            if (!number)
                return false;
            break;
        case FieldKind::Flag:
            if (!flag || field.width != 1 || field.padding != Padding::None)
                return false;
            break;
        case FieldKind::CallSign:
        case FieldKind::NumberText:
        case FieldKind::Text:
            if (!text)
                return false;
            break;
        }
    }
    return true;
}

// No two fields carry the same member.
constexpr bool fieldsCarryDistinctMembers()
{
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        for (std::size_t j = i + 1; j < kFieldCount; ++j) {
            const FieldLayout &a = kFields[i];
            const FieldLayout &b = kFields[j];
            if ((a.number && a.number == b.number) || (a.text && a.text == b.text)
                || (a.flag && a.flag == b.flag))
                return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::fieldsFollowOneAnother(),
              "configstring::kFields: each field must start where the one before it ends "
              "(the first at 0), with a width of at least 1");
static_assert(detail::fieldsCarryTheirKind(),
              "configstring::kFields: each field must name exactly the member its kind carries "
              "(a Flag: a bool member, width 1, no padding)");
static_assert(detail::fieldsCarryDistinctMembers(),
              "configstring::kFields: two fields carry the same member of BoardSettings");

// A numeric field that does not hold an integer.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view field);
};

// Blanks, an optional sign, then only decimal digits to the end. No radix prefixes.
bool toInteger(std::string_view text, int &value);

// Fields are padded, never cut: an over-long value shifts the fields after it.
std::string build(const BoardSettings &settings);

// Reads the fixed fields of the first kLength bytes. Every numeric field is converted before
// anything is returned, so a malformed text throws ConversionError (for its first bad field)
// and yields no settings at all. Missing bytes leave fields short or empty.
BoardSettings parse(std::string_view text);

// Whether parse takes the text without a conversion error.
bool loadsBack(std::string_view text);

// Why settings may not leave the window, for the board or for a file.
enum class Refusal { None, PasswordLength, Unloadable };

// The DTMF password must be 4 bytes.
Refusal checkPassword(std::string_view password);
// Only kLength bytes that parse takes back, as the board and a later load read them.
Refusal checkOutgoing(std::string_view config);
// What the user is told of a refusal, in UTF-8; the refused string ends the Unloadable text.
std::string refusalText(Refusal why, std::string_view config);

}  // namespace configstring
