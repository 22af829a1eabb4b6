#include "serial/device_health.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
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

#else

// Without a way to ask the device, a resource error is taken at its word.
bool serialDeviceFailed(SerialHandle)
{
    return true;
}

#endif
