// The RFC 2217 client's Telnet framing: what the server sends is split into the board's bytes
// and negotiation, the negotiation answered as the RFCs ask, the line set once the option is
// accepted; the same whether the server's bytes come whole or one at a time.

#include "serial/telnet_codec.h"

#include <QTest>

using namespace telnet;

namespace {

// Takes ints so that telnet's constants and plain literals mix in one list. Each is cut to one
// byte and appended singly, so zeros inside a sequence are kept.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (const int b : list)
        out += char(b);
    return out;
}

// The opening the client queues on construction. It is compared byte for byte, so the order
// counts: option 44 in both directions, then option 0 (binary) in both.
const QByteArray kStart = bytes({IAC, WILL, 44, IAC, DO, 44, IAC, WILL, 0, IAC, DO, 0});
// 9600 8N1, no flow control, DTR and RTS on.
const QByteArray kSettings =
    bytes({IAC, SB, 44,  1,  0,   0,  0x25, 0x80, IAC, SE,  IAC, SB,  44, 2,   8,   IAC, SE, IAC,
           SB,  44, 3,   1,  IAC, SE, IAC,  SB,   44,  4,   1,   IAC, SE, IAC, SB,  44,  5,  1,
           IAC, SE, IAC, SB, 44,  5,  8,    IAC,  SE,  IAC, SB,  44,  5,  11,  IAC, SE});

// What one feed() brought about: data is what reached the caller, out is what the client wants
// sent back.
struct Fed {
    QByteArray data;
    QByteArray out;
};

// Outgoing bytes are taken once, after all the input, so out also holds whatever was queued before
// the call. A test that compares out must call takeOutgoing() first to be rid of the opening.
Fed feed(Rfc2217Client &client, const QByteArray &in, bool byteByByte)
{
    Fed fed;
    std::string data;
    if (byteByByte) {
        for (const char c : in)
            client.receive(std::string_view(&c, 1), data);
    } else {
        // The explicit length keeps zero bytes in the input; a view made from the pointer alone
        // would end at the first one.
        client.receive(std::string_view(in.constData(), size_t(in.size())), data);
    }
    fed.data = QByteArray::fromStdString(data);
    fed.out = QByteArray::fromStdString(client.takeOutgoing());
    return fed;
}

}  // namespace

class TelnetCodecTest : public QObject {
    Q_OBJECT
private slots:
    void startAsksForTheOption();
    void serverBytes_data();
    void serverBytes();
    void settingsConfirmed();
    void encodeDoublesIac();
    void aServerThatKeepsAskingIsAnsweredSoOften();
};

void TelnetCodecTest::startAsksForTheOption()
{
    Rfc2217Client client;
    QCOMPARE(QByteArray::fromStdString(client.takeOutgoing()), kStart);
    QVERIFY(client.unconfirmed().empty());  // nothing asked yet
}

// One row for each server sequence. Both flags false means that the row settles nothing about
// option 44.
void TelnetCodecTest::serverBytes_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("data");  // what the board sent
    QTest::addColumn<QByteArray>("out");   // what the client answers
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("refused");

    const QByteArray greeting = "VELMORA 1\r\n";
    QTest::newRow("plain text") << greeting << greeting << QByteArray() << false << false;
    QTest::newRow("doubled IAC is one 0xFF")
        << bytes({'a', IAC, IAC, 'b'}) << bytes({'a', 0xFF, 'b'}) << QByteArray() << false << false;
    QTest::newRow("option accepted: the line is set")
        << bytes({IAC, DO, 44}) + greeting << greeting << kSettings << true << false;
    // The second DO 44 must not send the settings again: kSettings is expected once for two
    // requests.
    QTest::newRow("option asked by the server first")
        << bytes({IAC, DO, 44, IAC, DO, 44}) << QByteArray() << kSettings << true << false;
    QTest::newRow("option refused")
        << bytes({IAC, DONT, 44}) + greeting << greeting << QByteArray() << false << true;
    // The opening already offered and asked for binary, so these are replies. Answering a reply
    // could set both ends answering each other without end.
    QTest::newRow("binary agreed: not answered again")
        << bytes({IAC, WILL, 0, IAC, DO, 0}) << QByteArray() << QByteArray() << false << false;
    QTest::newRow("echo and other options refused")
        << bytes({IAC, WILL, 1, IAC, DO, 24}) << QByteArray()
        << bytes({IAC, DONT, 1, IAC, WONT, 24}) << false << false;
    QTest::newRow("option taken up by the server's side: the line is set")
        << bytes({IAC, WILL, 44}) + greeting << greeting << kSettings << true << false;
    // Either side taking up option 44 is enough, so the later WILL overrides the DONT: accepted
    // ends true and refused false.
    QTest::newRow("refused on our side, taken up on the server's")
        << bytes({IAC, DONT, 44, IAC, WILL, 44}) << QByteArray() << kSettings << true << false;
    // Unlike binary, option 3 is not in the opening, so here both directions need an answer.
    QTest::newRow("suppress go-ahead taken") << bytes({IAC, WILL, 3, IAC, DO, 3}) << QByteArray()
                                             << bytes({IAC, DO, 3, IAC, WILL, 3}) << false << false;
    QTest::newRow("line and modem state never reach the data")
        << bytes({'a', IAC, SB, 44, 106, 0x60, IAC, SE, 'b', IAC, SB, 44, 107, 0xB0, IAC, SE, 'c'})
        << QByteArray("abc") << QByteArray() << false << false;
    // The doubled IAC is a value of 0xFF and not the end; only IAC SE closes the notification, and
    // x is the first data byte after it.
    QTest::newRow("0xFF inside a notification")
        << bytes({IAC, SB, 44, 107, IAC, IAC, IAC, SE, 'x'}) << QByteArray("x") << QByteArray()
        << false << false;
    // The last pair is an SE with no subnegotiation open; it is dropped like the other commands
    // and b still arrives.
    QTest::newRow("two-byte commands passed over")
        << bytes({'a', IAC, 241, IAC, 249, IAC, 246, IAC, SE, 'b'}) << QByteArray("ab")
        << QByteArray() << false << false;
    // None of the 500 filler bytes may spill into the data, and the parser must still find the
    // closing IAC SE to let "ok" through.
    QTest::newRow("subnegotiation too long is dropped whole")
        << bytes({IAC, SB, 44, 106}) + QByteArray(500, 'z') + bytes({IAC, SE}) + "ok"
        << QByteArray("ok") << QByteArray() << false << false;
    // The unfinished 101 is given up, but the DO 44 that cut it short still counts, hence the
    // settings in the answer.
    QTest::newRow("command inside a subnegotiation ends it")
        << bytes({IAC, SB, 44, 101, IAC, DO, 44}) + "t" << QByteArray("t") << kSettings << true
        << false;
    QTest::newRow("other option's subnegotiation ignored")
        << bytes({IAC, SB, 24, 1, IAC, SE, 'q'}) << QByteArray("q") << QByteArray() << false
        << false;
    // An empty signature is the request. The answer is 23 bytes long: 4 to open, 17 of text and 2
    // to close.
    QTest::newRow("server asks for the signature")
        << bytes({IAC, SB, 44, 100, IAC, SE}) << QByteArray()
        << bytes({IAC, SB, 44, 0}) + "TARVEK Programmer" + bytes({IAC, SE}) << false << false;
    QTest::newRow("CR NUL outside binary is CR")
        << QByteArray("a\r\0b\r\n", 6) << QByteArray("a\rb\r\n") << QByteArray() << false << false;
    // WILL 0 switches only the server's direction to binary, which is the one that decides how
    // received bytes are read.
    QTest::newRow("CR NUL in binary stays")
        << bytes({IAC, WILL, 0}) + QByteArray("a\r\0b", 4) << QByteArray("a\r\0b", 4)
        << QByteArray() << false << false;
    QTest::newRow("ends inside a command")
        << bytes({'a', IAC}) << QByteArray("a") << QByteArray() << false << false;
    QTest::newRow("ends inside a subnegotiation")
        << bytes({'a', IAC, SB, 44, 106}) << QByteArray("a") << QByteArray() << false << false;
}

void TelnetCodecTest::serverBytes()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, out);
    QFETCH(bool, accepted);
    QFETCH(bool, refused);
    // The second pass puts every command across calls, so the parser's state has to survive
    // between them. Each pass needs a fresh client, since negotiation leaves its mark.
    for (const bool byteByByte : {false, true}) {
        Rfc2217Client client;
        client.takeOutgoing();
        const Fed fed = feed(client, in, byteByByte);
        QCOMPARE(fed.data, data);
        QCOMPARE(fed.out, out);
        QCOMPARE(client.optionAccepted(), accepted);
        QCOMPARE(client.optionRefused(), refused);
        // A refusal leaves exactly one note, however the bytes were cut up.
        if (refused)
            QCOMPARE(client.takeNotes().size(), size_t(1));
    }
}

void TelnetCodecTest::settingsConfirmed()
{
    Rfc2217Client client;
    feed(client, bytes({IAC, DO, 44}), false);
    // Accepting the option sends the settings, and each stays unconfirmed until the server echoes
    // it.
    QCOMPARE(client.unconfirmed().size(), size_t(Rfc2217Client::kSettingCount));
    // ser2net in front of a pseudo-terminal confirms all but DTR (and RTS).
    feed(client, bytes({IAC, SB,  44,  101, 0,   0,   0x25, 0x80, IAC, SE,  IAC, SB,  44,
                        102, 8,   IAC, SE,  IAC, SB,  44,   103,  1,   IAC, SE,  IAC, SB,
                        44,  104, 1,   IAC, SE,  IAC, SB,   44,   105, 1,   IAC, SE}),
         true);
    // The server's codes are the client's plus 100. Flow control, DTR and RTS share code 5, so a
    // 105 is told apart by its value: the 1 here confirms flow control alone.
    const auto missing = client.unconfirmed();
    QCOMPARE(missing.size(), size_t(2));
    QCOMPARE(missing[0], Rfc2217Client::Dtr);
    QCOMPARE(missing[1], Rfc2217Client::Rts);
    QVERIFY(client.takeNotes().empty());
    // A server that sets another speed is not taken at its word.
    Rfc2217Client other;
    // 0x00004B00 is 19200 where 9600 was asked, so the speed stays unconfirmed and one note
    // reports it.
    feed(other, bytes({IAC, DO, 44, IAC, SB, 44, 101, 0, 0, 0x4B, 0x00, IAC, SE}), false);
    QVERIFY(!other.confirmed(Rfc2217Client::Baud));
    QCOMPARE(other.takeNotes().size(), size_t(1));
}

void TelnetCodecTest::encodeDoublesIac()
{
    Rfc2217Client client;
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    QCOMPARE(QByteArray::fromStdString(client.encode(std::string("a\xFF\xFF"
                                                                 "b",
                                                                 4))),
             QByteArray("a\xFF\xFF\xFF\xFF"
                        "b"));
    // Before the server agrees to binary, a lone CR travels as CR NUL; CR LF as it is.
    QCOMPARE(QByteArray::fromStdString(client.encode("x\ry\r\n\r")),
             QByteArray("x\r\0y\r\n\r\0", 8));
    // DO 0 lets the client send binary; WILL 0, used for the reader below, covers the other
    // direction.
    feed(client, bytes({IAC, DO, 0}), false);
    QCOMPARE(QByteArray::fromStdString(client.encode("x\r")), QByteArray("x\r"));
    // Round trip: what the client encodes, a server's decoding gives back.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // A second client plays the server. It has to be in binary as well, since the sender no longer
    // adds a NUL after CR.
    Rfc2217Client reader;
    feed(reader, bytes({IAC, WILL, 0}), false);
    std::string back;
    reader.receive(client.encode(all), back);
    QCOMPARE(QByteArray::fromStdString(back), QByteArray::fromStdString(all));
}

void TelnetCodecTest::aServerThatKeepsAskingIsAnsweredSoOften()
{
    Rfc2217Client client;
    client.takeOutgoing();
    QByteArray flood;
    // Each round asks for two answers, a 3-byte WONT and the 23-byte signature; unlimited, 10000
    // rounds would queue 260000 bytes.
    for (int i = 0; i < 10000; ++i)
        flood += bytes({IAC, DO, 24, IAC, SB, 44, 100, IAC, SE});
    const Fed fed = feed(client, flood, false);
    QVERIFY(fed.data.isEmpty());
    // 23 bytes is the longest answer here, so the bound holds whichever mix of answers used up the
    // limit.
    QVERIFY(fed.out.size() <= qsizetype(Rfc2217Client::kMaxAnswers) * 23);
}

// The codec needs no window, so the test runs without a display.
QTEST_GUILESS_MAIN(TelnetCodecTest)
#include "telnet_codec_test.moc"
