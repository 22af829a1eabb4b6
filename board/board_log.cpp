/*
 * Turns an arrival time and a received line into one text record, and into the same record as
 * UTF-8 bytes ending in a newline.
 */
#include "board/board_log.h"

#include "board/settings_values.h"

#include <QDateTime>

namespace board {

QString loggedLine(std::int64_t msSinceEpoch, std::string_view line)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    const int offset = when.offsetFromUtc();
    // The sign is taken off first so that both parts stay positive: an offset of -12600 s gives
    // 210 minutes, written "-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + zone + QLatin1Char(' ')
        + visibleText(line);
}

QByteArray loggedLineBytes(std::int64_t msSinceEpoch, std::string_view line)
{
    return loggedLine(msSinceEpoch, line).toUtf8() + '\n';
}

}  // namespace board
