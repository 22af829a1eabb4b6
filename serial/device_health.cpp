#include "serial/device_health.h"

#ifdef Q_OS_UNIX
#include "serial/unix_serial_port.h"
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

bool serialDeviceFailed(SerialHandle fd)
{
    if (fd < 0)
        return true;

    // An unplugged adapter and a pseudo-terminal whose other end closed are both hung up:
    // poll says so at once, without consuming anything.
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;

    // Some drivers only refuse requests after a hang-up.
    termios t;
    if (::tcgetattr(fd, &t) != 0)
        return errno == EIO || errno == ENODEV || errno == ENXIO || errno == EBADF;
    return false;
}

qint64 serialOutputQueued(SerialHandle fd)
{
    int queued = 0;
    if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

#elif defined(Q_OS_WIN)
#include <windows.h>

// ClearCommError fails once the driver has lost its device (a USB adapter pulled out); while
// the device is there it answers, also right after a write was cancelled by a purge, whose
// ERROR_OPERATION_ABORTED Qt reports as a resource error.
bool serialDeviceFailed(SerialHandle handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    DWORD errors = 0;
    COMSTAT status = {};
    if (::ClearCommError(handle, &errors, &status))
        return false;
    return windowsErrorMeansDeviceGone(::GetLastError());
}

// The names above are the system's own numbers.
static_assert(winerror::FileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(winerror::AccessDenied == ERROR_ACCESS_DENIED);
static_assert(winerror::InvalidHandle == ERROR_INVALID_HANDLE);
static_assert(winerror::NotReady == ERROR_NOT_READY);
static_assert(winerror::BadCommand == ERROR_BAD_COMMAND);
static_assert(winerror::GenFailure == ERROR_GEN_FAILURE);
static_assert(winerror::DevNotExist == ERROR_DEV_NOT_EXIST);
#ifdef ERROR_NO_SUCH_DEVICE  // MinGW's winerror.h lacks it (433 in Windows' SDK)
static_assert(winerror::NoSuchDevice == ERROR_NO_SUCH_DEVICE);
#endif
static_assert(winerror::OperationAborted == ERROR_OPERATION_ABORTED);
static_assert(winerror::IoPending == ERROR_IO_PENDING);
static_assert(winerror::DeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED);
static_assert(winerror::DeviceRemoved == ERROR_DEVICE_REMOVED);

qint64 serialOutputQueued(SerialHandle handle)
{
    DWORD errors = 0;
    COMSTAT status = {};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE
        || !::ClearCommError(handle, &errors, &status))
        return -1;
    return qint64(status.cbOutQue);
}

#else

// Without a way to ask the device, a resource error is taken at its word.
bool serialDeviceFailed(SerialHandle)
{
    return true;
}

qint64 serialOutputQueued(SerialHandle)
{
    return -1;
}

#endif

bool windowsErrorMeansDeviceGone(unsigned long code)
{
    switch (code) {
    case winerror::FileNotFound:
    case winerror::AccessDenied:
    case winerror::InvalidHandle:
    case winerror::NotReady:
    case winerror::BadCommand:
    case winerror::GenFailure:
    case winerror::DevNotExist:
    case winerror::NoSuchDevice:
    case winerror::DeviceNotConnected:
    case winerror::DeviceRemoved:
        return true;
    default:
        return false;
    }
}

namespace {

DeviceHooks &deviceHooks()
{
    static DeviceHooks hooks;
    return hooks;
}

}  // namespace

void SetDeviceHooksForTests(DeviceHooks hooks)
{
    deviceHooks() = std::move(hooks);
}

bool linkDeviceFailed(const LinkPort &port)
{
    const auto &failed = deviceHooks().failed;
    return failed ? failed(port.handle()) : serialDeviceFailed(port.handle());
}

// Reading the empty buffer makes Qt watch for input again: on Unix it turns the descriptor's
// notifier back on, on Windows it starts a new overlapped read.
void restartLinkInput(LinkPort &port)
{
    const auto &restart = deviceHooks().restartInput;
    if (restart)
        restart(port);
    else
        port.readAll();
}
