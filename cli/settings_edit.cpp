/*
 * Applies to a settings record the rules that the window's controls enforce. Loading and building
 * follow the controls: a list keeps its choice when given an index it lacks, and up-down values
 * are clamped. applyAssignment is stricter, refusing a number out of range instead of clamping it.
 * Both paths share the ranges below, so a changed limit reaches each of them. No state is kept
 * here; what survives from one load to the next lives in the caller's record.
 */
#include "cli/settings_edit.h"

#include <QtGlobal>

namespace tarvekcli {

namespace {

// Both ends are included, in qBound and in parseNumber alike.
struct Range {
    int minimum;
    int maximum;
};

// The up-down controls' ranges.
constexpr Range beaconIntervalRange{3, 30};
constexpr Range maxTxRange{1, 9};
constexpr Range coolerRange{0, 999};
// The lists' items, and the four digits the tolerance edit takes.
constexpr Range beepRange{0, 20};
constexpr Range corRange{0, 2};
constexpr Range toleranceRange{0, 9999};

// -1, which Qt's lists use for no selection, is taken too, so the range's minimum is not
// consulted. With corRange, -1 and 2 are stored, while -2 and 3 leave current as it was.
void setListIndex(int &current, int index, const Range &items)
{
    if (index >= -1 && index <= items.maximum)
        current = index;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Takes plain ASCII digits only: a sign, a blank or an empty text fails. The limit of 9 digits
// keeps toInt from overflowing, since 999999999 fits an int. Leading zeros are fine, so "007" is
// 7.
bool parseNumber(const QString &text, const Range &range, int &value)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    value = text.toInt();
    return value >= range.minimum && value <= range.maximum;
}

// Case does not matter, so "TRUE" and "Sim" both count as on. An unknown word leaves value
// untouched.
bool parseFlag(const QString &text, bool &value)
{
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1")
        || word == QLatin1String("sim")) {
        value = true;
        return true;
    }
    if (word == QLatin1String("false") || word == QLatin1String("0")
        || word == QString::fromUtf8("não") || word == QLatin1String("nao")) {
        value = false;
        return true;
    }
    return false;
}

// For example, beep=25 gives: valor inválido para beep: "25" (um número de 0 a 20).
QString badNumber(const QString &key, const QString &value, const Range &range)
{
    return QString::fromUtf8("valor inválido para %1: \"%2\" (um número de %3 a %4)")
        .arg(key, value)
        .arg(range.minimum)
        .arg(range.maximum);
}

}  // namespace

// beepOnLink, rotatingBeep and repeaterDisabled are not set here, so they keep the defaults of
// BoardSettings.
configstring::BoardSettings windowStartSettings()
{
    configstring::BoardSettings s;
    s.callSign = "N0CALL";
    s.beaconInterval = 10;
    s.beep = 1;
    s.cosRx = 0;
    s.cosLink = 0;
    s.maxTx = 3;
    s.tolerance = "500";
    s.cooler = 30;
    s.password = "6831";
    s.beaconOn = true;
    return s;
}

void applyAsWindow(configstring::BoardSettings &controls, const configstring::BoardSettings &loaded)
{
    // The list choices are saved first because the whole record is overwritten next. Copying it
    // whole means that a field added to BoardSettings is loaded without a change here.
    const int beep = controls.beep, cosRx = controls.cosRx, cosLink = controls.cosLink;
    controls = loaded;
    controls.beep = beep;
    controls.cosRx = cosRx;
    controls.cosLink = cosLink;
    // The old choices must be back in place by now, since setListIndex keeps them by doing
    // nothing. With beep at 1, a loaded 5 gives 5, but a loaded 25 leaves 1.
    setListIndex(controls.beep, loaded.beep, beepRange);
    setListIndex(controls.cosRx, loaded.cosRx, corRange);
    setListIndex(controls.cosLink, loaded.cosLink, corRange);
}

std::string buildAsWindow(configstring::BoardSettings controls)
{
    // controls is a copy, so the caller's values are not clamped. An interval of 45 is built as 30
    // and one of 0 as 3; list indexes, the tolerance and texts go through as they are.
    controls.beaconInterval =
        qBound(beaconIntervalRange.minimum, controls.beaconInterval, beaconIntervalRange.maximum);
    controls.maxTx = qBound(maxTxRange.minimum, controls.maxTx, maxTxRange.maximum);
    controls.cooler = qBound(coolerRange.minimum, controls.cooler, coolerRange.maximum);
    return configstring::build(controls);
}

QString applyAssignment(configstring::BoardSettings &s, const QString &assignment)
{
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // This covers both a missing "=" (-1) and an empty key (0). The split is at the first "=", so
    // a value may itself contain one.
    if (equals <= 0)
        return QString::fromUtf8("--set espera CHAVE=VALOR, não \"%1\"").arg(assignment);
    const QString key = assignment.left(equals);
    const QString value = assignment.mid(equals + 1);

    // The member pointer ties a key to its int field, so a further numeric setting needs just one
    // more row in the table.
    struct NumberKey {
        const char *key;
        int configstring::BoardSettings::*field;
        Range range;
    };
    static const NumberKey numbers[] = {
        {"beacon_interval", &configstring::BoardSettings::beaconInterval, beaconIntervalRange},
        {"beep", &configstring::BoardSettings::beep, beepRange},
        {"cor_rx", &configstring::BoardSettings::cosRx, corRange},
        {"cor_link", &configstring::BoardSettings::cosLink, corRange},
        {"max_tx", &configstring::BoardSettings::maxTx, maxTxRange},
        {"cooler", &configstring::BoardSettings::cooler, coolerRange},
    };
    for (const NumberKey &number : numbers) {
        if (key == QLatin1String(number.key)) {
            if (!parseNumber(value, number.range, s.*number.field))
                return badNumber(key, value, number.range);
            return {};
        }
    }
    // The tolerance is kept as text, so it cannot share the table of int fields. Going through a
    // number drops leading zeros: "0500" is stored as "500".
    if (key == QLatin1String("beep_tolerance")) {
        int tolerance = 0;
        if (!parseNumber(value, toleranceRange, tolerance))
            return badNumber(key, value, toleranceRange);
        s.tolerance = std::to_string(tolerance);
        return {};
    }

    struct FlagKey {
        const char *key;
        bool configstring::BoardSettings::*field;
    };
    static const FlagKey flags[] = {
        {"beep_on_link", &configstring::BoardSettings::beepOnLink},
        {"rotating_beep", &configstring::BoardSettings::rotatingBeep},
        {"repeater_disabled", &configstring::BoardSettings::repeaterDisabled},
        {"beacon_on", &configstring::BoardSettings::beaconOn},
    };
    for (const FlagKey &flag : flags) {
        if (key == QLatin1String(flag.key)) {
            if (!parseFlag(value, s.*flag.field))
                return QString::fromUtf8("valor inválido para %1: \"%2\" (true, false, 1, 0, "
                                         "sim ou não)")
                    .arg(key, value);
            return {};
        }
    }

    // Texts go as given: the checks before sending judge them, as the window's do.
    if (key == QLatin1String("call_sign")) {
        s.callSign = utf8(value);
        return {};
    }
    if (key == QLatin1String("dtmf_password")) {
        s.password = utf8(value);
        return {};
    }
    // Keys are compared with their case, so "Beep" ends up here.
    return QString::fromUtf8("chave desconhecida: \"%1\"").arg(key);
}

}  // namespace tarvekcli
