// The reading of a port's text: local names pass as they are, network addresses are taken
// whole or refused with a Portuguese message that names what is wrong.

#include "serial/port_address.h"

#include <QTest>

// Runs tables of port texts through parsePortAddress and checks the PortAddress that comes back.
// Each slot ending in _data fills rows that Qt Test hands one by one to the slot of the same name
// without the ending, which fetches the columns by name, so names and types must agree in both.
// Accepted rows are also written back with portAddressText, and refused rows are matched on a part
// of their message. The last pair walks kNetworkPortKinds, so a kind added to that table is tested
// without a new row here.
class PortAddressTest : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void eachKindBothWays_data();
    void eachKindBothWays();
};

void PortAddressTest::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // What portAddressText must give back: empty for a local name, otherwise the address with its
    // scheme in lower case and the brackets of an IPv6 host restored.
    QTest::addColumn<QString>("writtenAgain");

    // Kinds travel through the table as int, and accepted() converts address.kind the same way
    // before comparing.
    const int local = int(PortAddress::Kind::Local);
    const int rfc = int(PortAddress::Kind::Rfc2217);
    const int raw = int(PortAddress::Kind::RawTcp);
    QTest::newRow("device path") << "/dev/pts/7" << local << "" << 0 << "";
    QTest::newRow("windows name") << "COM3" << local << "" << 0 << "";
    // A colon alone does not make a network address, whereas "tcp:host:4001" in refused_data() is
    // refused because a known kind stands before its colon.
    QTest::newRow("name with a colon") << "/dev/serial/by-id/usb-FTDI:1" << local << "" << 0 << "";
    QTest::newRow("name starting like a kind") << "tcpserial0" << local << "" << 0 << "";
    QTest::newRow("rfc2217 by name") << "rfc2217://site-pc.lan:2217" << rfc << "site-pc.lan" << 2217
                                     << "rfc2217://site-pc.lan:2217";
    QTest::newRow("tcp by address")
        << "tcp://127.0.0.1:4001" << raw << "127.0.0.1" << 4001 << "tcp://127.0.0.1:4001";
    // The scheme is read in either case but written back in lower case. Port 1 is the lowest one
    // taken, as refused_data() has 0 refused.
    QTest::newRow("kind in capitals")
        << "RFC2217://localhost:1" << rfc << "localhost" << 1 << "rfc2217://localhost:1";
    // The brackets belong to the text and not to the host, which comes out as "::1". 65535 is the
    // highest port taken; 65536 is among the refused rows.
    QTest::newRow("ipv6") << "tcp://[::1]:65535" << raw << "::1" << 65535 << "tcp://[::1]:65535";
    QTest::newRow("ipv6 long") << "rfc2217://[fe80::1:2]:7000" << rfc << "fe80::1:2" << 7000
                               << "rfc2217://[fe80::1:2]:7000";
    QTest::newRow("underscore host")
        << "tcp://serial_bridge:23" << raw << "serial_bridge" << 23 << "tcp://serial_bridge:23";
}

void PortAddressTest::accepted()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, writtenAgain);
    const PortAddress address = parsePortAddress(text);
    // Checked before the fields so that an unexpected refusal fails with the parser's own message
    // instead of a puzzling mismatch of kind or host.
    QVERIFY2(address.ok(), qPrintable(address.refusal));
    QCOMPARE(int(address.kind), kind);
    QCOMPARE(address.host, host);
    QCOMPARE(int(address.port), port);
    QCOMPARE(portAddressText(address), writtenAgain);
}

void PortAddressTest::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");  // a part of the message that names the fault

    QTest::newRow("no port") << "rfc2217://site-pc"
                             << "Falta o número da porta";
    QTest::newRow("colon without port") << "tcp://site-pc:"
                                        << "Falta o número da porta depois";
    QTest::newRow("ipv6 without port") << "tcp://[::1]"
                                       << "Falta o número da porta";
    QTest::newRow("port zero") << "tcp://h:0"
                               << "Número de porta inválido \"0\"";
    QTest::newRow("port too big") << "tcp://h:65536"
                                  << "Número de porta inválido \"65536\"";
    // A general integer conversion such as QString::toInt would read "+80" as 80, so the parser
    // has to look at the characters as well as the value.
    QTest::newRow("port with a sign") << "tcp://h:+80"
                                      << "Número de porta inválido \"+80\"";
    QTest::newRow("port not a number") << "tcp://h:telnet"
                                       << "Número de porta inválido";
    QTest::newRow("path after port") << "tcp://h:23/board"
                                     << "Número de porta inválido \"23/board\"";
    // The value would be 23, well within range; ten characters are refused all the same.
    QTest::newRow("port very long") << "tcp://h:0000000023"
                                    << "Número de porta inválido";
    QTest::newRow("unknown kind") << "telnet://h:23"
                                  << "Tipo de endereço desconhecido \"telnet\"";
    // A known kind followed by a colon but not by "//" counts as a mistyped network address, not
    // as a local name, and the message quotes the whole text.
    QTest::newRow("one slash") << "rfc2217:/host:2217"
                               << "Endereço de rede mal escrito: \"rfc2217:/host:2217\"";
    QTest::newRow("no slash") << "tcp:host:4001"
                              << "Endereço de rede mal escrito";
    QTest::newRow("one slash, capitals") << "RFC2217:/host:2217"
                                         << "Endereço de rede mal escrito";
    QTest::newRow("kind and colon only") << "tcp:"
                                         << "Endereço de rede mal escrito";
    QTest::newRow("empty kind") << "://h:23"
                                << "Tipo de endereço desconhecido \"\"";
    QTest::newRow("nothing after kind") << "rfc2217://"
                                        << "sem máquina nem porta";
    QTest::newRow("no host") << "tcp://:4001"
                             << "sem o nome ou o IP da máquina";
    // Without brackets "::1:4001" can be read as host "::1" with port 4001 or as one IPv6 address
    // ending in 4001, so the message asks for brackets.
    QTest::newRow("ipv6 without brackets") << "tcp://::1:4001"
                                           << "entre colchetes";
    QTest::newRow("ipv6 bracket not closed") << "tcp://[::1:4001"
                                             << "sem o \"]\"";
    QTest::newRow("ipv4 in brackets") << "tcp://[127.0.0.1]:4001"
                                      << "IPv6 inválido";
    QTest::newRow("empty brackets") << "tcp://[]:4001"
                                    << "IPv6 inválido";
    QTest::newRow("text between bracket and port") << "tcp://[::1]x:4001"
                                                   << "Texto a mais";
    QTest::newRow("blank in host") << "tcp://site pc:4001"
                                   << "Nome de máquina inválido";
    QTest::newRow("user in host") << "tcp://root@h:4001"
                                  << "Nome de máquina inválido";
    QTest::newRow("accented host") << "tcp://estação:4001"
                                   << "Nome de máquina inválido";
    // The escape ends at the colon, which is no hexadecimal digit, so the host is "h" followed by
    // the character 1. This row gives the printable check in refused() something to catch.
    QTest::newRow("control character") << "tcp://h\x01:4001"
                                       << "Nome de máquina inválido";
}

void PortAddressTest::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, says);
    const PortAddress address = parsePortAddress(text);
    QVERIFY(!address.ok());
    QVERIFY2(address.refusal.contains(says), qPrintable(address.refusal));
    // One readable line: no control character of the text reaches the message.
    for (const QChar c : address.refusal)
        QVERIFY2(c.isPrint(), qPrintable(address.refusal));
}

void PortAddressTest::eachKindBothWays_data()
{
    QTest::addColumn<int>("row");
    // Each row carries the index of a table entry and is tagged with its scheme, so a failure
    // names the kind concerned.
    for (int i = 0; i < int(std::size(kNetworkPortKinds)); ++i)
        QTest::newRow(kNetworkPortKinds[i].scheme) << i;
}

// Every kind of network port is read as itself, written back with its own scheme, framed as
// its row says, and named where a refusal lists the forms.
void PortAddressTest::eachKindBothWays()
{
    QFETCH(int, row);
    const NetworkPortKind &kind = kNetworkPortKinds[row];
    const QString text = QLatin1String(kind.scheme) + QStringLiteral("://board-site:4001");
    // The scheme goes in as capitals while the expected text keeps the table's own spelling, which
    // checks for each kind that case is ignored on reading and settled on writing.
    const PortAddress address = parsePortAddress(QString::fromLatin1(kind.scheme).toUpper()
                                                 + QStringLiteral("://board-site:4001"));
    QVERIFY2(address.ok(), qPrintable(address.refusal));
    QCOMPARE(address.kind, kind.kind);
    QCOMPARE(address.framing(), kind.framing);
    QCOMPARE(portAddressText(address), text);
    // "telnet" serves here as the unknown kind whose refusal lists the accepted forms, so it has
    // to stay out of kNetworkPortKinds.
    QVERIFY(parsePortAddress(QStringLiteral("telnet://h:1"))
                .refusal.contains(QLatin1String(kind.scheme) + QStringLiteral("://MÁQUINA:PORTA")));
}

QTEST_GUILESS_MAIN(PortAddressTest)
#include "port_address_test.moc"
