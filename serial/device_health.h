#pragma once

#include <QSerialPort>

#include <functional>
#include <utility>

// What QSerialPort::handle() gives: a descriptor on Unix, a HANDLE on Windows.
using SerialHandle = decltype(std::declval<const QSerialPort &>().handle());

// Qt reports a vanished device and a passing "try again" with the same error code; this asks
// the device itself. True when the open descriptor is hung up or gone for good.
bool serialDeviceFailed(SerialHandle handle);

// Bytes the driver has accepted but not yet put on the line; -1 when it cannot tell.
qint64 serialOutputQueued(SerialHandle handle);

// Windows' own error codes (winerror.h) that a serial driver gives while its device goes away,
// named here so that what they mean is decided, and tested, on every system.
namespace winerror {
constexpr unsigned long FileNotFound = 2;           // ERROR_FILE_NOT_FOUND
constexpr unsigned long AccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr unsigned long InvalidHandle = 6;          // ERROR_INVALID_HANDLE
constexpr unsigned long NotReady = 21;              // ERROR_NOT_READY
constexpr unsigned long BadCommand = 22;            // ERROR_BAD_COMMAND
constexpr unsigned long GenFailure = 31;            // ERROR_GEN_FAILURE
constexpr unsigned long DevNotExist = 55;           // ERROR_DEV_NOT_EXIST
constexpr unsigned long NoSuchDevice = 433;         // ERROR_NO_SUCH_DEVICE
constexpr unsigned long OperationAborted = 995;     // ERROR_OPERATION_ABORTED
constexpr unsigned long IoPending = 997;            // ERROR_IO_PENDING
constexpr unsigned long DeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr unsigned long DeviceRemoved = 1617;       // ERROR_DEVICE_REMOVED
}  // namespace winerror

// Whether a Windows driver's refusal with this code (ClearCommError's, say) means that the
// device is gone: pulled out, removed, its driver stopped. Any other code is a refusal of the
// moment (a purge's aborted read, a busy driver) and the device is still there.
bool windowsErrorMeansDeviceGone(unsigned long code);

// Where the link meets the device after an error: whether it has failed, and the restart of
// input that Qt leaves stopped after a passing one. Tests stand in for them to play what only
// hardware gives (a Windows driver's answers while an adapter is pulled out, a read that fails
// again as soon as it starts); the product never replaces them.
#ifdef Q_OS_UNIX
class UnixSerialPort;
// The link's port: opened and locked by the link itself on Unix (unix_serial_port.h), Qt's on
// Windows.
using LinkPort = UnixSerialPort;
#else
using LinkPort = QSerialPort;
#endif
struct DeviceHooks {
    std::function<bool(SerialHandle)> failed;
    std::function<void(LinkPort &)> restartInput;
};
// An empty member leaves that one to the system.
void SetDeviceHooksForTests(DeviceHooks hooks);
bool linkDeviceFailed(const LinkPort &port);
void restartLinkInput(LinkPort &port);
