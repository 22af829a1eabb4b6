// The main window as it is drawn, pixel by pixel, against pictures of it kept in
// tests/screens/. A change of how fonts and colours are set must leave every pixel where it was.
//
// To take the pictures again after a change of the look that is meant:
//   TARVEK_WRITE_SCREENS=1 QT_QPA_PLATFORM=offscreen build/tests/window_look_test

#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/console_view.h"
#include "ui/main_window/main_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QTest>

namespace {

QString picturePath(const QString &name)
{
    return QStringLiteral(TARVEK_SCREENS "/%1.png").arg(name);
}

// The widget as the screen would show it, one device pixel a pixel.
QImage pictureOf(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far two pictures are apart: the pixels that differ, and the largest difference of one
// colour channel among them.
struct Difference {
    int pixels = 0;
    int largest = 0;
};
Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] == rb[x])
                continue;
            ++d.pixels;
            d.largest =
                std::max({d.largest, qAbs(qRed(ra[x]) - qRed(rb[x])),
                          qAbs(qGreen(ra[x]) - qGreen(rb[x])), qAbs(qBlue(ra[x]) - qBlue(rb[x]))});
        }
    }
    return d;
}

}  // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

    // Compares the picture with the one kept under that name; a differing picture is left in
    // the temporary folder to look at.
    void matchesPicture(const QImage &shown, const QString &name)
    {
        if (qEnvironmentVariableIsSet("TARVEK_WRITE_SCREENS")) {
            QVERIFY(shown.save(picturePath(name)));
            QSKIP("picture written");
        }
        QImage kept(picturePath(name));
        QVERIFY2(!kept.isNull(), qPrintable(picturePath(name)));
        kept = kept.convertToFormat(QImage::Format_RGB32);
        const QString left = QDir::temp().filePath(QStringLiteral("tarvek-%1.png").arg(name));
        if (shown.size() != kept.size()) {
            shown.save(left);
            QFAIL(qPrintable(QStringLiteral("%1: %2x%3 instead of %4x%5, see %6")
                                 .arg(name)
                                 .arg(shown.width())
                                 .arg(shown.height())
                                 .arg(kept.width())
                                 .arg(kept.height())
                                 .arg(left)));
        }
        const Difference d = compare(shown, kept);
        if (d.pixels != 0)
            shown.save(left);
        QVERIFY2(d.pixels == 0,
                 qPrintable(QStringLiteral("%1: %2 pixels differ, by up to %3, see %4")
                                .arg(name)
                                .arg(d.pixels)
                                .arg(d.largest)
                                .arg(left)));
    }

private slots:
    void initTestCase()
    {
        // The pictures were taken with the faces the window asks for; without them they
        // cannot match, and nothing would be learnt.
        if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
            QSKIP("Liberation Sans is not installed (scripts/deps installs it)");
    }
    void init() { QVERIFY(showFreshWindows()); }
    void cleanup() { DestroyWindows(); }

    void atStart() { matchesPicture(pictureOf(frmPrincipal), QStringLiteral("main_window")); }

    // Every colour of the window at once: the reading indicator over the console's heading,
    // the send button enabled, the console holding text with part of it selected.
    void whileLinked()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.Label12->setVisible(true);
        w.Button3->setEnabled(true);
        w.Memo1->appendText(QStringLiteral("VELMORA 1 RX TX LINK\nVersão 1.0\n"
                                           "N0CALL    10 1 0 0 3 0500 030 0001\n"));
        w.Memo1->selectAll();
        matchesPicture(pictureOf(&w), QStringLiteral("main_window_linked"));
    }

    // More text than the console shows: its scroll bar, at the end.
    void consoleFull()
    {
        ConsoleView *console = frmPrincipal->Memo1;
        QString text;
        for (int line = 1; line <= 60; ++line)
            text += QStringLiteral("linha %1 do console\n").arg(line);
        console->appendText(text);          // one arrival: drawn at once, not at a frame's end
        QCoreApplication::processEvents();  // the scroll bar appears
        matchesPicture(pictureOf(console), QStringLiteral("console_full"));
    }

    // The courtesy beep's list opened: a plain list of 8 rows that scrolls to the others.
    void beepListOpen()
    {
        QComboBox *list = frmPrincipal->beep;
        list->showPopup();
        QWidget *popup = list->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        matchesPicture(pictureOf(popup), QStringLiteral("beep_list"));
        list->hidePopup();
    }
};

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
