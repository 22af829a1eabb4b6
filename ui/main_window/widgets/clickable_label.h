#pragma once

#include <QLabel>

// A label (text or picture) that acts on a left click. Where it takes the focus (a web link),
// Enter and Space act as the click, and a screen reader meets it as a link it can press.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget *parent = nullptr) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// Makes Qt's accessibility layer give focusable clickable labels their link form.
void InstallClickableLabelAccessibility();
