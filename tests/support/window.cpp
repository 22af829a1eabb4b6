#include "support/window.h"

#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QTest>

QStringList shownSettings()
{
    TfrmPrincipal &w = *frmPrincipal;
    const auto box = [](QAbstractButton *b) { return QString(b->isChecked() ? "on" : "off"); };
    return {w.edtIndicativo->text(),
            w.edtBeaconIntervalo->text(),
            QString::number(w.beep->currentIndex()),
            QString::number(w.cmbCOSRX->currentIndex()),
            QString::number(w.cmbCOSLINK->currentIndex()),
            w.edtTempoMaxTX->text(),
            w.edtTolerancia->text(),
            w.edtCooler->text(),
            w.senha->text(),
            box(w.beepnolink),
            box(w.beepRotativo),
            box(w.desabilitado),
            box(w.chkBeacon)};
}

bool showFreshWindows()
{
    CreateWindows();
    frmPrincipal->show();
    // Under a window manager that is busy (or a loaded machine) the first map can take a while;
    // the wait ends as soon as the window is shown.
    return QTest::qWaitForWindowExposed(frmPrincipal, 20000);
}
