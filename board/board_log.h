#pragma once

// A line the board sent, as a record of the conversation keeps it: the local time its first
// byte arrived, in ISO 8601 to the millisecond with the offset from UTC, a blank, and the line
// with control characters shown as their symbols, so that the record is plain text.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string_view>

namespace board {

// "2027-01-04T21:30:05.123-03:00 VELMORA 1 - Controladora RX TX LINK"
QString loggedLine(std::int64_t msSinceEpoch, std::string_view line);

// The same with its line end, in UTF-8, as it goes into a file.
QByteArray loggedLineBytes(std::int64_t msSinceEpoch, std::string_view line);

}  // namespace board
