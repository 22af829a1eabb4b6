/*
 * Measures the key once, sizes one name buffer and one data buffer from that, then reads the
 * values by index until the reader reports the end. Both buffers are reused for each value and
 * grow when one no longer fits.
 */
#include "serial/windows_ports.h"

#include <windows.h>

#include <vector>

namespace {

// NotText lets the caller skip one value and go on; End stops the listing.
enum class Value { Name, NotText, End };

// Reads the value at index into name.
Value readPortName(HKEY key, DWORD index, std::vector<wchar_t> &valueName, std::vector<BYTE> &data,
                   QString &name)
{
    for (;;) {
        // Both lengths are overwritten by the call, so each try sets them again from the buffers.
        DWORD nameLength = DWORD(valueName.size());
        DWORD dataSize = DWORD(data.size());
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                                       data.data(), &dataSize);
        if (r == ERROR_MORE_DATA) {
            // A value added or grown since the key was measured.
            valueName.resize(valueName.size() * 2);
            // With 16 bytes held and 40 needed, the larger of 32 and 42 is taken. The loop then
            // retries the same index.
            data.resize(qMax<size_t>(data.size() * 2, dataSize + sizeof(wchar_t)));
            continue;
        }
        // Running out of values and a real failure end alike: the names read so far are kept.
        if (r != ERROR_SUCCESS)
            return Value::End;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return Value::NotText;
        // The terminating zero may or may not be stored.
        int length = int(dataSize / sizeof(wchar_t));
        // "COM3" stored with its zero is 10 bytes, so length starts at 5 and drops to 4.
        const auto *text = reinterpret_cast<const wchar_t *>(data.data());
        while (length > 0 && text[length - 1] == L'\0')
            --length;
        name = QString::fromWCharArray(text, length);
        return Value::Name;
    }
}

}  // namespace

QStringList registrySerialPortNames()
{
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return names;

    DWORD longestName = 0, largestData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &longestName, &largestData, nullptr, nullptr)
        != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return names;
    }
    // The measured name length leaves out the terminating zero, hence the extra character. It also
    // keeps the buffer from being empty, which doubling could never enlarge.
    std::vector<wchar_t> valueName(longestName + 1);
    std::vector<BYTE> data(largestData + sizeof(wchar_t));
    QString name;
    for (DWORD index = 0;; ++index) {
        const Value value = readPortName(key, index, valueName, data, name);
        if (value == Value::End)
            break;
        if (value == Value::Name)
            names << name;
    }
    ::RegCloseKey(key);
    return names;
}
