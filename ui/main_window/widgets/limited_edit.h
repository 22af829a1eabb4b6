#pragma once

#include <QLineEdit>
#include <QStringView>

// Whether the text is only the digits 0 to 9 (none other of Unicode's), or empty.
bool allDigits(QStringView text);

// A line edit whose limits bind what the user enters only: a maximum length and digits only
// refuse typed, pasted or dropped characters, while text set by the program stays exactly as
// it is set (QLineEdit::maxLength would cut it). A refused paste, selection or undo is withdrawn
// as soon as textEdited reports it, so a textChanged listener may still hear of the refused text
// after hearing of the restored one: read text() for what is shown. Each refusal rings the
// system bell, as other toolkits' entries do, so that a refused key does not sound accepted.
class LimitedEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int typingMaxLength READ typingMaxLength WRITE setTypingMaxLength)
    Q_PROPERTY(bool digitsOnly READ digitsOnly WRITE setDigitsOnly)
public:
    explicit LimitedEdit(QWidget *parent = nullptr);

    int typingMaxLength() const { return m_maxLength; }
    void setTypingMaxLength(int length) { m_maxLength = length; }
    bool digitsOnly() const { return m_digitsOnly; }
    void setDigitsOnly(bool on) { m_digitsOnly = on; }

    // Whether typing these characters over the current selection is allowed.
    bool accepts(const QString &typed) const;
    // Puts this text in place of the current one as a user's change would (an assistive tool's
    // editing): refused, with the bell, where typing it would be.
    bool offerText(const QString &after);

signals:
    // A key, paste, drop or edit was refused; the bell has rung.
    void refused();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool breaksLimits(const QString &before, const QString &after) const;
    void withdrawIfOverLimits();
    void refuse();

    int m_maxLength = 0;  // 0: no limit
    bool m_digitsOnly = false;
    QString m_lastText;  // the text before the change being reported
};
