#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A pair of arrow buttons holding a whole number, bound to an edit that shows it.
// Setting the position stores it as given (also outside the range) and writes it into the
// edit; reading it first takes the number back from the edit's text, brought into range.
class UpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
public:
    explicit UpDown(QWidget *parent = nullptr);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setMinimum(int value) { m_minimum = value; }
    void setMaximum(int value) { m_maximum = value; }

    int position();
    void setPosition(int value);

    // The edit this control serves: it then sits at the edit's right and follows it.
    void setBuddy(QLineEdit *edit);
    QLineEdit *buddy() const { return m_buddy; }

    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

    void stepBy(int steps);
    // A step the user asked for (a key, an arrow, the wheel, an assistive tool): at a limit the
    // bell rings and refused() tells it.
    void stepAsked(int steps);
    // Page Up and Page Down on the edit step this many at once.
    static constexpr int kPageSteps = 10;

signals:
    void refused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void writeToBuddy();
    void followBuddy();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
    int m_wheelDelta = 0;
    QPointer<QLineEdit> m_buddy;
    // The same edit as a plain QObject, for telling its events apart without a downcast.
    const QObject *m_buddyObject = nullptr;
    QToolButton *m_up;
    QToolButton *m_down;
};
