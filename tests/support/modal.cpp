#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>

SeenBox describe(QMessageBox *box)
{
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    for (QAbstractButton *button : box->buttons())
        seen.buttonTexts << button->text();
    return seen;
}

ModalAnswerer::ModalAnswerer()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

void ModalAnswerer::pressOnNextBox(QMessageBox::StandardButton button)
{
    handleNext([this, button](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            unexpected << QStringLiteral("not a message box: %1").arg(widget->objectName());
            if (auto *dialog = qobject_cast<QDialog *>(widget))
                dialog->reject();
            return;
        }
        boxes << describe(box);
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

void ModalAnswerer::handleNext(std::function<void(QWidget *)> answer)
{
    m_answers << std::move(answer);
}

bool ModalAnswerer::waitAllAnswered(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_answers.isEmpty(); }, timeoutMs);
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    m_answering.removeAll(nullptr);
    // While its answer runs, a window may get the modality back from a nested box it opened;
    // it is not waiting for the user then. Once the answer is over, a window still shown is.
    if (!modal || !modal->isVisible() || m_answering.contains(modal))
        return;
    if (m_answers.isEmpty()) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        unexpected << (box ? box->text() : modal->objectName());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // Answered from a fresh event, so that this poll stays free to see the nested windows
    // that an answer may open.
    const auto answer = m_answers.takeFirst();
    m_answering << modal;
    QTimer::singleShot(0, this, [this, answer, target = QPointer<QWidget>(modal)] {
        if (target)
            answer(target);
        m_answering.removeAll(target);
    });
}
