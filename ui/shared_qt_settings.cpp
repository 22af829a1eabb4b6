/*
 * Passes the step on, naming Software\QtProject as the key to tidy.
 */
#include "ui/shared_qt_settings.h"

#include "serial/user_registry.h"

#include <QString>

void WithoutSharedQtSettingsLeft(const std::function<void()> &step)
{
    WithoutNewEmptyRegistryKeys(QStringLiteral("Software\\QtProject"), step);
}
