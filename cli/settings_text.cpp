/*
 * Renders settings for a reader and for scripts. describeSettings is the one list of captions and
 * shown values; settingLines and settingDifferences walk it, so a caption or an order changed
 * there changes in both. settingsJson is built apart from it, with raw numbers and booleans under
 * fixed keys, so a new setting has to be added in both places.
 */
#include "cli/settings_text.h"

namespace tarvekcli {

namespace {

// The size is passed so that a NUL byte inside the text does not cut it short.
QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// An index the list does not hold is shown as the number the board sent.
QString listItem(const QStringList &items, int index)
{
    // With the 21 beep items, 0 shows "Sem Beep", 20 shows "Beep 20", and 21 or -1 shows the bare
    // number.
    return index >= 0 && index < items.size() ? items.at(index) : QString::number(index);
}

// "Sem Beep" takes index 0, so "Beep n" sits at index n and the stored number serves as the index.
QStringList beepItems()
{
    QStringList items{QStringLiteral("Sem Beep")};
    for (int n = 1; n <= 20; ++n)
        items << QStringLiteral("Beep %1").arg(n);
    return items;
}

// The item's position is the stored value, so the order must not change. The list is built once,
// which lets a reference to it be returned.
const QStringList &corRxItems()
{
    static const QStringList items{QString::fromUtf8("LOW (0) quando ativo (padrão)"),
                                   QStringLiteral("HIGH (1) quando ativo"),
                                   QString::fromUtf8("VOX - Detecção de Áudio")};
    return items;
}

// Kept apart from corRxItems because the value 2 differs: here it means DESATIVADO, there VOX.
const QStringList &corLinkItems()
{
    static const QStringList items{QString::fromUtf8("LOW (0) quando ativo (padrão)"),
                                   QStringLiteral("HIGH (1) quando ativo"),
                                   QStringLiteral("DESATIVADO")};
    return items;
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("sim") : QString::fromUtf8("não");
}

}  // namespace

// The entries must keep a fixed count and order whatever the values are, because
// settingDifferences pairs two of these lists by position.
QList<SettingText> describeSettings(const configstring::BoardSettings &s)
{
    static const QStringList beeps = beepItems();
    return {
        {QStringLiteral("Indicativo"), fromUtf8(s.callSign)},
        {QStringLiteral("Intervalo mins"), QString::number(s.beaconInterval)},
        {QStringLiteral("Beep Cortesia"), listItem(beeps, s.beep)},
        {QString::fromUtf8("COR do Rádio RX da Repetidora"), listItem(corRxItems(), s.cosRx)},
        {QString::fromUtf8("COR do Rádio LINK"), listItem(corLinkItems(), s.cosLink)},
        {QStringLiteral("Tempo MAX de TX"), QString::number(s.maxTx)},
        {QString::fromUtf8("Tolerância p/ Beep (ms)"), fromUtf8(s.tolerance)},
        {QStringLiteral("Cooler"), QString::number(s.cooler)},
        {QStringLiteral("Senha Controle Remoto"), fromUtf8(s.password)},
        {QStringLiteral("Beep e CW no Link"), yesNo(s.beepOnLink)},
        {QStringLiteral("Beep Rotativo"), yesNo(s.rotatingBeep)},
        {QStringLiteral("Repetidor Desabilitado"), yesNo(s.repeaterDisabled)},
        {QStringLiteral("Ativar Beacon"), yesNo(s.beaconOn)},
    };
}

QStringList settingLines(const configstring::BoardSettings &settings)
{
    QStringList lines;
    for (const SettingText &setting : describeSettings(settings))
        lines << setting.caption + QLatin1String(": ") + setting.value;
    return lines;
}

QJsonObject settingsJson(const configstring::BoardSettings &s)
{
    // The tolerance is kept as the edit's text; what a file or the board holds is a number.
    int tolerance = 0;
    // "500" becomes the number 500; a text that toInteger refuses, such as "5x", is kept as a
    // string so that it is not lost.
    const QJsonValue toleranceValue = configstring::toInteger(s.tolerance, tolerance)
        ? QJsonValue(tolerance)
        : QJsonValue(fromUtf8(s.tolerance));
    // QJsonObject sorts its keys, so the order written here does not reach the output. The
    // password stays a string, which keeps the leading zeros of one like "0042".
    return QJsonObject{
        {QStringLiteral("call_sign"), fromUtf8(s.callSign)},
        {QStringLiteral("beacon_interval"), s.beaconInterval},
        {QStringLiteral("beep"), s.beep},
        {QStringLiteral("cor_rx"), s.cosRx},
        {QStringLiteral("cor_link"), s.cosLink},
        {QStringLiteral("max_tx"), s.maxTx},
        {QStringLiteral("beep_tolerance"), toleranceValue},
        {QStringLiteral("cooler"), s.cooler},
        {QStringLiteral("dtmf_password"), fromUtf8(s.password)},
        {QStringLiteral("beep_on_link"), s.beepOnLink},
        {QStringLiteral("rotating_beep"), s.rotatingBeep},
        {QStringLiteral("repeater_disabled"), s.repeaterDisabled},
        {QStringLiteral("beacon_on"), s.beaconOn},
    };
}

QStringList settingDifferences(const configstring::BoardSettings &from,
                               const configstring::BoardSettings &to)
{
    const QList<SettingText> before = describeSettings(from);
    const QList<SettingText> after = describeSettings(to);
    QStringList lines;
    for (qsizetype i = 0; i < before.size(); ++i) {
        // The shown values are compared, so a beep changed from 1 to 5 reads "Beep Cortesia: Beep
        // 1 -> Beep 5". Tolerances written "0500" and "500" in two files do not differ, as parse
        // stores both as "500".
        if (before.at(i).value != after.at(i).value)
            lines << before.at(i).caption + QLatin1String(": ") + before.at(i).value
                    + QLatin1String(" -> ") + after.at(i).value;
    }
    return lines;
}

}  // namespace tarvekcli
