#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <iterator>
#include <string_view>

// A board's port named as text: a local serial port ("/dev/ttyUSB0", "COM3") or a network port
// served by a serial server at the board's site, "rfc2217://HOST:PORT" (Telnet with the
// COM-PORT-OPTION, the line set by the tool) or "tcp://HOST:PORT" (bytes as they are, the line
// set by the server). An IPv6 host is written between brackets: "tcp://[::1]:4001".
struct PortAddress {
    enum class Kind { Local, Rfc2217, RawTcp };
    // What travels on a network port's connection besides the board's bytes.
    enum class Framing {
        None,    // the bytes as they are (a local port, or raw TCP)
        Telnet,  // Telnet with RFC 2217's COM-PORT-OPTION: 0xFF doubled, the line negotiated
    };

    Kind kind = Kind::Local;
    QString host;      // network: the name or address, without brackets
    quint16 port = 0;  // network: 1 to 65535
    QString refusal;   // why the text names no port, in Portuguese; empty when it does

    bool isNetwork() const { return kind != Kind::Local; }
    bool ok() const { return refusal.isEmpty(); }
    Framing framing() const;
};

// The kinds of network port, each once: how it is written, what travels on it, and how the
// help and the network dialog tell of it. The reader, the printer, the dialog and tarvek-cli's
// help all take them from here.
struct NetworkPortKind {
    PortAddress::Kind kind;
    const char *scheme;  // before "://", in lower case
    PortAddress::Framing framing;
    // What it is, in Portuguese (UTF-8); a line break goes on at the help's column.
    const char *summary;
};

// clang-format off
inline constexpr NetworkPortKind kNetworkPortKinds[] = {
    {PortAddress::Kind::Rfc2217, "rfc2217", PortAddress::Framing::Telnet,
     "Telnet com a opção COM-PORT (RFC 2217): a ferramenta ajusta\n9600 8N1, DTR e RTS"},
    {PortAddress::Kind::RawTcp, "tcp", PortAddress::Framing::None,
     "TCP puro: o servidor ajusta a linha"},
};
// clang-format on

namespace detail {

// No row for a local port, and no kind or scheme twice.
constexpr bool networkPortKindsDistinct()
{
    for (std::size_t i = 0; i < std::size(kNetworkPortKinds); ++i) {
        if (kNetworkPortKinds[i].kind == PortAddress::Kind::Local)
            return false;
        for (std::size_t j = i + 1; j < std::size(kNetworkPortKinds); ++j) {
            if (kNetworkPortKinds[i].kind == kNetworkPortKinds[j].kind
                || std::string_view(kNetworkPortKinds[i].scheme) == kNetworkPortKinds[j].scheme)
                return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::networkPortKindsDistinct(),
              "kNetworkPortKinds: one row a network kind, each with a scheme of its own");

// The row of a network kind; null for Kind::Local.
const NetworkPortKind *networkPortKind(PortAddress::Kind kind);
// "rfc2217://MÁQUINA:PORTA ou tcp://MÁQUINA:PORTA": the forms, as a refusal or a hint lists them.
QString networkAddressForms();
// "rfc2217://, tcp://": the schemes alone.
QString networkSchemes();
// One line a kind, "  rfc2217://MÁQUINA:PORTA" and its summary from the given column on.
QString networkKindLines(int column);

// The one reading of a port's text, for the window and tarvek-cli. Text with "://" is a
// network address and must be whole (a known kind, a host, a port number, nothing after it);
// so must text that starts with a known kind and a colon ("rfc2217:/host:2217"); any other
// text is a local port's name, given to the serial layer as it is.
PortAddress parsePortAddress(const QString &text);

// "rfc2217://HOST:PORT" or "tcp://HOST:PORT" again, brackets around an IPv6 host; empty for a
// local port.
QString portAddressText(const PortAddress &address);
