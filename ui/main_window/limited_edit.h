#pragma once

#include <QLineEdit>

// A line edit whose limits bind typing only: a maximum length and digits only refuse typed
// or pasted characters, while text set by the program stays exactly as it is set
// (QLineEdit::maxLength would cut it).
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

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void pasteWithinLimits();

    int m_maxLength = 0;  // 0: no limit
    bool m_digitsOnly = false;
};
