#pragma once

#include <QSerialPort>

#include <utility>

// What QSerialPort::handle() gives: a descriptor on Unix, a HANDLE on Windows.
using SerialHandle = decltype(std::declval<const QSerialPort &>().handle());

// Qt reports a vanished device and a passing "try again" with the same error code; this asks
// the device itself. True when the open descriptor is hung up or gone for good.
bool serialDeviceFailed(SerialHandle handle);

// Bytes the driver has accepted but not yet put on the line; -1 when it cannot tell.
qint64 serialOutputQueued(SerialHandle handle);
