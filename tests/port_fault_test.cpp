// What the link makes of a port's faults that only Windows hardware gives (a USB adapter pulled
// out, a driver that fails every read, a port caught mid-removal), played by standing in for the
// system where it answers. Built for Windows too, where the tables run under Wine; the link's
// own reactions need the simulated board, on Linux.

#include "serial/device_health.h"
#ifdef Q_OS_UNIX
#include "serial/unix_serial_port.h"
#endif
#include "serial/open_failure.h"
#include "serial/port_enumeration.h"
#include "serial/standard_stream.h"

#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#ifdef Q_OS_UNIX
#include "fake_board.h"
#include "serial/lazserial.h"

#include <memory>
#endif

Q_DECLARE_METATYPE(QSerialPort::SerialPortError)
Q_DECLARE_METATYPE(OpenFailure::Kind)

class PortFaultTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void windowsNamesOpenAsDevices_data();
    void windowsNamesOpenAsDevices();
    void windowsCodesOfAGoneDevice_data();
    void windowsCodesOfAGoneDevice();
    void accessDeniedIsInUseOnlyWhileListed_data();
    void accessDeniedIsInUseOnlyWhileListed();
    void standardStreamKeepsUtf8Bytes();
    void standardStreamReportsAFailedWrite();
#ifdef Q_OS_UNIX
    void errorOfAGoneDeviceEndsTheLinkAtOnce_data();
    void errorOfAGoneDeviceEndsTheLinkAtOnce();
    void failingRestartIsNeverReentered();
#endif
};

void PortFaultTest::cleanup()
{
    SetDeviceHooksForTests({});
    SetPortListerForTests({});
}

void PortFaultTest::windowsNamesOpenAsDevices_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("com");
    QTest::addColumn<QString>("opened");
    const auto row = [](const char *tag, const char *given, const char *com, const char *opened) {
        QTest::newRow(tag) << QString::fromUtf8(given) << QString::fromUtf8(com)
                           << QString::fromUtf8(opened);
    };
    row("upper case", "COM12", "COM12", "\\\\.\\COM12");
    row("lower case", "com12", "COM12", "\\\\.\\COM12");
    row("mixed case", "Com3", "COM3", "\\\\.\\COM3");
    row("device prefix", "\\\\.\\COM12", "COM12", "\\\\.\\COM12");
    row("device prefix, lower case", "\\\\.\\com12", "COM12", "\\\\.\\COM12");
    row("three digits", "com256", "COM256", "\\\\.\\COM256");
    // Names of other forms are devices all the same: a virtual pair's, a driver's own.
    row("no number", "COM", "", "\\\\.\\COM");
    row("letters after", "COM1x", "", "\\\\.\\COM1x");
    row("leading zero", "COM05", "", "\\\\.\\COM05");
    row("blank inside", "COM 12", "", "\\\\.\\COM 12");
    row("virtual pair", "CNCA0", "", "\\\\.\\CNCA0");
    row("virtual pair, lower case", "cnca0", "", "\\\\.\\cnca0");
    row("other device", "\\\\.\\CNCA0", "", "\\\\.\\CNCA0");
    row("long path form", "\\\\?\\C:\\placas\\com12", "", "\\\\?\\C:\\placas\\com12");
    row("file in a folder", "C:\\placas\\com12", "", "C:\\placas\\com12");
    row("relative path", "placas/com12", "", "placas/com12");
    row("Unix device", "/dev/pts/7", "", "/dev/pts/7");
}

void PortFaultTest::windowsNamesOpenAsDevices()
{
    QFETCH(QString, given);
    QFETCH(QString, com);
    QFETCH(QString, opened);
    QCOMPARE(WindowsComName(given), com);
    QCOMPARE(WindowsDevicePath(given), opened);
}

void PortFaultTest::windowsCodesOfAGoneDevice_data()
{
    QTest::addColumn<unsigned long>("code");
    QTest::addColumn<bool>("gone");
    // What USB-serial drivers answer while and after their device is pulled out.
    QTest::newRow("ERROR_GEN_FAILURE") << winerror::GenFailure << true;
    QTest::newRow("ERROR_NOT_READY") << winerror::NotReady << true;
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED") << winerror::DeviceNotConnected << true;
    QTest::newRow("ERROR_DEV_NOT_EXIST") << winerror::DevNotExist << true;
    QTest::newRow("ERROR_FILE_NOT_FOUND") << winerror::FileNotFound << true;
    QTest::newRow("ERROR_NO_SUCH_DEVICE") << winerror::NoSuchDevice << true;
    QTest::newRow("ERROR_DEVICE_REMOVED") << winerror::DeviceRemoved << true;
    QTest::newRow("ERROR_ACCESS_DENIED") << winerror::AccessDenied << true;
    QTest::newRow("ERROR_BAD_COMMAND") << winerror::BadCommand << true;
    QTest::newRow("ERROR_INVALID_HANDLE") << winerror::InvalidHandle << true;
    // Refusals of the moment, with the device still there.
    QTest::newRow("ERROR_OPERATION_ABORTED") << winerror::OperationAborted << false;
    QTest::newRow("ERROR_IO_PENDING") << winerror::IoPending << false;
    QTest::newRow("no error") << 0ul << false;
}

void PortFaultTest::windowsCodesOfAGoneDevice()
{
    QFETCH(unsigned long, code);
    QFETCH(bool, gone);
    QCOMPARE(windowsErrorMeansDeviceGone(code), gone);
}

void PortFaultTest::accessDeniedIsInUseOnlyWhileListed_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<OpenFailure::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("access denied, port listed")
        << QSerialPort::PermissionError << true << OpenFailure::InUse
        << QString::fromUtf8("COM7 está em uso por outro programa. Feche-o e conecte de novo.");
    QTest::newRow("access denied, port gone from the list")
        << QSerialPort::PermissionError << false << OpenFailure::Gone
        << QString::fromUtf8("COM7 não existe mais. Verifique se o cabo está conectado.");
    QTest::newRow("not found, port listed")
        << QSerialPort::DeviceNotFoundError << true << OpenFailure::Gone
        << QString::fromUtf8("COM7 não existe mais. Verifique se o cabo está conectado.");
    QTest::newRow("other failure") << QSerialPort::UnknownError << true << OpenFailure::Other
                                   << QString::fromUtf8("COM7: O dispositivo não está pronto.");
}

void PortFaultTest::accessDeniedIsInUseOnlyWhileListed()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, listed);
    QFETCH(OpenFailure::Kind, kind);
    QFETCH(QString, text);
    const OpenFailure failure = diagnoseWindowsOpenFailure(
        QStringLiteral("COM7"), error, QString::fromUtf8("O dispositivo não está pronto."), listed);
    QCOMPARE(failure.kind, kind);
    QCOMPARE(openFailureText(failure), text);
}

// Pipes and files get the bytes that were written, accents and all, unchanged.
void PortFaultTest::standardStreamKeepsUtf8Bytes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("out.txt"));
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(file);
    const QString text = QString::fromUtf8("COR do Rádio: não acessível, ção Ω\n");
    {
        StandardStream stream(file);
        QVERIFY(!stream.isConsole());
        QTextStream out(&stream);
        out << text << Qt::flush;
        QCOMPARE(out.status(), QTextStream::Ok);
    }
    std::fclose(file);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), text.toUtf8());
}

void PortFaultTest::standardStreamReportsAFailedWrite()
{
#ifdef Q_OS_UNIX
    std::FILE *full = std::fopen("/dev/full", "wb");
#else
    std::FILE *full = nullptr;
#endif
    if (!full)
        QSKIP("no device that refuses every write here");
    StandardStream stream(full);
    QTextStream out(&stream);
    out << QString::fromUtf8("não cabe") << Qt::flush;
    QCOMPARE(out.status(), QTextStream::WriteFailed);
    std::fclose(full);
}

#ifdef Q_OS_UNIX

namespace {

constexpr int waitMs = 10000;

LinkPort *innerPort(TLazSerial &serial)
{
    return serial.findChild<LinkPort *>();
}

}  // namespace

// Qt 6.4 on Windows ends a pending read with the driver's code: UnknownError for most of what a
// removed adapter's driver answers. Whatever the error, the device's own answer decides: here
// the driver's ClearCommError refuses with the row's code.
void PortFaultTest::errorOfAGoneDeviceEndsTheLinkAtOnce_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<unsigned long>("clearCommError");
    QTest::addColumn<bool>("lost");
    const struct {
        const char *name;
        QSerialPort::SerialPortError error;
    } errors[] = {
        {"UnknownError", QSerialPort::UnknownError},
        {"ResourceError", QSerialPort::ResourceError},
        {"ReadError", QSerialPort::ReadError},
        {"PermissionError", QSerialPort::PermissionError},
        {"DeviceNotFoundError", QSerialPort::DeviceNotFoundError},
    };
    const struct {
        const char *name;
        unsigned long code;
    } answers[] = {
        {"ERROR_GEN_FAILURE", winerror::GenFailure},
        {"ERROR_NOT_READY", winerror::NotReady},
        {"ERROR_DEVICE_NOT_CONNECTED", winerror::DeviceNotConnected},
        {"ERROR_DEV_NOT_EXIST", winerror::DevNotExist},
        {"ERROR_FILE_NOT_FOUND", winerror::FileNotFound},
        {"ERROR_NO_SUCH_DEVICE", winerror::NoSuchDevice},
        {"device present", 0},
    };
    for (const auto &e : errors) {
        for (const auto &a : answers)
            QTest::addRow("%s, %s", e.name, a.name) << e.error << a.code << (a.code != 0);
    }
    // A time-out is the link's own to judge, whatever the device says.
    QTest::newRow("TimeoutError, ERROR_GEN_FAILURE")
        << QSerialPort::TimeoutError << winerror::GenFailure << false;
}

void PortFaultTest::errorOfAGoneDeviceEndsTheLinkAtOnce()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(unsigned long, clearCommError);
    QFETCH(bool, lost);

    FakeBoard board;
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    board.setAnnounceDelay(0);
    TLazSerial serial;
    QByteArray got;
    connect(&serial, &TLazSerial::OnRxData, this, [&] { got += serial.ReadPending(); });
    QSignalSpy lostSpy(&serial, &TLazSerial::DeviceLost);
    serial.Device = board.devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(got.endsWith(board.thirdLine() + "\r\n"), waitMs);

    SetDeviceHooksForTests(
        {[clearCommError](SerialHandle) { return windowsErrorMeansDeviceGone(clearCommError); },
         {}});
    emit innerPort(serial)->errorOccurred(error);
    if (lost) {
        // Reported from the event loop, well before any watchdog.
        QVERIFY(lostSpy.wait(1000));
        QCOMPARE(lostSpy.count(), 1);
        QVERIFY(!serial.Active());
        return;
    }
    QTest::qWait(50);
    QCOMPARE(lostSpy.count(), 0);
    QVERIFY(serial.Active());
    // Still hearing the board.
    got.clear();
    board.announce();
    QTRY_VERIFY_WITH_TIMEOUT(got.endsWith(board.thirdLine() + "\r\n"), waitMs);
}

// On Windows restarting input starts a read, which can fail at once and raise the next error
// inside the restart, while ClearCommError keeps answering. Played here: every restart fails
// at once. The errors must be taken one at a time from the event loop, never nested, and a
// port that stays deaf ends as a lost link rather than a loop.
void PortFaultTest::failingRestartIsNeverReentered()
{
    FakeBoard board;
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    board.setSilent(true);
    TLazSerial serial;
    QSignalSpy lostSpy(&serial, &TLazSerial::DeviceLost);
    serial.Device = board.devicePath();
    serial.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(board.isPeerOpen(), waitMs);

    int depth = 0, deepest = 0, restarts = 0;
    constexpr int giveUpDepth = 200;  // what the old recursion would have blown the stack with
    SetDeviceHooksForTests({[](SerialHandle) { return false; },
                            [&](LinkPort &port) {
                                ++restarts;
                                ++depth;
                                deepest = qMax(deepest, depth);
                                if (depth < giveUpDepth)
                                    emit port.errorOccurred(QSerialPort::ResourceError);
                                --depth;
                            }});
    // The window's thread stays free meanwhile.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(0);
    emit innerPort(serial)->errorOccurred(QSerialPort::ResourceError);
    QVERIFY(lostSpy.wait(waitMs));
    QCOMPARE(deepest, 1);
    QVERIFY2(restarts >= 2 && restarts <= 50, qPrintable(QString::number(restarts)));
    QVERIFY(ticks > 0);
    QVERIFY(!serial.Active());
}

#endif

QTEST_GUILESS_MAIN(PortFaultTest)
#include "port_fault_test.moc"
