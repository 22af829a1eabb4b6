// The serial layer against the simulated board on a pseudo-terminal.

#include "fake_board.h"
#include "serial/device_health.h"
#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "serial/unix_serial_port.h"

#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include <memory>
#include <poll.h>
#include <sys/stat.h>

namespace {

// Upper limit for each QTRY wait and spy wait; these return as soon as their condition holds, so
// only a failing test spends the full ten seconds.
constexpr int waitMs = 10000;

// One OnStatus emission; `value` depends on the reason: the device path for HR_Connect, a decimal
// byte count for HR_ReadCount and HR_WriteCount.
struct StatusEvent {
    THookSerialReason reason;
    QString value;
    // Separates a status raised before the port changes state from one raised after it, which a
    // check made after the call cannot do.
    bool activeDuringEmit;
};

// Records OnStatus together with what Active() said while it was being raised.
struct StatusLog {
    // The lambda holds `this`, so a log must stay where it was built: a copy would leave the
    // connection appending to the first object.
    QList<StatusEvent> events;
    QMetaObject::Connection connection;

    explicit StatusLog(TLazSerial &serial)
    {
        // The serial object is its own context here, and both live on one thread, so the lambda
        // runs inside the emission and Active() is read at that very moment.
        connection = QObject::connect(
            &serial, &TLazSerial::OnStatus, &serial,
            [this, &serial](QObject *, THookSerialReason reason, const QString &value) {
                events.append({reason, value, serial.Active()});
            });
    }
    // Tests declare the log after its port, so it is destroyed first; disconnecting here keeps a
    // status raised by the port's destructor from reaching a dead log.
    ~StatusLog() { QObject::disconnect(connection); }

    // Keeps the order of arrival, so first() and last() on the result mean the earliest and latest
    // event of that reason.
    QList<StatusEvent> of(THookSerialReason reason) const
    {
        QList<StatusEvent> found;
        for (const StatusEvent &e : events)
            if (e.reason == reason)
                found << e;
        return found;
    }
};

// Filling the board's line opens its port a second time, past the port's exclusive hold, which
// only root may. The rows that need it run as root in a mount namespace of their own, where the
// port's lock files cannot touch the machine's (ctest's serial_port_full_line): there they must
// fill; elsewhere they are skipped.
bool fillMustWork()
{
    return qgetenv("TARVEK_PRIVATE_MOUNTS") == "1";
}

// Reads the third line from the board it is given, so the expected text has to be built again when
// a test replaces its board.
QByteArray fullGreeting(const FakeBoard &board)
{
    return FakeBoard::greeting + board.thirdLine() + "\r\n";
}

}  // namespace

// Hands the bytes to the port and waits, in the event loop, for their outcome.
bool sent(TLazSerial &serial, const QByteArray &data)
{
    // Empty until the callback runs, which keeps "no answer yet" apart from an answer of false.
    std::optional<bool> outcome;
    serial.WriteText(data, [&](bool ok) { outcome = ok; });
    // A false result therefore means either that the port reported failure or that no outcome came
    // within 60 seconds.
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 60000))
        return false;
    return *outcome;
}

class SerialPortTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openAndCloseReportAroundTheActiveChange();
    void openFailureThrowsAndStaysInactive_data();
    void openFailureThrowsAndStaysInactive();
    void inputArrivesInOrder_data();
    void inputArrivesInOrder();
    void inputDuringAHandlersWriteIsDeliveredAfterIt();
    void aFloodIsHandedOverInBoundedPieces();
    void writeSendsExactlyTheBytes_data();
    void writeSendsExactlyTheBytes();
    void writeWhileClosedSendsNothing();
    void stalledWriteGivesUp_data();
    void stalledWriteGivesUp();
    void failedWriteTakesTheQueueBehindIt();
    void hangUpIsReportedOnceAndPortCanOpenAgain();
    void lossDuringAStalledWriteIsALoss();
    void bytesWrittenJustBeforeClosingReachTheBoard();
    void closingLetsTheLineEmptyBeforeDroppingIt_data();
    void closingLetsTheLineEmptyBeforeDroppingIt();
    void closingEndsByItsBoundOnALineThatStops_data();
    void closingEndsByItsBoundOnALineThatStops();
    void onlyAFailedDeviceCountsAsLost_data();
    void onlyAFailedDeviceCountsAsLost();
    void destroyingAnOpenPortReleasesIt();
    void joinPortNames_data();
    void joinPortNames();
    void enumerationUsesTheReplacedLister();

private:
    std::unique_ptr<FakeBoard> board;
};

void SerialPortTest::init()
{
    board = std::make_unique<FakeBoard>();
    // A failure in init() makes QtTest skip the test function, so the tests can use the board
    // without checking it again.
    QVERIFY2(board->isValid(), qPrintable(board->errorString()));
    board->setAnnounceDelay(0);
}

void SerialPortTest::cleanup()
{
    board.reset();
    // Done here and not in the test that replaces the lister, because a failing check returns from
    // the test early while cleanup() still runs.
    SetPortListerForTests({});
}

void SerialPortTest::openAndCloseReportAroundTheActiveChange()
{
    TLazSerial serial;
    StatusLog log(serial);
    serial.Device = board->devicePath();

    serial.OpenPort();
    QVERIFY(serial.Active());
    const auto connects = log.of(HR_Connect);
    QCOMPARE(connects.size(), 1);
    QCOMPARE(connects.first().value, board->devicePath());
    // HR_Connect is raised while the port still counts as inactive; only once OpenPort() has
    // returned must Active() be true.
    QVERIFY(!connects.first().activeDuringEmit);
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);

    serial.OpenPort();  // already open: nothing happens
    QCOMPARE(log.of(HR_Connect).size(), 1);

    serial.ClosePort();
    QVERIFY(!serial.Active());
    const auto closes = log.of(HR_SerialClose);
    QCOMPARE(closes.size(), 1);
    // The mirror of opening: HR_SerialClose comes while the port is still active, so a handler can
    // still see it as open.
    QVERIFY(closes.first().activeDuringEmit);
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);

    // Closing a closed port must be silent, so the count of close events stays at one.
    serial.ClosePort();
    QCOMPARE(log.of(HR_SerialClose).size(), 1);
}

void SerialPortTest::openFailureThrowsAndStaysInactive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing device") << "missing";
    QTest::newRow("plain file, not a terminal") << "file";
    // Opening a pipe for reading waits for a writer, for ever: the window would freeze.
    QTest::newRow("pipe, not a terminal") << "pipe";
    // No branch in the test handles "empty", so Device keeps the value a new TLazSerial has.
    QTest::newRow("no device chosen") << "empty";
}

void SerialPortTest::openFailureThrowsAndStaysInactive()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TLazSerial serial;
    StatusLog log(serial);
    if (kind == "missing") {
        serial.Device = dir.filePath("no-such-port");
    } else if (kind == "file") {
        // The file closes at the end of this block, leaving an ordinary file on disk for
        // OpenPort() to refuse.
        QFile file(dir.filePath("not-a-port"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        serial.Device = file.fileName();
    } else if (kind == "pipe") {
        serial.Device = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(serial.Device).constData(), 0600), 0);
    }

    QVERIFY_THROWS_EXCEPTION(SerialOpenError, serial.OpenPort());
    QVERIFY(!serial.Active());
    // A failed open raises no status at all, not even HR_Connect; this is checked before the write
    // below, so it covers opening alone.
    QVERIFY(log.events.isEmpty());
    QVERIFY(serial.ReadPending().isEmpty());
    QVERIFY(!sent(serial, "X"));
}

void SerialPortTest::inputArrivesInOrder_data()
{
    QTest::addColumn<bool>("slow");
    QTest::addColumn<int>("shortThird");
    // A shortThird of -1 lets the whole greeting through; zero or more is the number of third-line
    // bytes sent before the board pauses.
    QTest::newRow("at once") << false << -1;
    QTest::newRow("3 bytes at a time") << true << -1;
    QTest::newRow("third line held back") << false << 7;
    QTest::newRow("slow and held back") << true << 20;
}

void SerialPortTest::inputArrivesInOrder()
{
    QFETCH(bool, slow);
    QFETCH(int, shortThird);
    board->setSlow(slow);
    board->setShortThirdLine(shortThird);

    TLazSerial serial;
    StatusLog log(serial);
    QByteArray got;
    int deliveries = 0;
    connect(&serial, &TLazSerial::OnRxData, this, [&](QObject *sender) {
        // On a mismatch QCOMPARE returns from this lambda only; the test goes on but is already
        // marked as failed.
        QCOMPARE(sender, &serial);
        ++deliveries;
        got += serial.ReadPending();
    });
    serial.Device = board->devicePath();
    serial.OpenPort();

    const QByteArray expected = fullGreeting(*board);
    if (shortThird >= 0) {
        // With shortThird 7 the port must first deliver the greeting and exactly 7 bytes of the
        // third line; the remainder may come only after sendRest().
        const QByteArray part = expected.left(FakeBoard::greeting.size() + shortThird);
        QTRY_COMPARE_WITH_TIMEOUT(got, part, waitMs);
        board->sendRest();
    }
    QTRY_COMPARE_WITH_TIMEOUT(got, expected, waitMs);
    // Only the slow rows promise several deliveries; otherwise the system may hand over the
    // greeting in one piece or in more.
    if (slow)
        QVERIFY(deliveries > 1);

    // The HR_ReadCount values are sizes of single reads, so their sum has to equal the whole text,
    // with nothing lost or counted twice.
    qsizetype counted = 0;
    for (const StatusEvent &e : log.of(HR_ReadCount))
        counted += e.value.toLongLong();
    QCOMPARE(counted, expected.size());
    // HR_CanRead is raised once for each OnRxData.
    QCOMPARE(log.of(HR_CanRead).size(), deliveries);
}

// A handler that answers by writing lets QSerialPort take in more input while it waits; that
// input must still be announced, after the running handler and never inside it.
void SerialPortTest::inputDuringAHandlersWriteIsDeliveredAfterIt()
{
    TLazSerial serial;
    QByteArray got;
    // Rises on entry and falls on exit, so a handler called again from within its own WriteText
    // would push `deepest` to 2.
    int depth = 0;
    int deepest = 0;
    int answers = 0;
    const QByteArray greeting = fullGreeting(*board);
    connect(&serial, &TLazSerial::OnRxData, this, [&](QObject *) {
        ++depth;
        deepest = qMax(deepest, depth);
        got += serial.ReadPending();
        // The board's next words are on the line before the tool's write starts. The first
        // answer runs inside QSerialPort's readyRead, the second in a later delivery.
        if ((answers == 0 && got == greeting) || (answers == 1 && got.endsWith("PING"))) {
            // Trace: the full greeting makes the board send PING and the tool answer ACK1; once
            // PING is complete the board sends PONG and the tool answers ACK2. PONG meets neither
            // condition, so the exchange ends there.
            board->send(answers == 0 ? "PING" : "PONG");
            ++answers;
            // Written without a callback: this test judges the write by what the board received.
            serial.WriteText("ACK" + QByteArray::number(answers));
        }
        --depth;
    });
    serial.Device = board->devicePath();
    serial.OpenPort();

    QTRY_COMPARE_WITH_TIMEOUT(got, greeting + "PINGPONG", waitMs);
    QCOMPARE(deepest, 1);
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), QByteArray("ACK1ACK2"), waitMs);
}

// A flood that piled up while the handler was busy is handed over 64 KiB at a time, a piece a
// notification, the rest on the next turn of the event loop: nothing lost, nothing reordered.
void SerialPortTest::aFloodIsHandedOverInBoundedPieces()
{
    constexpr qsizetype kPiece = 64 * 1024;
    QByteArray flood;
    for (int i = 0; flood.size() < 3 * kPiece; ++i)
        flood += QByteArray::number(i).rightJustified(7, '0') + '\n';
    board->setSilent(true);
    TLazSerial serial;
    serial.Device = board->devicePath();
    bool reading = false;
    QByteArray got;
    qsizetype largest = 0;
    connect(&serial, &TLazSerial::OnRxData, this, [&] {
        if (!reading)
            return;  // busy elsewhere: the input waits
        const QByteArray piece = serial.ReadPending();
        largest = qMax(largest, piece.size());
        got += piece;
    });
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
    board->send(flood);
    // Long enough for the whole flood to have come in on this machine, which is what makes
    // the pieces large; on a slower one they are only smaller.
    QTest::qWait(300);
    reading = true;
    board->send("end\n");
    QTRY_VERIFY_WITH_TIMEOUT(got.endsWith("end\n"), waitMs);
    QCOMPARE(got, flood + "end\n");
    QVERIFY2(largest <= kPiece, qPrintable(QString::number(largest)));
}

void SerialPortTest::writeSendsExactlyTheBytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray everyByte;
    // Includes NUL, carriage return, Ctrl-C and the XON/XOFF codes, which a terminal line not in
    // raw mode would swallow or change.
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    QTest::newRow("command") << QByteArray("RESET");
    QTest::newRow("configuration line") << FakeBoard::defaultConfig + "\r\n";
    QTest::newRow("every byte value") << everyByte;
    // The board reads on this thread, so one write cannot exceed what the line buffers.
    QTest::newRow("a burst") << QByteArray(2000, 'k') + "end";
}

void SerialPortTest::writeSendsExactlyTheBytes()
{
    QFETCH(QByteArray, data);
    // The board only records what it receives; no greeting or reply mixes with the write under
    // test.
    board->setSilent(true);
    TLazSerial serial;
    StatusLog log(serial);
    serial.Device = board->devicePath();
    serial.OpenPort();

    QVERIFY(sent(serial, data));
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), data, waitMs);
    const auto counts = log.of(HR_WriteCount);
    // One message gives one HR_WriteCount carrying its full size, however many pieces the system
    // took it in.
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.first().value, QString::number(data.size()));
}

void SerialPortTest::writeWhileClosedSendsNothing()
{
    board->setSilent(true);
    TLazSerial serial;
    StatusLog log(serial);
    serial.Device = board->devicePath();
    // Two closed states are tried: a port never opened, and below one that was opened and closed
    // again.
    QVERIFY(!sent(serial, "never opened"));

    serial.OpenPort();
    serial.ClosePort();
    QVERIFY(!sent(serial, "after close"));
    QVERIFY(log.of(HR_WriteCount).isEmpty());

    // The board's record starts with what comes next: nothing went out before.
    serial.OpenPort();
    QVERIFY(sent(serial, "X"));
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), QByteArray("X"), waitMs);
}

void SerialPortTest::stalledWriteGivesUp_data()
{
    QTest::addColumn<bool>("fill");
    QTest::addColumn<int>("size");
    // 1 << 20 is 1048576 bytes, so part of the message may be accepted before the line is full;
    // the other row starts with no room at all.
    QTest::newRow("more than the line holds") << false << (1 << 20);
    QTest::newRow("small write on a full line") << true << 64;
}

void SerialPortTest::stalledWriteGivesUp()
{
    QFETCH(bool, fill);
    QFETCH(int, size);
    board->setSilent(true);
    TLazSerial serial;
    StatusLog log(serial);
    QSignalSpy lost(&serial, &TLazSerial::DeviceLost);
    serial.Device = board->devicePath();
    serial.OpenPort();
    // The board must have noticed the open before it is filled or stalled.
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);

    if (fill) {
        if (!board->fillUntilStalled()) {
            // Where filling is required, a failed fill fails the test here; elsewhere the check
            // passes and the row is skipped on the next line.
            QVERIFY2(!fillMustWork(), qPrintable(board->errorString()));
            QSKIP("filling needs a second open of the port, which its exclusive lock refuses");
        }
    } else {
        board->setStalled(true);
    }
    // Far below waitMs, so the port's own timeout ends the write well before the test's wait
    // would.
    serial.writeTimeoutMs = 300;
    // The wait is the event loop's: WriteText returns at once, and a timer started before it
    // runs before the outcome is known.
    std::optional<bool> outcome;
    // Becomes true only if the timer fires while the outcome is still open; a WriteText that
    // blocked until its result was known would leave it false.
    bool ticked = false;
    QTimer::singleShot(0, this, [&] { ticked = ticked || !outcome.has_value(); });
    serial.WriteText(QByteArray(size, 'w'), [&](bool ok) { outcome = ok; });
    QVERIFY(!outcome.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    QVERIFY(ticked);
    // Giving up on a write is a failure of that message, not of the port: it stays active, and the
    // reported count is below the size asked for.
    QVERIFY(!*outcome);
    QVERIFY(serial.Active());
    QVERIFY(log.of(HR_WriteCount).last().value.toInt() < size);

    // Once the board reads again, the port works and only the new bytes follow.
    board->setStalled(false);
    serial.writeTimeoutMs = waitMs;
    QVERIFY(sent(serial, "PING"));
    // Compares the end only, because bytes the line had already taken reach the board ahead of
    // PING.
    QTRY_VERIFY_WITH_TIMEOUT(board->received().endsWith("PING"), waitMs);
    QVERIFY(serial.Active());
    QCOMPARE(lost.count(), 0);
}

// What was queued behind a message that did not go out does not go either, and is told in the
// same turn of the event loop; the port then takes the next message as usual.
void SerialPortTest::failedWriteTakesTheQueueBehindIt()
{
    board->setSilent(true);
    TLazSerial serial;
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
    QVERIFY2(board->fillUntilStalled(), qPrintable(board->errorString()));
    serial.writeTimeoutMs = 300;

    // One slot for each message; the callbacks write by index, so an answer given to the wrong
    // message would show.
    QList<std::optional<bool>> outcomes(4);
    int turnsSeen = 0;
    QList<int> toldAtTurn(4, -1);
    QTimer turns;
    // A timer of zero interval fires on each pass of the event loop, so this counter serves as a
    // clock measured in turns.
    connect(&turns, &QTimer::timeout, this, [&] { ++turnsSeen; });
    turns.start(0);
    const QList<QByteArray> messages{"tocarbeep01", "tocarbeep02", "RESET",
                                     FakeBoard::defaultConfig};
    for (int i = 0; i < messages.size(); ++i) {
        serial.WriteText(messages[i], [&, i](bool ok) {
            outcomes[i] = ok;
            toldAtTurn[i] = turnsSeen;
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.last().has_value(), waitMs);
    turns.stop();
    for (int i = 0; i < messages.size(); ++i) {
        QVERIFY(outcomes[i].has_value());
        QVERIFY2(!*outcomes[i], messages[i].constData());
        // Equal turn numbers show that the first message's timeout ended all four; had each waited
        // its own 300 ms, the later numbers would be higher.
        QCOMPARE(toldAtTurn[i], toldAtTurn[0]);
    }
    QVERIFY(serial.Active());

    // Forgets what was recorded so far; the filler still in the line arrives after this, hence
    // endsWith below.
    board->clearReceived();
    board->setStalled(false);
    serial.writeTimeoutMs = waitMs;
    QVERIFY(sent(serial, "PING"));
    QTRY_VERIFY_WITH_TIMEOUT(board->received().endsWith("PING"), waitMs);
    // None of the four may turn up late, not even once the line is moving again.
    for (const QByteArray &message : messages)
        QVERIFY2(!board->received().contains(message), message.constData());
}

void SerialPortTest::hangUpIsReportedOnceAndPortCanOpenAgain()
{
    TLazSerial serial;
    QSignalSpy lost(&serial, &TLazSerial::DeviceLost);
    // Starts as true so that a DeviceLost that never reached the handler would fail the check
    // below.
    bool activeWhenLost = true;
    connect(&serial, &TLazSerial::DeviceLost, this, [&] { activeWhenLost = serial.Active(); });
    QByteArray got;
    connect(&serial, &TLazSerial::OnRxData, this, [&] { got += serial.ReadPending(); });
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_COMPARE_WITH_TIMEOUT(got, fullGreeting(*board), waitMs);

    board->hangUp();
    QVERIFY(lost.wait(waitMs));
    QCOMPARE(lost.first().first().value<QObject *>(), &serial);
    QVERIFY(!activeWhenLost);
    QVERIFY(!serial.Active());
    // A write after the loss is answered with false, like one on a port that was closed by hand.
    QVERIFY(!sent(serial, "anyone?"));

    // The board comes back (on another pseudo-terminal, as an adapter may on another name).
    board = std::make_unique<FakeBoard>();
    // This board did not pass through init(), so it keeps its default announce delay.
    QVERIFY(board->isValid());
    got.clear();
    serial.Device = board->devicePath();
    serial.OpenPort();
    QVERIFY(serial.Active());
    QTRY_COMPARE_WITH_TIMEOUT(got, fullGreeting(*board), waitMs);
    QVERIFY(sent(serial, "RESET"));
    // RESET makes the board greet again, so seeing the greeting twice proves that both directions
    // work after reopening.
    QTRY_COMPARE_WITH_TIMEOUT(got, fullGreeting(*board).repeated(2), waitMs);
    // Covers the whole test: neither the refused write nor the reopening raised a second loss.
    QCOMPARE(lost.count(), 1);
}

void SerialPortTest::lossDuringAStalledWriteIsALoss()
{
    board->setSilent(true);
    TLazSerial serial;
    QSignalSpy lost(&serial, &TLazSerial::DeviceLost);
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
    QVERIFY2(board->fillUntilStalled(), qPrintable(board->errorString()));

    // Longer than waitMs, so only the hang-up after 200 ms can end the write in time; a timeout
    // cannot be mistaken for the loss.
    serial.writeTimeoutMs = 20000;
    board->hangUpAfter(200);
    std::optional<bool> outcome;
    serial.WriteText("RESET", [&](bool ok) { outcome = ok; });
    QVERIFY(lost.wait(waitMs));
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    QVERIFY(!*outcome);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!serial.Active());
    // Once the loss has been reported and the port is closed, isLost() is false again.
    QVERIFY(!serial.isLost());
}

// What the driver accepted goes out on closing; it is not thrown away.
void SerialPortTest::bytesWrittenJustBeforeClosingReachTheBoard()
{
    board->setSilent(true);
    TLazSerial serial;
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);

    const QByteArray config = FakeBoard::defaultConfig;
    std::optional<bool> outcome;
    serial.WriteText(config, [&](bool ok) { outcome = ok; });
    serial.ClosePort();  // before the board has read a byte: nothing ran in between
    // The board reads in the event loop, which has not run since WriteText, so the bytes must
    // still be on their way when the port closes.
    QVERIFY(board->received().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), config, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    // The message counts as sent although its port was closed right behind it.
    QVERIFY(*outcome);
}

// The last bytes leave at the board's speed and with DTR up: the driver's queue being empty is
// not enough, the line must be.
void SerialPortTest::closingLetsTheLineEmptyBeforeDroppingIt_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("configuration") << FakeBoard::defaultConfig;
    QTest::newRow("beep") << QByteArray("tocarbeep07");
    QTest::newRow("reset") << QByteArray("RESET");
}

void SerialPortTest::closingLetsTheLineEmptyBeforeDroppingIt()
{
    QFETCH(QByteArray, message);
    TLazSerial serial;
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);

    QStringList requests;
    UnixSerialPort::TestDevice watched;
    watched.watch = [&](const char *request) { requests << QString::fromLatin1(request); };
    UnixSerialPort::setTestDevice(watched);
    std::optional<bool> outcome;
    std::optional<bool> allSent;
    serial.WriteText(message, [&](bool ok) { outcome = ok; });
    serial.ClosePort([&](bool all) { allSent = all; });
    UnixSerialPort::setTestDevice({});

    const qsizetype drain = requests.indexOf("drain");
    QVERIFY2(drain >= 0, qPrintable(requests.join(", ")));
    for (const char *later : {"DTR off", "RTS off", "restore settings", "close"}) {
        const qsizetype at = requests.indexOf(later);
        QVERIFY2(at > drain, qPrintable(QString("%1 in %2").arg(later, requests.join(", "))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), message, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value() && allSent.has_value(), waitMs);
    QVERIFY(*outcome);
    QVERIFY(*allSent);
}

// A line that stops (flow control held, an adapter wedged, a UART whose transmitter never
// runs) holds the close only for the time its bytes need and the margin (shortened here):
// what is left is thrown away, the modem lines drop and the port closes, the driver's own
// waits cut short at the deadline. Neither the message nor the close counts as sent.
void SerialPortTest::closingEndsByItsBoundOnALineThatStops_data()
{
    QTest::addColumn<int>("queueStuck");
    QTest::addColumn<bool>("lineStuck");
    QTest::addColumn<QStringList>("requests");
    const QStringList letGo{"flush both", "DTR off", "RTS off", "restore settings", "close"};
    // tcdrain is not even begun while the driver holds bytes.
    QTest::newRow("driver's queue never empties") << 1 << false << QStringList{"drain"} + letGo;
    QTest::newRow("queue empties, the line never does")
        << 0 << true << QStringList{"drain", "drain cut"} + letGo + QStringList{"close cut"};
    QTest::newRow("neither empties")
        << 1 << true << QStringList{"drain"} + letGo + QStringList{"close cut"};
}

void SerialPortTest::closingEndsByItsBoundOnALineThatStops()
{
    QFETCH(int, queueStuck);
    QFETCH(bool, lineStuck);
    QFETCH(QStringList, requests);
    TLazSerial serial;
    serial.Device = board->devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
    QSignalSpy notices(&serial, &TLazSerial::Notice);

    QStringList made;
    UnixSerialPort::TestDevice stopped;
    stopped.watch = [&](const char *request) { made << QString::fromLatin1(request); };
    stopped.queueStuck = queueStuck;
    stopped.lineStuck = lineStuck;
    stopped.marginMs = 20;
    UnixSerialPort::setTestDevice(stopped);
    std::optional<bool> outcome;
    std::optional<bool> allSent;
    serial.WriteText(FakeBoard::defaultConfig, [&](bool ok) { outcome = ok; });
    serial.ClosePort([&](bool all) { allSent = all; });
    UnixSerialPort::setTestDevice({});

    QCOMPARE(made, requests);
    QVERIFY(!serial.Active());
    // The cut ends with the close: no signal comes to this thread's next wait.
    QCOMPARE(::poll(nullptr, 0, 20), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value() && allSent.has_value(), waitMs);
    QVERIFY(!*outcome);
    QVERIFY(!*allSent);
    // Said once, for the console and --verbose.
    QCOMPARE(notices.size(), 1);
    const QString notice = notices.first().at(1).toString();
    QVERIFY2(notice.startsWith(board->devicePath() + ": ") && notice.contains("descartado"),
             qPrintable(notice));
    // The port is free again, for this program and any other.
    serial.OpenPort();
    QVERIFY(serial.Active());
}

// Qt reports "try again" and a vanished device alike; the device itself must tell them apart.
void SerialPortTest::onlyAFailedDeviceCountsAsLost_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("failed");
    QTest::newRow("idle") << "idle" << false;
    QTest::newRow("input waiting") << "input" << false;
    QTest::newRow("line full") << "full" << false;
    QTest::newRow("other end gone") << "gone" << true;
}

void SerialPortTest::onlyAFailedDeviceCountsAsLost()
{
    QFETCH(QString, state);
    QFETCH(bool, failed);
    board->setSilent(true);
    // Uses QSerialPort directly, since serialDeviceFailed() judges a bare descriptor and needs no
    // TLazSerial.
    QSerialPort port(board->devicePath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);

    if (state == "input") {
        board->send("waiting");
        QVERIFY(port.waitForReadyRead(waitMs));
    } else if (state == "full") {
        if (!board->fillUntilStalled()) {
            QVERIFY2(!fillMustWork(), qPrintable(board->errorString()));
            QSKIP("filling needs a second open of the port, which its exclusive lock refuses");
        }
    } else if (state == "gone") {
        board->hangUp();
    }
    // Called straight after the state is set up, before the event loop could let QSerialPort react
    // to a hang-up, so the handle is still open in the "gone" row.
    QCOMPARE(serialDeviceFailed(port.handle()), failed);
}

void SerialPortTest::destroyingAnOpenPortReleasesIt()
{
    auto serial = std::make_unique<TLazSerial>();
    serial->Device = board->devicePath();
    serial->OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
    // Destroyed without ClosePort(): the destructor alone has to let go of the device.
    serial.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);

    TLazSerial again;
    again.Device = board->devicePath();
    // Opening the same path again would throw if the first object had left its hold on the device
    // behind.
    again.OpenPort();
    QVERIFY(again.Active());
}

void SerialPortTest::joinPortNames_data()
{
    // The rows fix the quoting rule: a name with a blank, comma, double quote, control character
    // or delete is wrapped in double quotes, with inner quotes doubled, so say "hi" becomes "say
    // ""hi""". Semicolons, apostrophes and accented letters need none.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("joined");
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("plain names stand bare")
        << QStringList{"COM3", "/dev/pts/4", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"}
        << "COM3,/dev/pts/4,/dev/serial/by-id/usb-FTDI_A1-if00-port0";
    QTest::newRow("blank") << QStringList{"My Port"} << "\"My Port\"";
    QTest::newRow("comma") << QStringList{"a,b", "c"} << "\"a,b\",c";
    QTest::newRow("double quote doubled") << QStringList{"say \"hi\""} << "\"say \"\"hi\"\"\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    QTest::newRow("lowest control") << QStringList{QString(QChar(0x01))} << QString("\"\x01\"");
    QTest::newRow("highest control") << QStringList{"x\x1f"} << "\"x\x1f\"";
    QTest::newRow("delete") << QStringList{"x\x7f"} << "\"x\x7f\"";
    QTest::newRow("other punctuation and letters stand bare")
        << QStringList{"a;b'c", QString::fromUtf8("porta-ç"), "~!#$%&()*+-./:<=>?@[\\]^_`{|}"}
        << QString::fromUtf8("a;b'c,porta-ç,~!#$%&()*+-./:<=>?@[\\]^_`{|}");
    QTest::newRow("quoted among bare") << QStringList{"COM1", "x y", "COM2"} << "COM1,\"x y\",COM2";
}

void SerialPortTest::joinPortNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, joined);
    QCOMPARE(JoinPortNames(names), joined);
}

void SerialPortTest::enumerationUsesTheReplacedLister()
{
    QStringList ports{"COM7", "odd,name"};
    // The lister holds a reference to the local list, so later changes to `ports` show at once;
    // cleanup() removes it before another test can call it.
    SetPortListerForTests([&ports] { return ports; });
    QCOMPARE(JoinPortNames(PortNames(ListSerialPorts())), QString("COM7,\"odd,name\""));

    // Asked again each time: a port plugged in meanwhile shows.
    ports << "COM9";
    QCOMPARE(JoinPortNames(PortNames(ListSerialPorts())), QString("COM7,\"odd,name\",COM9"));
    ports.clear();
    QCOMPARE(JoinPortNames(PortNames(ListSerialPorts())), QString());
}

// Runs with a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(SerialPortTest)
#include "serial_port_test.moc"
