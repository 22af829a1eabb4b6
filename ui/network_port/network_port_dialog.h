#pragma once

#include "ui_network_port_dialog.h"

#include <QDialog>
#include <QStringList>

// Asks for a network port's address ("Conectar pela Rede..."), offering the ones used before.
// It hands back an address that reads whole (serial/port_address.h); a malformed one is refused
// with its message and the dialog stays. It never touches the port.
class NetworkPortDialog : public QDialog, public Ui::NetworkPortDialog {
    Q_OBJECT
public:
    explicit NetworkPortDialog(QWidget *parent = nullptr);

    // What the operator chose for an address, remembered with it: the board left alone when
    // silent (board::Wake), and DTR or RTS left low.
    struct Choices {
        bool leaveBoardAlone = false;
        bool dtrLow = false;
        bool rtsLow = false;
    };

    QString address() const;
    Choices choices() const;
    void accept() override;

    // The addresses used before, the last first: kept in the user's settings once a network
    // port has been used, and nothing else is.
    static QStringList usedAddresses();
    static void rememberAddress(const QString &address, const Choices &choices);
    static void rememberAddress(const QString &address) { rememberAddress(address, Choices()); }
    static Choices choicesFor(const QString &address);
    static constexpr int kRemembered = 10;
    static constexpr int kMaxAddressLength = 300;
};
