#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One serial port as the system lists it, with what it knows of the hardware behind it.
struct SerialPortRecord {
    QString name;  // what the port list shows and what is opened
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;  // USB adapters only
    std::optional<quint16> productId;
};

// The serial ports the system lists now, in its order.
QList<SerialPortRecord> ListSerialPorts();

#ifndef Q_OS_WIN
// Fills what `port` does not say yet of a USB adapter from the kernel's own description under
// `sysRoot` (the system's is "/sys"): manufacturer, product, serial number, vendor and product
// numbers. Without a running udev, Qt finds none of them, though the kernel has them.
void DescribeFromKernel(SerialPortRecord &port, const QString &sysRoot);
#endif

// What tells one USB adapter from another across an unplug: its serial number, with its vendor
// and product numbers (udev's /dev/serial/by-id/ names are made of them). An adapter without a
// serial number is not told from another of its kind.
struct AdapterIdentity {
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    bool known() const { return !serialNumber.isEmpty(); }
};
// The identity of the adapter behind `device` (its name, or a link to it), among the listed
// `ports`.
AdapterIdentity IdentifyAdapter(const QString &device, const QList<SerialPortRecord> &ports);
// The name the same adapter is listed as now; empty while it is not listed.
QString FindAdapter(const AdapterIdentity &adapter, const QList<SerialPortRecord> &ports);

// The port names joined by "," (names holding a blank, a control character, a comma or a double
// quote are quoted, inner quotes doubled). Empty: no port.
QString JoinPortNames(const QStringList &names);
QStringList PortNames(const QList<SerialPortRecord> &ports);

// What the port list's tooltip says of a port, one fact a line.
QString PortToolTip(const SerialPortRecord &port);
// The port that an item of the port list stands for; nullptr for a piece of a name that
// holds a comma.
const SerialPortRecord *PortForItem(const QList<SerialPortRecord> &ports, const QString &item);

// The name under which Windows opens a port of the form COMn: "COM12" for "com12", "Com12",
// "\\.\com12" and "COM12" alike (Qt's open only adds the device prefix to upper-case
// "COM", and without it Windows looks for a file of that name in the current folder). Empty
// for any other name.
QString WindowsComName(const QString &name);

// The path under which Windows opens the device of a port name: "\\.\COM12" for any COMn
// name as above, "\\.\CNCA0" for "CNCA0" or "cnca0" (a device name of any other form: a
// virtual pair's, a driver's own), a name already in that form or a path as given. Without the
// prefix Windows looks for a file of that name in the current folder.
QString WindowsDevicePath(const QString &name);

// Tests install their own list of ports here; an empty function restores the system's.
void SetPortListerForTests(std::function<QStringList()> lister);
void SetPortRecordListerForTests(std::function<QList<SerialPortRecord>()> lister);
