/*
 * Reads the main window's link state and compares it with what the window shows: two buttons, the
 * reading label, the watchdog timer and the port. A mismatch is counted and not reported at once,
 * so the state can be read anywhere; a test collects the count later, which also clears it.
 */
#include "support/link_state.h"

#include "serial/lazserial.h"
#include "ui/application.h"

#include <QTimer>

#include <utility>

namespace {

int viewDisagreements = 0;

}  // namespace

Link linkState()
{
    TfrmPrincipal &w = *frmPrincipal;
    const Link state = w.linkState();
    const bool connect = w.Button1->isEnabled(), send = w.Button3->isEnabled();
    const bool label = !w.Label12->isHidden(), watchdog = w.Timer1->isActive();
    const bool open = w.LazSerial1->Active();
    // Stays false for a value outside the enum, which then counts as a disagreement too.
    bool seen = false;
    switch (state) {
    case Link::Idle:
        seen = connect && !send && !label && !watchdog && !open;
        break;
    case Link::Reading:
        seen = !connect && !send && label && watchdog && open;
        break;
    case Link::Linked:
        seen = !connect && send && !label && !watchdog && open;
        break;
    case Link::OpenFailed:
        seen = !connect && !send && label && watchdog && !open;
        break;
    case Link::CountingDown:
        seen = connect && !send && label && watchdog && !open;
        break;
    }
    if (!seen)
        ++viewDisagreements;
    return state;
}

int takeViewDisagreements()
{
    return std::exchange(viewDisagreements, 0);
}

const char *linkStateName(Link state)
{
    switch (state) {
    case Link::Idle:
        return "idle";
    case Link::Reading:
        return "reading";
    case Link::Linked:
        return "linked";
    case Link::OpenFailed:
        return "open failed";
    case Link::CountingDown:
        return "counting down";
    }
    return "?";
}

namespace QTest {
template <>
char *toString(const Link &state)
{
    // QtTest frees this text with delete[], so it needs a copy made by qstrdup, not the literal.
    return qstrdup(linkStateName(state));
}
}  // namespace QTest
