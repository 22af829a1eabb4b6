// Shows the main window as the program does and names each caption that its place cuts: a
// label, button or box title wider than the control, or a control reaching outside its box.
// Exit status 1 when any is cut. Run where the tool is installed (scripts/check-clean-install),
// it shows whether the faces the fixed layout is measured in came with the package.

#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextStream>

namespace {

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The width a caption needs, as the control's own size hint says; 0 for anything else.
int neededWidth(const QWidget *widget, QString *caption)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
            return 0;
        *caption = label->text();
        return label->sizeHint().width();
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        if (button->text().isEmpty())
            return 0;
        *caption = button->text();
        // A push button's hint has a minimum width of its own: measure the text in the room
        // the style leaves for it instead.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const int margins = button->width() - room.width();
        return margins + button->fontMetrics().horizontalAdvance(button->text());
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return 0;
        *caption = button->text();
        return button->sizeHint().width();
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(widget)) {
        *caption = box->title();
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        return title.left() + box->fontMetrics().horizontalAdvance(box->title()) + 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    CreateWindows();
    frmPrincipal->show();
    QApplication::processEvents();

    QTextStream out(stdout);
    out << "Window face: " << QFontInfo(QApplication::font()).family() << '\n';
    int cut = 0;
    for (QWidget *widget : frmPrincipal->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        QString caption;
        const int needed = neededWidth(widget, &caption);
        if (needed > widget->width()) {
            out << "cut: " << nameOf(widget) << " \"" << caption << "\" needs " << needed
                << " px, has " << widget->width() << " px\n";
            ++cut;
        } else if (needed > 0 && widget->parentWidget()
                   && widget->x() + needed > widget->parentWidget()->width()) {
            out << "cut: " << nameOf(widget) << " \"" << caption << "\" reaches outside "
                << nameOf(widget->parentWidget()) << '\n';
            ++cut;
        }
    }
    out << (cut ? QStringLiteral("%1 caption(s) cut\n").arg(cut)
                : QStringLiteral("No caption cut\n"));
    out.flush();
    DestroyWindows();
    return cut ? 1 : 0;
}
