#pragma once

// The board's line: 9600 baud, ten bits a character (8N1).

#include <QtGlobal>

// Time that bytes take on the line, in whole milliseconds, rounded up.
inline qint64 lineTimeMs(qint64 bytes)
{
    return (bytes * 10 * 1000 + 9599) / 9600;
}

// Closing a local port gives the bytes still queued their time on the line and this much more,
// for what has already left the driver: an adapter's buffer (an FT232R's latency timer is 16 ms)
// and a UART's FIFO (16 bytes, 17 ms), about 240 bytes at 9600 baud 8N1 in all. What has not
// gone by then is thrown away and the port closes: the line has stopped.
inline constexpr int kLineEmptyMarginMs = 250;
