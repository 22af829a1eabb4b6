#pragma once

#include <QString>
#include <QtGlobal>

// A board's port named as text: a local serial port ("/dev/ttyUSB0", "COM3") or a network port
// served by a serial server at the board's site, "rfc2217://HOST:PORT" (Telnet with the
// COM-PORT-OPTION, the line set by the tool) or "tcp://HOST:PORT" (bytes as they are, the line
// set by the server). An IPv6 host is written between brackets: "tcp://[::1]:4001".
struct PortAddress {
    enum class Kind { Local, Rfc2217, RawTcp };

    Kind kind = Kind::Local;
    QString host;      // network: the name or address, without brackets
    quint16 port = 0;  // network: 1 to 65535
    QString refusal;   // why the text names no port, in Portuguese; empty when it does

    bool isNetwork() const { return kind != Kind::Local; }
    bool ok() const { return refusal.isEmpty(); }
};

// The one reading of a port's text, for the window and tarvek-cli. Text with "://" is a
// network address and must be whole (a known kind, a host, a port number, nothing after it);
// any other text is a local port's name, given to the serial layer as it is.
PortAddress parsePortAddress(const QString &text);

// "rfc2217://HOST:PORT" or "tcp://HOST:PORT" again, brackets around an IPv6 host.
QString portAddressText(const PortAddress &address);
