#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

// A message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList buttonTexts;  // as shown, in the box's order
};

// Answers the modal windows that the code under test opens, in order: each queued answer
// handles the next modal window to appear. An answer runs from an event of its own, so the
// boxes it opens are answered by the next answers while it waits; a window still shown once
// its answer has returned waits for the user again and takes the next answer. A modal window
// with no answer queued is recorded and closed, so a test never hangs on an unexpected box.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    ModalAnswerer();

    // Presses a button of the next message box and records what it showed.
    void pressOnNextBox(QMessageBox::StandardButton button = QMessageBox::Ok);
    // Hands the next modal window (a dialog, a chooser) to the test.
    void handleNext(std::function<void(QWidget *)> answer);

    int pending() const { return int(m_answers.size()); }
    // Waits until every queued answer has been used.
    bool waitAllAnswered(int timeoutMs = 10000);

    QList<SeenBox> boxes;    // message boxes answered, in order
    QStringList unexpected;  // modal windows nobody expected (their texts)

private:
    void poll();

    QTimer m_timer;
    QList<std::function<void(QWidget *)>> m_answers;
    QList<QPointer<QWidget>> m_answering;  // windows whose answer has not finished yet
};

SeenBox describe(QMessageBox *box);
