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
    if (m_current && (!m_current->isVisible() || m_current != modal))
        m_current = nullptr;
    if (!modal || modal == m_current || !modal->isVisible())
        return;
    m_current = modal;
    if (m_answers.isEmpty()) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        unexpected << (box ? box->text() : modal->objectName());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // Answered from a fresh event: an answer may open further modal windows of its own,
    // which this poll must still be free to see.
    const auto answer = m_answers.takeFirst();
    QTimer::singleShot(0, this, [this, answer, target = QPointer<QWidget>(modal)] {
        if (!target)
            return;
        answer(target);
        // A window closed by its answer may be shown again before the next poll.
        if (m_current == target && !target->isVisible())
            m_current = nullptr;
    });
}
