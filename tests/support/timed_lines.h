#pragma once

// A record of the board's lines as the console's file and tarvek-cli --log write it: each line
// after the local time it came, in ISO 8601 to the millisecond with the offset from UTC.

#include <QRegularExpression>
#include <QStringList>

// The lines' texts without their times; a line without a time of that form becomes
// "(no time) " and the line, so that a comparison shows it.
inline QStringList untimed(const QStringList &lines)
{
    static const QRegularExpression timed(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d (.*)$"));
    QStringList texts;
    for (const QString &line : lines) {
        const auto m = timed.match(line);
        texts << (m.hasMatch() ? m.captured(1) : QStringLiteral("(no time) ") + line);
    }
    return texts;
}
