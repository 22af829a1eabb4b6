/*
 * Carries the settings between the main window's controls and a plain settings struct, which
 * configstring turns into text and back. Text crosses as UTF-8 in both directions. The two check
 * functions read the controls afresh at each call and hand back the verdict of configstring.
 */
#include "settings/config_controls.h"

#include "settings/config_string.h"
#include "ui/main_window/main_window.h"

namespace {

// Lengths counted on the result are bytes, not characters: "é123" is four characters but five
// bytes.
std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}
QString fromUtf8(const std::string &text)
{
    // The explicit size keeps a zero byte inside the text from cutting it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A list ignores an index below -1 or past its last item; -1 clears the selection.
void setListIndex(QComboBox *list, int index)
{
    if (index >= -1 && index < list->count())
        list->setCurrentIndex(index);
}

}  // namespace

QByteArray BuildConfigString()
{
    TfrmPrincipal &w = *frmPrincipal;
    configstring::BoardSettings s;
    s.callSign = utf8(w.edtIndicativo->text());
    s.beaconInterval = w.UpDown1->position();
    // A list with nothing selected gives -1, which goes into the settings as it is.
    s.beep = w.beep->currentIndex();
    s.cosRx = w.cmbCOSRX->currentIndex();
    s.cosLink = w.cmbCOSLINK->currentIndex();
    s.maxTx = w.UpDown2->position();
    s.tolerance = utf8(w.edtTolerancia->text());
    s.cooler = w.UpDown4->position();
    s.password = utf8(w.senha->text());
    s.beepOnLink = w.beepnolink->isChecked();
    s.rotatingBeep = w.beepRotativo->isChecked();
    s.repeaterDisabled = w.desabilitado->isChecked();
    s.beaconOn = w.chkBeacon->isChecked();
    return QByteArray::fromStdString(configstring::build(s));
}

void ApplyConfigString(const QByteArray &text)
{
    // Parsing must stay ahead of the first control write, so that an exception from it leaves the
    // window untouched.
    const configstring::BoardSettings s =
        configstring::parse(std::string_view(text.constData(), size_t(text.size())));
    TfrmPrincipal &w = *frmPrincipal;
    w.edtIndicativo->setText(fromUtf8(s.callSign));
    w.UpDown1->setPosition(s.beaconInterval);
    // An index the list does not have leaves the earlier choice standing, so the window can then
    // differ from the text.
    setListIndex(w.beep, s.beep);
    setListIndex(w.cmbCOSRX, s.cosRx);
    setListIndex(w.cmbCOSLINK, s.cosLink);
    w.UpDown2->setPosition(s.maxTx);
    w.edtTolerancia->setText(fromUtf8(s.tolerance));
    w.UpDown4->setPosition(s.cooler);
    w.senha->setText(fromUtf8(s.password));
    w.beepnolink->setChecked(s.beepOnLink);
    w.beepRotativo->setChecked(s.rotatingBeep);
    w.desabilitado->setChecked(s.repeaterDisabled);
    w.chkBeacon->setChecked(s.beaconOn);
}

configstring::Refusal CheckPasswordLength()
{
    return configstring::checkPassword(utf8(frmPrincipal->senha->text()));
}

OutgoingConfig BuildCheckedConfigString()
{
    OutgoingConfig config;
    config.text = BuildConfigString();
    // The view borrows the bytes of config.text, so the text is stored first. It stays filled
    // whatever the verdict; callers must look at refusal before using it.
    config.refusal = configstring::checkOutgoing(
        std::string_view(config.text.constData(), size_t(config.text.size())));
    return config;
}
