/*
 * Keeps four lists of addresses in the user's settings: those used, newest first, and for each of
 * the three choices those that have it. The constructor fills the combo box from the first list
 * and ties the check boxes to its text, and accept() lets through only a network address that
 * parses. Accepting stores nothing: rememberAddress is a separate call, which rewrites all four
 * lists so that no choice outlives its address.
 */
#include "ui/network_port/network_port_dialog.h"

#include "serial/port_address.h"
#include "ui/message_boxes.h"
#include "ui/user_store.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

namespace {

const QString kKey = QStringLiteral("rede/enderecos");
// The remembered addresses that have each choice.
const QString kQuietKey = QStringLiteral("rede/sem_acordar");
const QString kDtrLowKey = QStringLiteral("rede/dtr_desligado");
const QString kRtsLowKey = QStringLiteral("rede/rts_desligado");

}  // namespace

NetworkPortDialog::NetworkPortDialog(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    // Every way into the edit (typing, paste, drop, input method) stops at this length.
    enderecos->lineEdit()->setMaxLength(kMaxAddressLength);
    enderecos->lineEdit()->setPlaceholderText(QStringLiteral("rfc2217://127.0.0.1:2217"));
    Label2->setText(networkAddressForms());
    enderecos->addItems(usedAddresses());
    const auto showChoices = [this] {
        const Choices kept = choicesFor(address());
        naoAcordar->setChecked(kept.leaveBoardAlone);
        dtrDesligado->setChecked(kept.dtrLow);
        rtsDesligado->setChecked(kept.rtsLow);
    };
    // Called once by hand: the signal is connected after the items are added, so the first item's
    // selection did not trigger it.
    showChoices();
    // Each change of the text sets the three boxes again from what is remembered for the new text,
    // so ticks made by hand last only until the address is edited.
    connect(enderecos, &QComboBox::currentTextChanged, this, showChoices);
    botoes->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(botoes, &QDialogButtonBox::accepted, this, &NetworkPortDialog::accept);
    connect(botoes, &QDialogButtonBox::rejected, this, &NetworkPortDialog::reject);
}

QString NetworkPortDialog::address() const
{
    return enderecos->currentText().trimmed();
}

NetworkPortDialog::Choices NetworkPortDialog::choices() const
{
    return {naoAcordar->isChecked(), dtrDesligado->isChecked(), rtsDesligado->isChecked()};
}

NetworkPortDialog::Choices NetworkPortDialog::choicesFor(const QString &address)
{
    if (address.isEmpty())
        return {};
    const QSettings settings = UserSettings();
    const auto has = [&](const QString &key) {
        return settings.value(key).toStringList().contains(address);
    };
    return {has(kQuietKey), has(kDtrLowKey), has(kRtsLowKey)};
}

void NetworkPortDialog::accept()
{
    const QString text = address();
    const PortAddress parsed = parsePortAddress(text);
    // The parser's own refusal comes first. A text that parses but is no network address gets the
    // message below, quoting at most its first 80 characters.
    QString refusal = parsed.refusal;
    if (refusal.isEmpty() && !parsed.isNetwork())
        refusal = QStringLiteral("\"%1\" não é um endereço de rede: use %2 (uma porta serial "
                                 "deste computador se conecta por \"1. Conectar\").")
                      .arg(text.left(80), networkAddressForms());
    if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        return;
    }
    QDialog::accept();
}

QStringList NetworkPortDialog::usedAddresses()
{
    QStringList used;
    // What the file holds is checked like anything typed: an address that no longer reads
    // whole is not offered.
    for (const QString &address : UserSettings().value(kKey).toStringList()) {
        // A duplicate is dropped in favour of its earlier, newer entry, and reading takes no more
        // than kRemembered addresses.
        const PortAddress parsed = parsePortAddress(address);
        if (parsed.ok() && parsed.isNetwork() && address.size() <= kMaxAddressLength
            && !used.contains(address) && used.size() < kRemembered)
            used << address;
    }
    return used;
}

void NetworkPortDialog::rememberAddress(const QString &address, const Choices &choices)
{
    // With ten addresses stored, an eleventh goes in front and the oldest drops out; one already
    // stored just moves to the front.
    QStringList used = usedAddresses();
    used.removeAll(address);
    used.prepend(address);
    while (used.size() > kRemembered)
        used.removeLast();
    QSettings settings = UserSettings();
    settings.setValue(kKey, used);
    // Only remembered addresses keep their choices, and only the choices made.
    const auto keep = [&](const QString &key, bool chosen) {
        // The address itself is left out while copying and added back only if chosen, so a choice
        // taken off this time is forgotten.
        QStringList with;
        for (const QString &kept : settings.value(key).toStringList()) {
            if (used.contains(kept) && kept != address && !with.contains(kept))
                with << kept;
        }
        if (chosen)
            with << address;
        if (with.isEmpty())
            settings.remove(key);
        else
            settings.setValue(key, with);
    };
    keep(kQuietKey, choices.leaveBoardAlone);
    keep(kDtrLowKey, choices.dtrLow);
    keep(kRtsLowKey, choices.rtsLow);
}
