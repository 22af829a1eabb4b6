#pragma once

// The board's line: 9600 baud, ten bits a character (8N1).

#include <QtGlobal>

// Time that bytes take on the line, in whole milliseconds, rounded up.
inline qint64 lineTimeMs(qint64 bytes)
{
    return (bytes * 10 * 1000 + 9599) / 9600;
}
