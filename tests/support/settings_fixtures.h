#pragma once

// Two configuration strings and what the main window shows of each (shownSettings()), for the
// tests that load settings into the window.

#include <QByteArray>
#include <QStringList>

inline const QByteArray startUp = "N0CALL    1001003050003068310001";
inline const QByteArray changed = "PY2ABC    2507219005012012341110";

inline const QStringList startUpShown = {"N0CALL", "10",   "1",   "0",   "0",   "3", "500",
                                         "30",     "6831", "off", "off", "off", "on"};
inline const QStringList changedShown = {"PY2ABC", "25",   "7",  "2",  "1",  "9",  "50",
                                         "120",    "1234", "on", "on", "on", "off"};
