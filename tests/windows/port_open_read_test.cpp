// The link's Windows port against faults that only Windows hardware makes, injected into the
// very calls Qt Serial Port makes (its imports of CreateFileW and CloseHandle are redirected
// here) on a real Wine COM port whose other end is the simulated board
// (tests/windows/wine_test.sh starts it and names the port in TARVEK_BOARD_PORT):
//   - an open that takes long (a Bluetooth port reaching its device), during which the program
//     is asked to end, as closing the window asks it;
//   - a pending read that fails while the device is still there (CancelIoEx on the port's
//     handle), after which the link must go on hearing the board or say that it is lost.

#include "serial/lazserial.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

namespace {

// --- Redirected imports ----------------------------------------------------------------------

using CreateFileWFunction = HANDLE(WINAPI *)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                             DWORD, HANDLE);
using CloseHandleFunction = BOOL(WINAPI *)(HANDLE);
// Kernel32's own, not this program's import stubs, which go through the tables redirected here.
CreateFileWFunction realCreateFileW = nullptr;
CloseHandleFunction realCloseHandle = nullptr;

std::mutex handlesMutex;
std::set<HANDLE> portHandles;    // what CreateFileW gave for the board's port, still open
std::set<HANDLE> closedHandles;  // those closed since
HANDLE lastPortHandle = INVALID_HANDLE_VALUE;

// The slow open: while armed, an open of the board's port first has `duringOpen` run on the
// main thread (from its event loop), then waits until released, then opens.
std::atomic<bool> slowOpenArmed{false};
std::function<void()> duringOpen;
std::atomic<bool> createFileReturned{false};
HANDLE releaseOpen = nullptr;  // a manual-reset event

HANDLE WINAPI slowCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE model)
{
    const bool port = std::wcsncmp(name, L"\\\\.\\", 4) == 0;
    if (port && slowOpenArmed.exchange(false)) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), duringOpen, Qt::QueuedConnection);
        ::WaitForSingleObject(releaseOpen, 10000);
    }
    const HANDLE handle = realCreateFileW(name, access, share, security, disposition, flags, model);
    if (port && handle != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::mutex> lock(handlesMutex);
        portHandles.insert(handle);
        lastPortHandle = handle;
    }
    createFileReturned = true;
    return handle;
}

BOOL WINAPI recordingCloseHandle(HANDLE handle)
{
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        if (portHandles.erase(handle))
            closedHandles.insert(handle);
    }
    return realCloseHandle(handle);
}

bool portHandleClosed(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    return closedHandles.count(handle) > 0;
}

// Points a module's import of `function` from `dll` at `replacement`; false when it has none.
bool redirectImport(HMODULE module, const char *dll, const char *function, void *replacement)
{
    auto *base = reinterpret_cast<BYTE *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return false;
    bool done = false;
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto *thunks = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++thunks) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            DWORD protection = 0;
            ::VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, PAGE_READWRITE,
                             &protection);
            thunks->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&thunks->u1.Function, sizeof thunks->u1.Function, protection,
                             &protection);
            done = true;
        }
    }
    return done;
}

QString boardPort()
{
    return qEnvironmentVariable("TARVEK_BOARD_PORT");
}

}  // namespace

class PortOpenReadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!boardPort().isEmpty(), "TARVEK_BOARD_PORT names no port");
        releaseOpen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        QVERIFY(releaseOpen);
        const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        realCreateFileW =
            reinterpret_cast<CreateFileWFunction>(::GetProcAddress(kernel32, "CreateFileW"));
        realCloseHandle =
            reinterpret_cast<CloseHandleFunction>(::GetProcAddress(kernel32, "CloseHandle"));
        QVERIFY(realCreateFileW && realCloseHandle);
        const HMODULE serialPort = ::GetModuleHandleW(L"Qt6SerialPort.dll");
        QVERIFY(serialPort);
        QVERIFY(redirectImport(serialPort, "kernel32.dll", "CreateFileW",
                               reinterpret_cast<void *>(&slowCreateFileW)));
        QVERIFY(redirectImport(serialPort, "kernel32.dll", "CloseHandle",
                               reinterpret_cast<void *>(&recordingCloseHandle)));
    }

    // Closing the window while the port opens: the program is asked to end from inside the
    // open's wait, then the link is destroyed, as the main window is after the event loop.
    // That must return before the open does, and the handle the open then gets is closed.
    // Twenty times over, since what goes wrong here may not show every time.
    void endingDuringASlowOpen()
    {
        for (int run = 1; run <= 20; ++run) {
            ::ResetEvent(releaseOpen);
            createFileReturned = false;
            {
                std::lock_guard<std::mutex> lock(handlesMutex);
                lastPortHandle = INVALID_HANDLE_VALUE;
            }
            auto *link = new TLazSerial;
            link->Device = boardPort();
            duringOpen = [] { QCoreApplication::quit(); };
            slowOpenArmed = true;
            QTimer::singleShot(0, link, [link] {
                try {
                    link->OpenPort();
                } catch (const SerialOpenError &) {
                    // An open given up is no failure to tell of: the program is ending.
                }
            });
            QCoreApplication::exec();
            delete link;
            QVERIFY2(!createFileReturned, qPrintable(QString("run %1").arg(run)));
            ::SetEvent(releaseOpen);
            QTRY_VERIFY_WITH_TIMEOUT(createFileReturned, 10000);
            HANDLE opened = INVALID_HANDLE_VALUE;
            {
                std::lock_guard<std::mutex> lock(handlesMutex);
                opened = lastPortHandle;
            }
            QVERIFY(opened != INVALID_HANDLE_VALUE);
            QTRY_VERIFY2_WITH_TIMEOUT(portHandleClosed(opened),
                                      qPrintable(QString("run %1: the handle stays open").arg(run)),
                                      10000);
        }
    }

    // Asked again while the port opens (a second click, a tick of the watchdog): nothing
    // starts or ends meanwhile, and the one open goes on to a port that hears the board.
    void askedAgainDuringASlowOpen()
    {
        ::ResetEvent(releaseOpen);
        TLazSerial link;
        link.Device = boardPort();
        QByteArray heard;
        connect(&link, &TLazSerial::OnRxData, &link, [&] { heard += link.ReadPending(); });
        bool openingMeanwhile = false;
        bool activeMeanwhile = true;
        duringOpen = [&] {
            openingMeanwhile = link.isOpening();
            link.OpenPort();
            link.ClosePort();
            activeMeanwhile = link.Active();
            ::SetEvent(releaseOpen);
        };
        slowOpenArmed = true;
        link.OpenPort();
        QVERIFY(openingMeanwhile);
        QVERIFY(!activeMeanwhile);
        QVERIFY(link.Active());
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains("PY2TST"), 10000);
        link.ClosePort();
        QVERIFY(!link.Active());
    }

    // A read that the system ends with an error while the device is still there: what the
    // board sends next is heard, or the link says that it is lost. Never silence.
    void failedReadIsNeverSilent()
    {
        TLazSerial link;
        link.Device = boardPort();
        QByteArray heard;
        connect(&link, &TLazSerial::OnRxData, &link, [&] { heard += link.ReadPending(); });
        QSignalSpy lost(&link, &TLazSerial::DeviceLost);
        link.OpenPort();
        QVERIFY(link.Active());
        // The board greets a moment after the open.
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains("PY2TST"), 10000);
        HANDLE handle = INVALID_HANDLE_VALUE;
        {
            std::lock_guard<std::mutex> lock(handlesMutex);
            handle = lastPortHandle;
        }
        QVERIFY(handle != INVALID_HANDLE_VALUE);

        // Every request pending on the port ends with ERROR_OPERATION_ABORTED.
        QVERIFY(::CancelIoEx(handle, nullptr));
        heard.clear();
        // A reset makes the board greet again, a second after it arrives.
        link.WriteText("RESET");
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains("PY2TST") || !lost.isEmpty(), 15000);
        if (!lost.isEmpty())
            QVERIFY(!link.Active());
        qInfo("after the failed read: %lld bytes heard, link %s", qint64(heard.size()),
              lost.isEmpty() ? "kept" : "reported lost");
    }
};

QTEST_GUILESS_MAIN(PortOpenReadTest)
#include "port_open_read_test.moc"
