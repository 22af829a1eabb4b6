/*
 * Converts between the board's fixed-width string and BoardSettings, and judges whether a string
 * may be sent. build and parse both walk kFields, which gives each field's kind, place, padding
 * and the member that holds it, so a new kind needs a case in both. loadsBack and checkOutgoing
 * rest on parse, which keeps one definition of what can be loaded; its refusal is the
 * ConversionError thrown by numericField.
 */
#include "rules/config_string.h"

#include <climits>

namespace configstring {

namespace {

// Fills but does not cut: 5 in a width of 2 becomes 05, while a value that is too wide makes the
// built string too long, which checkOutgoing refuses. A negative number gets its zeros before the
// sign, as in 00-1, which toInteger does not accept.
std::string padLeft(std::string value, std::size_t width, char pad)
{
    if (value.size() < width)
        value.insert(0, width - value.size(), pad);
    return value;
}

std::string padRight(std::string value, std::size_t width, char pad)
{
    if (value.size() < width)
        value.append(width - value.size(), pad);
    return value;
}

std::string padded(std::string value, const FieldLayout &layout)
{
    switch (layout.padding) {
    case Padding::ZerosLeft:
        return padLeft(std::move(value), layout.width, '0');
    case Padding::SpacesRight:
        return padRight(std::move(value), layout.width, ' ');
    case Padding::None:
        break;
    }
    return value;
}

// The bytes at a field's place; fewer (or none) where the text ends early.
std::string_view fieldBytes(std::string_view text, const FieldLayout &layout)
{
    // substr throws when it starts beyond the end, so a missing field is answered with an empty
    // view; one that is cut off yields the bytes there are.
    if (static_cast<std::size_t>(layout.offset) >= text.size())
        return {};
    return text.substr(layout.offset, layout.width);
}

int numericField(std::string_view text, const FieldLayout &layout)
{
    const std::string_view bytes = fieldBytes(text, layout);
    int value = 0;
    // A missing or blank field throws too, since toInteger wants at least one digit.
    if (!toInteger(bytes, value))
        throw ConversionError(bytes);
    return value;
}

bool isBlankOrControl(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would be trimmed as control
    // characters without the cast.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string trimBlanksAndControls(std::string_view bytes)
{
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end && isBlankOrControl(bytes[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(bytes[end - 1]))
        --end;
    return std::string(bytes.substr(begin, end - begin));
}

std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

char flag(bool on)
{
    return on ? '1' : '0';
}

}  // namespace

namespace {

// A NUL byte would end the message where it is shown; it is shown as the symbol for NUL.
std::string visibleField(std::string_view field)
{
    std::string out;
    for (const char c : field) {
        if (c == '\0')
            out += "\xE2\x90\x80";  // U+2400
        else
            out += c;
    }
    return out;
}

}  // namespace

ConversionError::ConversionError(std::string_view field)
    : std::runtime_error("\"" + visibleField(field) + "\" is an invalid integer")
{
}

// Blanks and one sign may come before the digits, but nothing may follow them: " 12" gives 12 and
// "12 " is refused. value is left alone on failure.
bool toInteger(std::string_view text, int &value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        // Testing after each digit keeps magnitude far from overflowing. One more than INT_MAX is
        // let through for the sake of INT_MIN: 2147483648 passes here, and the test below then
        // refuses it unless it had a minus.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

// Does not check its result: a text or number wider than its field gives a string longer than
// kLength, so checkOutgoing has to judge it before it is sent.
std::string build(const BoardSettings &s)
{
    std::string out;
    out.reserve(kLength);
    for (const FieldLayout &field : kFields) {
        switch (field.kind) {
        case FieldKind::CallSign:
            out += padded(upperAscii(s.*field.text), field);
            break;
        case FieldKind::Number:
            out += padded(std::to_string(s.*field.number), field);
            break;
        case FieldKind::NumberText:
        case FieldKind::Text:
            out += padded(s.*field.text, field);
            break;
        case FieldKind::Flag:
            out += flag(s.*field.flag);
            break;
        }
    }
    return out;
}

bool loadsBack(std::string_view text)
{
    try {
        parse(text);
        return true;
    } catch (const ConversionError &) {
        return false;
    }
}

Refusal checkPassword(std::string_view password)
{
    // Counts bytes, so "123" is refused and a letter that takes two bytes in UTF-8 counts as two.
    return password.size() == 4 ? Refusal::None : Refusal::PasswordLength;
}

Refusal checkOutgoing(std::string_view config)
{
    // Parsing alone is not enough: a string that ends before its flags still loads, with those
    // flags off, so the length is tested as well.
    return config.size() == std::size_t(kLength) && loadsBack(config) ? Refusal::None
                                                                      : Refusal::Unloadable;
}

std::string refusalText(Refusal why, std::string_view config)
{
    switch (why) {
    case Refusal::PasswordLength:
        return "A senha DTMF deve ser de 4 números!";
    case Refusal::Unloadable:
        return "Erro na formulação da String de Configuração:\n" + std::string(config);
    case Refusal::None:
        break;
    }
    return {};
}

BoardSettings parse(std::string_view text)
{
    BoardSettings s;
    for (const FieldLayout &field : kFields) {
        switch (field.kind) {
        case FieldKind::CallSign:
            s.*field.text = trimBlanksAndControls(fieldBytes(text, field));
            break;
        case FieldKind::Number:
            s.*field.number = numericField(text, field);
            break;
        case FieldKind::NumberText:
            // Going through an int drops the padding: 0050 becomes 50, and build puts the zeros
            // back.
            s.*field.text = std::to_string(numericField(text, field));
            break;
        case FieldKind::Text:
            // Not trimmed, unlike the call sign: spaces stay and count towards the password's
            // length.
            s.*field.text = std::string(fieldBytes(text, field));
            break;
        case FieldKind::Flag:
            // Only the character 1 means on; any other byte, or none, reads as off without an
            // error.
            s.*field.flag = fieldBytes(text, field) == "1";
            break;
        }
    }
    return s;
}

}  // namespace configstring
