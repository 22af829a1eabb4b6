#include "serial/device_health.h"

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
    switch (::GetLastError()) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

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
