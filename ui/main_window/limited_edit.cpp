/*
 * Printable keys, input method commits, pastes by shortcut or menu, and drops go through accepts()
 * before the text reaches QLineEdit. A piece that breaks a limit is refused whole, not trimmed.
 */
#include "ui/main_window/limited_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

LimitedEdit::LimitedEdit(QWidget *parent) : QLineEdit(parent) {}

bool LimitedEdit::accepts(const QString &typed) const
{
    // Input method events that only update the composition commit nothing and must pass.
    if (typed.isEmpty())
        return true;
    if (m_digitsOnly) {
        for (const QChar c : typed) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    if (m_maxLength > 0) {
        // The selection will be replaced, so it frees room: with a limit of 5 and two of five
        // characters selected, kept is 3 and two more fit.
        const qsizetype kept = text().size() - selectedText().size();
        if (kept + typed.size() > m_maxLength)
            return false;
    }
    return true;
}

void LimitedEdit::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Paste) {
        if (!isReadOnly())
            pasteWithinLimits();
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Backspace carries a control character, so it passes even when the field is full.
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (printable && !accepts(typed)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LimitedEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!accepts(event->commitString())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void LimitedEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard paste would bypass the limits.
    if (QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
        // Without this, QLineEdit's own paste would run as well as the checked one.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, &LimitedEdit::pasteWithinLimits);
    }
    menu->popup(event->globalPos());
}

void LimitedEdit::dropEvent(QDropEvent *event)
{
    if (event->mimeData() && !accepts(event->mimeData()->text())) {
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
}

void LimitedEdit::pasteWithinLimits()
{
    const QString clip = QGuiApplication::clipboard()->text();
    if (accepts(clip))
        insert(clip);
}
