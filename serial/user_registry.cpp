/*
 * Runs a step and, on Windows, checks first whether a registry key of the current user opens; if
 * it did not, the key's valueless branches are pruned afterwards, deepest first.
 */
#include "serial/user_registry.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <iterator>
#include <vector>

namespace {

// Removes the key `name` below `parent` if it and every key below it hold no value; true when
// it is gone.
bool removeIfEmpty(HKEY parent, const std::wstring &name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | DELETE, &key) != ERROR_SUCCESS)
        return false;
    // Names are gathered before anything is deleted, since deleting during the enumeration would
    // shift the indexes and skip keys.
    std::vector<std::wstring> children;
    for (DWORD index = 0;; ++index) {
        wchar_t child[256];
        DWORD length = DWORD(std::size(child));
        if (::RegEnumKeyExW(key, index, child, &length, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        children.emplace_back(child, length);
    }
    bool empty = true;
    // The call stands left of && so that a kept child does not spare its siblings: with A holding
    // a value and B empty, B goes while A and the parent stay.
    for (const std::wstring &child : children)
        empty = removeIfEmpty(key, child) && empty;
    DWORD subkeys = 0, values = 0;
    empty = empty
        && ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr)
            == ERROR_SUCCESS
        && subkeys == 0 && values == 0;
    ::RegCloseKey(key);
    return empty && ::RegDeleteKeyW(parent, name.c_str()) == ERROR_SUCCESS;
}

}  // namespace

void WithoutNewEmptyRegistryKeys(const QString &path, const std::function<void()> &step)
{
    const std::wstring name = path.toStdWString();
    HKEY key = nullptr;
    const bool existed =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key)
        ::RegCloseKey(key);
    // Also when the step fails.
    struct Sweep {
        const std::wstring &name;
        bool existed;
        ~Sweep()
        {
            // A key that opened before the step is left alone, along with whatever the step added
            // below it.
            if (!existed)
                removeIfEmpty(HKEY_CURRENT_USER, name);
        }
    } sweep{name, existed};
    step();
}

#else

void WithoutNewEmptyRegistryKeys(const QString &, const std::function<void()> &step)
{
    step();
}

#endif
