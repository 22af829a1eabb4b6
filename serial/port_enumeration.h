#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The serial ports the system lists now, joined by "," (names holding a blank, a control
// character, a comma or a double quote are quoted, inner quotes doubled). Empty: no port.
QString EnumerateSerialPorts();

// The joining rule alone.
QString JoinPortNames(const QStringList &names);

// Tests install their own list of ports here; an empty function restores the system's.
void SetPortListerForTests(std::function<QStringList()> lister);
