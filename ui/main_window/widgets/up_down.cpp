#include "ui/main_window/widgets/up_down.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Blanks around the number and thousands separators are ignored.
bool parseShownNumber(QString text, int *value)
{
    text = text.trimmed();
    text.remove(QLocale().groupSeparator());
    text.remove(QLocale::c().groupSeparator());
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (ok)
        *value = number;
    return ok;
}

QToolButton *makeArrow(QWidget *parent, Qt::ArrowType arrow, const char *name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(80);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

UpDown::UpDown(QWidget *parent)
    : QWidget(parent),
      m_up(makeArrow(this, Qt::UpArrow, "up")),
      m_down(makeArrow(this, Qt::DownArrow, "down"))
{
    setFocusPolicy(Qt::NoFocus);
    connect(m_up, &QToolButton::clicked, this, [this] { stepAsked(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepAsked(-1); });
}

int UpDown::position()
{
    int shown = 0;
    if (m_buddy && parseShownNumber(m_buddy->text(), &shown)) {
        shown = qBound(m_minimum, shown, m_maximum);
        if (shown != m_position) {
            m_position = shown;
            writeToBuddy();
        }
    }
    return m_position;
}

void UpDown::setPosition(int value)
{
    m_position = value;
    writeToBuddy();
    if (m_buddy && QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(m_buddy, value);
        QAccessible::updateAccessibility(&changed);
    }
}

void UpDown::stepBy(int steps)
{
    const int current = position();
    const int next = qBound(m_minimum, current + steps, m_maximum);
    if (next != current)
        setPosition(next);
}

void UpDown::stepAsked(int steps)
{
    const int current = position();
    stepBy(steps);
    // At a limit the step is refused as a typed key is: with the bell, so that it does not
    // sound taken (a screen reader says nothing when the value stays).
    if (position() == current) {
        QApplication::beep();
        emit refused();
    }
}

void UpDown::setBuddy(QLineEdit *edit)
{
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = edit;
    m_buddyObject = edit;
    if (!edit)
        return;
    edit->installEventFilter(this);
    writeToBuddy();
    followBuddy();
    // A screen reader names the arrows after the setting they change.
    const QString setting =
        edit->accessibleName().isEmpty() ? QString() : QLatin1Char(' ') + edit->accessibleName();
    m_up->setAccessibleName(QStringLiteral("Aumentar") + setting);
    m_down->setAccessibleName(QStringLiteral("Diminuir") + setting);
}

void UpDown::writeToBuddy()
{
    if (m_buddy)
        m_buddy->setText(QString::number(m_position));
}

void UpDown::followBuddy()
{
    const QRect edit = m_buddy->geometry();
    setGeometry(edit.right() + 1, edit.top(), width(), edit.height());
    setEnabled(!m_buddy->testAttribute(Qt::WA_Disabled));
    setHidden(m_buddy->isHidden());
}

void UpDown::resizeEvent(QResizeEvent *)
{
    const int upperHalf = height() / 2;
    m_up->setGeometry(0, 0, width(), upperHalf);
    m_down->setGeometry(0, upperHalf, width(), height() - upperHalf);
}

bool UpDown::eventFilter(QObject *watched, QEvent *event)
{
    // QWidget's destructor still sends events, when the edit is no longer a QLineEdit:
    // qobject_cast sees that, and there is nothing left to follow then.
    if (watched != m_buddyObject || !qobject_cast<QLineEdit *>(watched))
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        followBuddy();
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool plain =
            !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        if (!plain)
            break;
        // As a spin button: Page Up and Page Down step by ten, Home and End go to the ends.
        switch (key->key()) {
        case Qt::Key_Up:
            stepAsked(1);
            return true;
        case Qt::Key_Down:
            stepAsked(-1);
            return true;
        case Qt::Key_PageUp:
            stepAsked(kPageSteps);
            return true;
        case Qt::Key_PageDown:
            stepAsked(-kPageSteps);
            return true;
        case Qt::Key_Home:
            stepAsked(m_minimum - position());
            return true;
        case Qt::Key_End:
            stepAsked(m_maximum - position());
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::Wheel: {
        // Fine-grained wheels send fractions of a notch; one step per whole notch.
        m_wheelDelta += static_cast<QWheelEvent *>(event)->angleDelta().y();
        const int notches = m_wheelDelta / QWheelEvent::DefaultDeltasPerStep;
        m_wheelDelta -= notches * QWheelEvent::DefaultDeltasPerStep;
        if (notches != 0)
            stepAsked(notches);
        return true;
    }
    default:
        break;
    }
    return false;
}
