/*
 * Writes UTF-8 bytes either to a C stream or, as UTF-16, to a Windows console. The constructor
 * decides once which it is, and writeData() takes its path from m_console on each write.
 */
#include "serial/standard_stream.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

StandardStream::StandardStream(std::FILE *stream) : m_stream(stream)
{
#ifdef Q_OS_WIN
    // A console answers GetConsoleMode; a pipe or a file does not.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode))
        m_console = handle;
#endif
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StandardStream::writeData(const char *data, qint64 size)
{
#ifdef Q_OS_WIN
    if (m_console) {
        // The decoder keeps a character cut between two writes until its end arrives.
        const QString text = m_decoder.decode(QByteArrayView(data, size));
        const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype left = text.size();
        while (left > 0) {
            DWORD written = 0;
            // Counted in UTF-16 units: 20000 go as 8192, 8192 and 3616, and a call that takes
            // fewer moves on by what it took.
            const DWORD chunk = DWORD(qMin<qsizetype>(left, 8192));
            if (!::WriteConsoleW(m_console, chars, chunk, &written, nullptr) || written == 0)
                return -1;
            chars += written;
            left -= written;
        }
        // The caller counts bytes, so the decoder's input size is returned, not the units written.
        return size;
    }
#endif
    if (std::fwrite(data, 1, size_t(size), m_stream) != size_t(size) || std::fflush(m_stream) != 0)
        return -1;
    return size;
}
