/*
 * Shows, compares, changes and checks the board's settings by walking kSettings and reaching each
 * value through the row's member pointer. The row's kind decides which of the three pointers is
 * set, so each switch must follow only the one for its case. Command-line text enters through
 * applyAssignment, while the character checks are separate calls that judge what applyAssignment
 * stores unexamined. Functions that can refuse return the message to show, and an empty string
 * means accepted. buildFrom and withField lead back to the configuration string.
 */
#include "board/settings_values.h"

#include "rules/utf8.h"

#include <QtGlobal>
#include <algorithm>

namespace board {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("sim") : QStringLiteral("não");
}

// The largest number an edit of digits takes from the user: 9999 for four digits.
int largestTyped(const Setting &setting)
{
    int largest = 0;
    // Nine digits is the most an int of 32 bits can take here. A length of 0, which in the table
    // means no limit, would give 0, so this suits only rows with a length, such as beep_tolerance
    // with 4.
    for (int i = 0; i < setting.typingMaxLength; ++i)
        largest = largest * 10 + 9;
    return largest;
}

bool parseNumber(const QString &text, int minimum, int maximum, int &value)
{
    // At most nine characters keeps toInt from overflowing, since 999999999 fits an int. Leading
    // zeros count towards the nine.
    if (text.isEmpty() || text.size() > 9)
        return false;
    // Only ASCII digits pass, so a sign, a space or a decimal point is refused, and no negative
    // number gets in.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Written even when the range check then fails; callers use the value only after true.
    value = text.toInt();
    return value >= minimum && value <= maximum;
}

bool parseFlag(const QString &text, bool &value)
{
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1")
        || word == QLatin1String("sim")) {
        value = true;
        return true;
    }
    // "não" is compared as UTF-16 because QLatin1String would read the two UTF-8 bytes of "ã" as
    // two characters.
    if (word == QLatin1String("false") || word == QLatin1String("0")
        || word == QStringLiteral("não") || word == QLatin1String("nao")) {
        value = false;
        return true;
    }
    return false;
}

QString badNumber(const QString &key, const QString &value, int minimum, int maximum)
{
    return QStringLiteral("valor inválido para %1: \"%2\" (um número de %3 a %4)")
        .arg(key, value)
        .arg(minimum)
        .arg(maximum);
}

// A setting's value as the window shows it: the list's item, "sim" or "não", the number or text.
// An index that no item has is shown as the number.
QString shownValue(const Setting &setting, const BoardSettings &settings)
{
    switch (setting.kind) {
    case ControlKind::Text:
    case ControlKind::Number:
        return fromUtf8(settings.*setting.text);
    case ControlKind::Stepped:
        return QString::number(settings.*setting.number);
    case ControlKind::List: {
        const int index = settings.*setting.number;
        // The bounds check keeps an index such as -1 (no selection) or 21 for the beep from
        // reading outside the items.
        return index >= 0 && index <= setting.maximum ? QString::fromUtf8(setting.items[index])
                                                      : QString::number(index);
    }
    case ControlKind::Flag:
        return yesNo(settings.*setting.flag);
    }
    return {};
}

}  // namespace

const Setting *settingForKey(std::string_view key)
{
    // The pointer returned is into the static table, so it stays valid and can be passed on to
    // withField, which needs a row of that table.
    for (const Setting &setting : kSettings) {
        if (key == setting.key)
            return &setting;
    }
    return nullptr;
}

bool listTakes(const Setting &list, int index)
{
    // For the beep, with 21 items and a maximum of 20, this takes -1 to 20.
    return index >= -1 && index <= list.maximum;
}

// Takes a copy, so the caller's settings keep their values when a stepped one is brought into
// range: a cooler of 1200 is built as 999. List indexes go through unchanged.
std::string buildFrom(BoardSettings controls)
{
    for (const Setting &setting : kSettings) {
        if (setting.kind == ControlKind::Stepped)
            controls.*setting.number =
                qBound(setting.minimum, controls.*setting.number, setting.maximum);
    }
    return configstring::build(controls);
}

QStringList settingLines(const BoardSettings &settings)
{
    QStringList lines;
    for (const Setting &setting : kSettings)
        lines << QString::fromUtf8(setting.caption) + QLatin1String(": ")
                + shownValue(setting, settings);
    return lines;
}

QJsonObject settingsJson(const BoardSettings &settings)
{
    QJsonObject json;
    for (const Setting &setting : kSettings) {
        const QString key = QString::fromLatin1(setting.key);
        switch (setting.kind) {
        case ControlKind::Text:
            json.insert(key, fromUtf8(settings.*setting.text));
            break;
        case ControlKind::Number: {
            // The edit's text; what a file or the board holds is a number.
            int value = 0;
            const std::string &text = settings.*setting.text;
            // A text that reads as a number becomes a JSON number, "500" giving 500; otherwise the
            // text itself is kept as a string, so the value is not lost.
            json.insert(key,
                        configstring::toInteger(text, value) ? QJsonValue(value)
                                                             : QJsonValue(fromUtf8(text)));
            break;
        }
        case ControlKind::Stepped:
        case ControlKind::List:
            json.insert(key, settings.*setting.number);
            break;
        case ControlKind::Flag:
            json.insert(key, settings.*setting.flag);
            break;
        }
    }
    return json;
}

QStringList settingDifferences(const BoardSettings &from, const BoardSettings &to)
{
    QStringList lines;
    for (const Setting &setting : kSettings) {
        // Compares what the user would read, not the raw members, so a line never shows the same
        // value on both sides.
        const QString before = shownValue(setting, from), after = shownValue(setting, to);
        if (before != after)
            lines << QString::fromUtf8(setting.caption) + QLatin1String(": ") + before
                    + QLatin1String(" -> ") + after;
    }
    return lines;
}

// The settings change only on success: each refusal returns before its assignment.
QString applyAssignment(BoardSettings &settings, const QString &assignment)
{
    // Splits at the first "=", so a text value may hold more of them. The test below refuses both
    // a missing "=" (-1) and an empty key (0).
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return QStringLiteral("--set espera CHAVE=VALOR, não \"%1\"").arg(assignment);
    const QString key = assignment.left(equals);
    const QString value = assignment.mid(equals + 1);
    const Setting *setting = settingForKey(key.toStdString());
    if (!setting)
        return QStringLiteral("chave desconhecida: \"%1\"").arg(key);

    switch (setting->kind) {
    case ControlKind::Text:
        // Texts go as given: the checks before sending judge them, as the window's do.
        settings.*setting->text = value.toStdString();
        return {};
    case ControlKind::Number: {
        int number = 0;
        if (!parseNumber(value, 0, largestTyped(*setting), number))
            return badNumber(key, value, 0, largestTyped(*setting));
        // Stored from the parsed number, which drops leading zeros: "0500" becomes "500".
        settings.*setting->text = std::to_string(number);
        return {};
    }
    case ControlKind::Stepped:
    // A list's minimum is 0, so -1 (no selection) cannot be assigned here although listTakes
    // accepts it.
    case ControlKind::List: {
        int number = 0;
        if (!parseNumber(value, setting->minimum, setting->maximum, number))
            return badNumber(key, value, setting->minimum, setting->maximum);
        settings.*setting->number = number;
        return {};
    }
    case ControlKind::Flag: {
        bool on = false;
        // Key and value go in with a single arg() call, so a "%1" typed as part of the value is
        // not replaced.
        if (!parseFlag(value, on))
            return QStringLiteral("valor inválido para %1: \"%2\" (true, false, 1, 0, sim ou não)")
                .arg(key, value);
        settings.*setting->flag = on;
        return {};
    }
    }
    return {};
}

bool boardHolds(QChar c)
{
    // Looks at one UTF-16 unit. Both halves of a surrogate pair lie far above 0x7F, so characters
    // beyond the basic plane are refused too.
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

bool boardHolds(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        // The cast gives the same number whether char is signed or not: 0xC3, the first byte of
        // "ã" in UTF-8, is 195 and fails.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

QString characterRefusal(const Setting &setting, const QString &value)
{
    // The lambda picks the QChar overload, which the bare name could not. An empty value passes.
    if (std::all_of(value.begin(), value.end(), [](QChar c) { return boardHolds(c); }))
        return {};
    return QStringLiteral("%1 só aceita letras sem acento, números e sinais do teclado, sem "
                          "caracteres de controle!\n%2")
        .arg(QString::fromUtf8(setting.caption), visibleText(value));
}

// Stays silent on a missing "=", an unknown key or a setting of another kind; applyAssignment is
// what reports those, so an empty result here does not mean the assignment is valid.
QString assignmentCharacterRefusal(const QString &assignment)
{
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return {};
    const Setting *setting = settingForKey(assignment.left(equals).toStdString());
    if (!setting || setting->kind != ControlKind::Text)
        return {};
    return characterRefusal(*setting, assignment.mid(equals + 1));
}

QString configurationCharacterRefusal(std::string_view config)
{
    if (boardHolds(config))
        return {};
    return QStringLiteral("A String de Configuração tem caracteres que a placa não guarda "
                          "(acentos ou caracteres de controle)!\n")
        + visibleText(config);
}

std::string withField(std::string config, const Setting &setting, const BoardSettings &settings)
{
    // The row comes from the distance to the table's start, so setting must be an element of
    // kSettings itself; a copy would give a meaningless index.
    const auto row = std::size_t(&setting - kSettings);
    const configstring::FieldLayout &layout = configstring::kFields[row];
    // Building the whole string pads every field; this one's bytes are taken from there when
    // the fields before it keep their widths, as they do in the board's own string.
    BoardSettings fitted = configstring::parse(config);
    switch (setting.kind) {
    case ControlKind::Text:
    case ControlKind::Number:
        fitted.*setting.text = settings.*setting.text;
        break;
    case ControlKind::Stepped:
    case ControlKind::List:
        fitted.*setting.number = settings.*setting.number;
        break;
    case ControlKind::Flag:
        fitted.*setting.flag = settings.*setting.flag;
        break;
    }
    const std::string built = configstring::build(fitted);
    // How far the built string outgrew its fixed length. If the new value makes it two bytes
    // longer, two more bytes than the field's width are taken below, and config grows by two.
    const std::size_t extra = built.size() > std::size_t(configstring::kLength)
        ? built.size() - std::size_t(configstring::kLength)
        : 0;
    // replace throws std::out_of_range when the offset lies past the end, so config must reach at
    // least the start of the field.
    config.replace(std::size_t(layout.offset), std::size_t(layout.width),
                   built.substr(std::size_t(layout.offset), std::size_t(layout.width) + extra));
    return config;
}

QString visibleText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    // Maps unit by unit, so the result has as many UTF-16 units as the input.
    for (const QChar c : text)
        shown += QChar(char16_t(unicode::shownAs(c.unicode())));
    return shown;
}

QString visibleText(std::string_view bytes)
{
    // Decoded before mapping, so an accented letter is handled as one character and not as
    // separate bytes; invalid UTF-8 comes out as replacement characters.
    return visibleText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

}  // namespace board
