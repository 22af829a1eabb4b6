/*
 * Turns the text of a port into a PortAddress and back again, driven by the rows of
 * kNetworkPortKinds. parsePortAddress cuts the text into scheme, host and port number, in that
 * order, and stops at the first fault with a refusal in Portuguese; portAddressText joins the same
 * pieces again. A caller tests ok() first and isNetwork() after it, because a refusal looks like a
 * local port otherwise. Nothing is kept between calls.
 */
#include "serial/port_address.h"

#include <QHostAddress>
#include <QStringList>

namespace {

// The kind stays Local and the host empty, even when the scheme had been recognised: only the
// refusal tells this result from a local port's.
PortAddress refused(const QString &why)
{
    PortAddress address;
    address.refusal = why;
    return address;
}

// Shown inside a message: a hostile or mistyped text stays on one readable line.
QString shown(const QString &text)
{
    // Works on UTF-16 units, so a character outside the basic plane fails isPrint twice and shows
    // as two replacement marks.
    QString out;
    for (const QChar c : text.left(80))
        out += c.isPrint() ? c : QChar(0xFFFD);
    // The ellipsis marks a real cut: 80 units are shown whole, 81 become 80 and the mark.
    if (text.size() > 80)
        out += QChar(0x2026);
    return out;
}

// A host name as DNS and the hosts file know them: letters, digits, "-", "_" and dots.
bool isHostName(const QString &host)
{
    // An empty name would pass, so the caller refuses it beforehand.
    if (host.size() > 253 || host.startsWith(QLatin1Char('.'))
        || host.contains(QLatin1String("..")))
        return false;
    for (const QChar c : host) {
        // The ASCII test is needed because isLetterOrNumber also accepts letters such as "é".
        const ushort u = c.unicode();
        const bool ascii = u < 0x80;
        if (!ascii || !(c.isLetterOrNumber() || u == '-' || u == '.' || u == '_'))
            return false;
    }
    return true;
}

QString form(const NetworkPortKind &kind)
{
    return QLatin1String(kind.scheme) + QStringLiteral("://MÁQUINA:PORTA");
}

// Whether the text starts with a kind's scheme and a colon, in any case.
bool startsWithScheme(const QString &text)
{
    for (const NetworkPortKind &kind : kNetworkPortKinds) {
        const QLatin1String scheme(kind.scheme);
        // The size test keeps at() inside the text: "tcp" alone is no match and stays a local
        // name, "tcp:" is one.
        if (text.size() > scheme.size() && text.startsWith(scheme, Qt::CaseInsensitive)
            && text.at(scheme.size()) == QLatin1Char(':'))
            return true;
    }
    return false;
}

}  // namespace

PortAddress::Framing PortAddress::framing() const
{
    // Local has no row in the table, which gives None: its bytes travel as they are.
    const NetworkPortKind *row = networkPortKind(kind);
    return row ? row->framing : Framing::None;
}

const NetworkPortKind *networkPortKind(PortAddress::Kind kind)
{
    for (const NetworkPortKind &row : kNetworkPortKinds) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

QString networkAddressForms()
{
    QStringList forms;
    for (const NetworkPortKind &kind : kNetworkPortKinds)
        forms << form(kind);
    return forms.join(QStringLiteral(" ou "));
}

QString networkSchemes()
{
    QStringList schemes;
    for (const NetworkPortKind &kind : kNetworkPortKinds)
        schemes << QLatin1String(kind.scheme) + QStringLiteral("://");
    return schemes.join(QStringLiteral(", "));
}

QString networkKindLines(int column)
{
    QString lines;
    for (const NetworkPortKind &kind : kNetworkPortKinds) {
        const QString entry = QStringLiteral("  ") + form(kind);
        // An entry as wide as the column or wider moves its summary to the next line, so at least
        // one blank separates the two. With column 24, the 21 characters of the tcp entry get
        // three blanks, while the 25 of rfc2217 get a line break.
        lines += entry.size() < column
            ? entry.leftJustified(column)
            : entry + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
        lines +=
            QString::fromUtf8(kind.summary)
                .replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(column, QLatin1Char(' ')))
            + QLatin1Char('\n');
    }
    return lines;
}

PortAddress parsePortAddress(const QString &text)
{
    const QString kForms = networkAddressForms();
    // The first "://" ends the scheme; a later one falls into the host or port and is refused
    // there.
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0) {
        // "rfc2217:/host:2217", "tcp:host:4001": a network address mistyped, not a port's name.
        if (startsWithScheme(text))
            return refused(QStringLiteral("Endereço de rede mal escrito: \"%1\" (use %2).")
                               .arg(shown(text), kForms));
        // The name is not stored in the result, so the caller must keep the text to open the port.
        // Empty text ends here too.
        return {};  // a local port's name
    }

    const QString whole = shown(text);
    const NetworkPortKind *kind = nullptr;
    for (const NetworkPortKind &row : kNetworkPortKinds) {
        if (text.left(schemeEnd).compare(QLatin1String(row.scheme), Qt::CaseInsensitive) == 0)
            kind = &row;
    }
    if (!kind)
        return refused(QStringLiteral("Tipo de endereço desconhecido \"%1\" em \"%2\": use %3.")
                           .arg(shown(text.left(schemeEnd)), whole, kForms));
    PortAddress address;
    address.kind = kind->kind;

    const QString rest = text.mid(schemeEnd + 3);
    if (rest.trimmed().isEmpty())
        return refused(
            QStringLiteral("Endereço sem máquina nem porta: \"%1\" (use %2).").arg(whole, kForms));

    QString host;
    QString after;  // what follows the host: ":PORT" expected
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refused(
                QStringLiteral("Endereço IPv6 sem o \"]\" que o fecha: \"%1\" (use, por exemplo, "
                               "tcp://[::1]:4001).")
                    .arg(whole));
        // For "[::1]:4001" the bracket closes at index 4: the host is the three characters "::1"
        // and ":4001" is left over.
        host = rest.mid(1, close - 1);
        after = rest.mid(close + 1);
        const QHostAddress ip(host);
        if (host.isEmpty() || ip.isNull() || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refused(
                QStringLiteral("Endereço IPv6 inválido entre colchetes: \"%1\" em \"%2\".")
                    .arg(shown(host), whole));
    } else {
        // Cutting at the last colon leaves "::1" as the host of "::1:4001"; the colon still in it
        // gives away an IPv6 address without brackets, which is refused rather than guessed at.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        after = colon < 0 ? QString() : rest.mid(colon);
        if (host.contains(QLatin1Char(':')))
            return refused(QStringLiteral("Um endereço IPv6 vai entre colchetes, como em "
                                          "tcp://[::1]:4001: \"%1\".")
                               .arg(whole));
        if (host.isEmpty())
            return refused(
                QStringLiteral("Endereço sem o nome ou o IP da máquina: \"%1\" (use %2).")
                    .arg(whole, kForms));
        if (!isHostName(host))
            return refused(QStringLiteral("Nome de máquina inválido \"%1\" em \"%2\": só letras, "
                                          "números, \"-\", \"_\" e pontos.")
                               .arg(shown(host), whole));
    }

    if (after.isEmpty())
        return refused(QStringLiteral("Falta o número da porta em \"%1\" (use %2; o ser2net, por "
                                      "exemplo, não tem porta padrão).")
                           .arg(whole, kForms));
    // Only the bracketed form can fail here, as in "[::1]4001"; the other branch leaves nothing or
    // a text that begins with the colon.
    if (!after.startsWith(QLatin1Char(':')))
        return refused(QStringLiteral("Texto a mais depois da máquina em \"%1\": \"%2\".")
                           .arg(whole, shown(after)));
    const QString number = after.mid(1);
    // Five digits at most keep toUInt far from overflow, and the digit test keeps out the blanks
    // that toUInt would skip. "65536" passes both and falls to the range test below.
    bool allDigits = !number.isEmpty() && number.size() <= 5;
    for (const QChar c : number)
        allDigits = allDigits && c.unicode() >= '0' && c.unicode() <= '9';
    const uint port = allDigits ? number.toUInt() : 0;
    // Tested before allDigits, which is false for an empty number too, so that the user reads the
    // more exact message.
    if (number.isEmpty())
        return refused(QStringLiteral("Falta o número da porta depois de \":\" em \"%1\" (1 a "
                                      "65535).")
                           .arg(whole));
    if (!allDigits || port < 1 || port > 65535)
        return refused(QStringLiteral("Número de porta inválido \"%1\" em \"%2\": de 1 a 65535, "
                                      "sem nada depois.")
                           .arg(shown(number), whole));
    address.host = host;
    // The range test above makes this narrowing lossless.
    address.port = quint16(port);
    return address;
}

QString portAddressText(const PortAddress &address)
{
    // A refused address has kind Local as well, so it also gives an empty text.
    const NetworkPortKind *kind = networkPortKind(address.kind);
    if (!kind)
        return {};
    const QString scheme = QLatin1String(kind->scheme);
    // A colon can only come from an IPv6 host, since isHostName lets none through; the brackets
    // that the reader took off return here.
    const QString host = address.host.contains(QLatin1Char(':'))
        ? QLatin1Char('[') + address.host + QLatin1Char(']')
        : address.host;
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(address.port);
}
