#pragma once

#include <QStringList>

#ifdef Q_OS_WIN
// The data of every value under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, in the order
// the registry gives them: the names of the serial ports Windows knows now. Empty when the key
// cannot be opened for reading.
QStringList registrySerialPortNames();
#endif
