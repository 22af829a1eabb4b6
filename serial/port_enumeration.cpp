/*
 * Lists the serial ports with what is known of their hardware, and works on the resulting records
 * and names. ListSerialPorts asks the lister a test has installed or else systemPorts, which
 * starts from the registry's names on Windows and from Qt's list, completed from the kernel's
 * tree, elsewhere. IdentifyAdapter takes an identity while the port is listed, and FindAdapter
 * looks for it in a later list. JoinPortNames and PortForItem share one quoting rule, so an item
 * of the joined text leads back to its record. The test lister is the one state kept between
 * calls.
 */
#include "serial/port_enumeration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_WIN
#include "serial/windows_ports.h"
#endif

namespace {

// Returned by reference, so that the setters replace the very object that ListSerialPorts reads.
// It is empty until one of them runs.
std::function<QList<SerialPortRecord>()> &testLister()
{
    static std::function<QList<SerialPortRecord>()> lister;
    return lister;
}

void describe(SerialPortRecord &port, const QSerialPortInfo &info)
{
    port.description = info.description();
    port.manufacturer = info.manufacturer();
    port.serialNumber = info.serialNumber();
    // Without this test a missing number would be stored as a value; left empty, it can still be
    // filled by DescribeFromKernel.
    if (info.hasVendorIdentifier())
        port.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        port.productId = info.productIdentifier();
}

#ifdef Q_OS_WIN

// The registry's names, in its order; what Qt knows of the hardware, matched by name.
QList<SerialPortRecord> systemPorts()
{
    const auto infos = QSerialPortInfo::availablePorts();
    QList<SerialPortRecord> ports;
    // A name that Qt does not know stays in the list, with its other fields empty.
    for (const QString &name : registrySerialPortNames()) {
        SerialPortRecord port;
        port.name = name;
        for (const QSerialPortInfo &info : infos) {
            if (info.portName().compare(name, Qt::CaseInsensitive) == 0) {
                describe(port, info);
                break;
            }
        }
        ports << port;
    }
    return ports;
}

#else

QList<SerialPortRecord> systemPorts()
{
    QList<SerialPortRecord> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortRecord port;
        // The full path is what the user recognises and what we open.
        port.name = info.systemLocation();
        describe(port, info);
        // Comes after describe because it fills only what is still empty: what Qt found wins.
        DescribeFromKernel(port, QStringLiteral("/sys"));
        ports << port;
    }
    return ports;
}

// The first line of a kernel attribute: short, so only its beginning is read.
QString attribute(const QDir &folder, const char *name)
{
    // An attribute that cannot be opened reads as empty text, which leaves the port's field as it
    // was.
    QFile file(folder.filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(256);
    const qsizetype end = text.indexOf('\n');
    return QString::fromUtf8(end < 0 ? text : text.left(end)).trimmed();
}

std::optional<quint16> usbId(const QDir &folder, const char *name)
{
    // The kernel writes these numbers in hexadecimal without a prefix: "0403" is 0x0403. Empty
    // text fails the conversion and gives no number.
    bool ok = false;
    const uint id = attribute(folder, name).toUInt(&ok, 16);
    if (!ok || id > 0xFFFF)
        return std::nullopt;
    return quint16(id);
}

void fill(QString &field, const QString &value)
{
    if (field.isEmpty())
        field = value;
}

#endif

bool needsQuotes(const QString &name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == ' ' || u < 0x20 || u == 0x7F || u == ',' || u == '"')
            return true;
    }
    return false;
}

QString quoted(const QString &name)
{
    // The comma separates the joined names, so a name holding one must be quoted: a,b becomes
    // "a,b" and COM3 stays bare.
    if (!needsQuotes(name))
        return name;
    QString inner = name;
    // Doubled before the outer quotes are added, or those would be doubled too.
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Lower case, as lsusb and the kernel's log print them.
QString usbNumber(quint16 id)
{
    // Padded to four digits: 0x403 prints as "0403".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

}  // namespace

#ifndef Q_OS_WIN
void DescribeFromKernel(SerialPortRecord &port, const QString &sysRoot)
{
    if (!port.name.startsWith(QLatin1String("/dev/")))
        return;
    const QString tty = QFileInfo(port.name).fileName();
    // The folder below is canonical, so the root must be too: with a link in sysRoot the prefix
    // test of the climb would fail.
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    // The port's device is the adapter's interface, or a port below it (usbserial): the USB
    // device that describes the adapter is the first folder above with a vendor number.
    QString folder =
        QFileInfo(sysRoot + QLatin1String("/class/tty/") + tty + QLatin1String("/device"))
            .canonicalFilePath();
    // canonicalFilePath is empty for what does not exist, such as the device link of a port with
    // no device behind it.
    if (root.isEmpty() || folder.isEmpty())
        return;
    // Looks at the device's folder and at most three above it, staying below the root. From
    // ".../1-2/1-2:1.0/ttyUSB0" the third folder, "1-2", holds idVendor.
    for (int up = 0; up < 4 && folder.startsWith(root + QLatin1Char('/')); ++up) {
        const QDir here(folder);
        if (here.exists(QStringLiteral("idVendor"))) {
            fill(port.description, attribute(here, "product"));
            fill(port.manufacturer, attribute(here, "manufacturer"));
            fill(port.serialNumber, attribute(here, "serial"));
            if (!port.vendorId)
                port.vendorId = usbId(here, "idVendor");
            if (!port.productId)
                port.productId = usbId(here, "idProduct");
            // Stops at the nearest USB device: further up stands the hub, which has an idVendor of
            // its own.
            return;
        }
        folder = QFileInfo(folder).path();
    }
}
#endif

QString WindowsComName(const QString &name)
{
    QStringView rest(name);
    if (rest.startsWith(QLatin1String("\\\\.\\")))
        rest = rest.mid(4);
    // Four characters at least, so that a digit must follow "COM".
    if (rest.size() < 4 || !rest.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return {};
    const QStringView number = rest.mid(3);
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    }
    // This also refuses "COM0".
    if (number.startsWith(QLatin1Char('0')))
        return {};  // "COM05" is no port's name
    return QLatin1String("COM") + number.toString();
}

QString WindowsDevicePath(const QString &name)
{
    const QLatin1String devices("\\\\.\\");
    // Tried before the path test: "\\.\com12" holds backslashes and would otherwise go back as
    // typed, in lower case.
    const QString com = WindowsComName(name);
    if (!com.isEmpty())
        return devices + com;
    // A path (a folder, a drive, "\\?\" or "\\.\") names the device or file it says.
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char(':')))
        return name;
    // The name is appended in the case it was typed.
    return devices + name;
}

QString JoinPortNames(const QStringList &names)
{
    QStringList parts;
    parts.reserve(names.size());
    for (const QString &name : names)
        parts << quoted(name);
    return parts.join(QLatin1Char(','));
}

QStringList PortNames(const QList<SerialPortRecord> &ports)
{
    QStringList names;
    names.reserve(ports.size());
    for (const SerialPortRecord &port : ports)
        names << port.name;
    return names;
}

AdapterIdentity IdentifyAdapter(const QString &device, const QList<SerialPortRecord> &ports)
{
    const QFileInfo info(device);
    // The records hold the system's own names, so a link such as those in /dev/serial/by-id is
    // resolved before comparing. A link that points nowhere gives an empty target, which matches
    // no port.
    const QString target = info.isSymLink() ? info.canonicalFilePath() : device;
    for (const SerialPortRecord &port : ports) {
        if (!target.isEmpty() && port.name == target)
            return AdapterIdentity{port.serialNumber, port.vendorId, port.productId};
    }
    // An identity whose known() is false, as for a port already unplugged: it has to be taken
    // while the adapter is listed.
    return {};
}

QString FindAdapter(const AdapterIdentity &adapter, const QList<SerialPortRecord> &ports)
{
    // Without this, an empty serial number would match the first port that has none and the same
    // vendor and product numbers.
    if (!adapter.known())
        return {};
    for (const SerialPortRecord &port : ports) {
        // The name plays no part, so an adapter that left as ttyUSB0 and returned as ttyUSB1 is
        // found.
        if (port.serialNumber == adapter.serialNumber && port.vendorId == adapter.vendorId
            && port.productId == adapter.productId)
            return port.name;
    }
    return {};
}

QList<SerialPortRecord> ListSerialPorts()
{
    const auto &lister = testLister();
    // An empty std::function tests false, and calling it would throw.
    return lister ? lister() : systemPorts();
}

QString PortToolTip(const SerialPortRecord &port)
{
    QStringList lines;
    if (!port.description.isEmpty())
        lines << QString::fromUtf8("Descrição: ") + port.description;
    if (!port.manufacturer.isEmpty())
        lines << QString::fromUtf8("Fabricante: ") + port.manufacturer;
    if (!port.serialNumber.isEmpty())
        lines << QString::fromUtf8("Número de série: ") + port.serialNumber;
    if (port.vendorId)
        lines << QString::fromUtf8("Fabricante USB (VID): ") + usbNumber(*port.vendorId);
    if (port.productId)
        lines << QString::fromUtf8("Produto USB (PID): ") + usbNumber(*port.productId);
    if (lines.isEmpty())
        return QString::fromUtf8("Porta serial sem descrição");
    return lines.join(QLatin1Char('\n'));
}

// The result points into `ports` and lasts only as long as that list is unchanged.
const SerialPortRecord *PortForItem(const QList<SerialPortRecord> &ports, const QString &item)
{
    // The list holds the names as the joined text gives them, quotes included.
    for (const SerialPortRecord &port : ports) {
        // Half of a quoted name that was split at its comma equals no whole quoted name, so it
        // finds nothing.
        if (quoted(port.name) == item)
            return &port;
    }
    return nullptr;
}

void SetPortListerForTests(std::function<QStringList()> lister)
{
    // An empty function must not reach the lambda below: wrapped, it would count as a lister and
    // throw when called.
    if (!lister) {
        testLister() = nullptr;
        return;
    }
    // The test's function is run again at each listing, so a test can make ports come and go.
    testLister() = [lister = std::move(lister)] {
        QList<SerialPortRecord> ports;
        for (const QString &name : lister())
            ports << SerialPortRecord{name, {}, {}, {}, {}, {}};
        return ports;
    };
}

void SetPortRecordListerForTests(std::function<QList<SerialPortRecord>()> lister)
{
    // An empty function passes through as empty, which brings systemPorts back.
    testLister() = std::move(lister);
}
