/*
 * These commands report what can be learnt without writing to a board: the serial ports present,
 * the settings in one file, and how two files differ. Results go to context.out and failures to
 * context.err, and the return value becomes the exit status. A load that fails has already been
 * told to the user by loadSettingsFile, so the commands just return NotLoadable. The file names
 * are read from args.words without a count check, so the caller must have made sure that enough
 * words were given.
 */
#include "cli/handlers.h"

#include "board/settings_values.h"
#include "cli/settings_io.h"
#include "serial/port_enumeration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarvekcli {

namespace {

using configstring::BoardSettings;

// Four lower-case hex digits with leading zeros: 0x403 becomes "0403".
QString usbNumber(std::optional<quint16> id)
{
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QStringLiteral("????");
}

}  // namespace

int portsCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;

    if (args.has(QStringLiteral("json"))) {
        QJsonArray ports;
        for (const SerialPortRecord &port : ListSerialPorts()) {
            QJsonObject entry{{QStringLiteral("device"), port.name},
                              {QStringLiteral("description"), port.description},
                              {QStringLiteral("manufacturer"), port.manufacturer},
                              {QStringLiteral("serial_number"), port.serialNumber}};
            entry.insert(QStringLiteral("vendor_id"),
                         port.vendorId ? QJsonValue(usbNumber(port.vendorId)) : QJsonValue());
            entry.insert(QStringLiteral("product_id"),
                         port.productId ? QJsonValue(usbNumber(port.productId)) : QJsonValue());
            ports.append(entry);
        }
        out << QString::fromUtf8(QJsonDocument(ports).toJson(QJsonDocument::Indented));
        out.flush();
        return Done;
    }
    for (const SerialPortRecord &port : ListSerialPorts()) {
        QStringList facts;
        // Empty facts are left out so that the joined text has no stray ", ".
        for (const QString &fact : {port.description, port.manufacturer, port.serialNumber}) {
            if (!fact.isEmpty())
                facts << fact;
        }
        if (port.vendorId || port.productId)
            facts << usbNumber(port.vendorId) + QLatin1Char(':') + usbNumber(port.productId);
        out << board::visibleText(port.name) << '\t'
            << board::visibleText(facts.join(QLatin1String(", "))) << '\n';
    }
    out.flush();
    return Done;
}

int showCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;

    BoardSettings settings;
    if (!loadSettingsFile(args.words.first(), settings, err))
        return NotLoadable;
    printSettings(out, settings, args.has(QStringLiteral("json")));
    return Done;
}

int diffCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;

    BoardSettings from, to;
    // The || stops at the first failure, so a second file is not opened, nor a second error told,
    // once the first cannot be loaded.
    if (!loadSettingsFile(args.words.at(0), from, err)
        || !loadSettingsFile(args.words.at(1), to, err))
        return NotLoadable;
    const QStringList differences = board::settingDifferences(from, to);
    for (const QString &line : differences)
        out << board::visibleText(line) << '\n';
    out.flush();
    // Different needs both the option and at least one difference; without the option, files that
    // differ still return Done.
    return args.has(QStringLiteral("exit-code")) && !differences.isEmpty() ? Different : Done;
}

}  // namespace tarvekcli
