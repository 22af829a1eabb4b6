#pragma once

#include "settings/config_string.h"

#include <QString>

namespace tarvekcli {

// What the window's setting controls hold when it starts.
configstring::BoardSettings windowStartSettings();

// Puts loaded settings into the controls as the window does: a list ignores an index it does
// not hold (below -1 or past its last item) and keeps its choice; everything else is taken.
void applyAsWindow(configstring::BoardSettings &controls,
                   const configstring::BoardSettings &loaded);

// The configuration string the window builds from its controls: the up-down settings (beacon
// interval, maximum TX, cooler) brought into their ranges first.
std::string buildAsWindow(configstring::BoardSettings controls);

// Changes one setting from "key=value" (the JSON keys). Values outside what the window's
// control can hold are refused; texts are taken as given. Empty on success, else why not.
QString applyAssignment(configstring::BoardSettings &settings, const QString &assignment);

}  // namespace tarvekcli
