#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// A read-only text interface over the short text a control shows (a list's current item, a
// field's number). The AT-SPI bridge of Qt 6.4 carries a control's value to a screen reader
// and its braille display only through such an interface.
class ShownTextAccessible : public QAccessibleTextInterface {
public:
    virtual QString shownText() const = 0;
    virtual QWidget *textOwner() const = 0;

    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override;
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override;
};
