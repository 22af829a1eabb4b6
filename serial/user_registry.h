#pragma once

#include <QString>
#include <functional>

// Runs `step`, then removes the keys below HKEY_CURRENT_USER\`path` that were not there before
// and hold no value, `path` itself included, on Windows. Qt's settings there are the registry,
// and opening them creates their key even to read it (Qt's file dialogs do, when made): the
// tool stores nothing, not even an empty key. Elsewhere it only runs `step`.
void WithoutNewEmptyRegistryKeys(const QString &path, const std::function<void()> &step);
