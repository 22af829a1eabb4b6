#include "serial/port_enumeration.h"

#include <QSerialPortInfo>

namespace {

std::function<QStringList()> &testLister()
{
    static std::function<QStringList()> lister;
    return lister;
}

QStringList systemPortNames()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        // The full path is what the user recognises and what we open.
        names << info.systemLocation();
#endif
    }
    return names;
}

bool needsQuotes(const QString &name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == ' ' || u < 0x20 || u == 0x7F || u == ',' || u == '"')
            return true;
    }
    return false;
}

}  // namespace

QString JoinPortNames(const QStringList &names)
{
    QStringList parts;
    parts.reserve(names.size());
    for (const QString &name : names) {
        if (needsQuotes(name)) {
            QString inner = name;
            inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
            parts << QLatin1Char('"') + inner + QLatin1Char('"');
        } else {
            parts << name;
        }
    }
    return parts.join(QLatin1Char(','));
}

QString EnumerateSerialPorts()
{
    const auto &lister = testLister();
    return JoinPortNames(lister ? lister() : systemPortNames());
}

void SetPortListerForTests(std::function<QStringList()> lister)
{
    testLister() = std::move(lister);
}
