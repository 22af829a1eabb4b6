#pragma once

#include <QSerialPort>

#include <utility>

// What QSerialPort::handle() gives: a descriptor on Unix, a HANDLE on Windows.
using SerialHandle = decltype(std::declval<const QSerialPort &>().handle());

// Qt reports a vanished device and a passing "try again" with the same error code; this asks
// the device itself. True when the open descriptor is hung up or gone for good.
bool serialDeviceFailed(SerialHandle handle);
