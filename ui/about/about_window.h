#pragma once

#include "ui_about_window.h"

#include <QDialog>

// The about box: a fixed layout of two labels, no code of its own.
class TfrmSobre : public QDialog, public Ui::TfrmSobre {
    Q_OBJECT
public:
    explicit TfrmSobre(QWidget *parent = nullptr);
    ~TfrmSobre() override;

protected:
    void showEvent(QShowEvent *event) override;
};

extern TfrmSobre *frmSobre;
