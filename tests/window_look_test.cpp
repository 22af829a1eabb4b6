// The main window as it is drawn, pixel by pixel, against pictures of it kept in
// tests/screens/. A change of how fonts and colours are set must leave every pixel where it was.
//
// To take the pictures again after a change of the look that is meant:
//   TARVEK_WRITE_SCREENS=1 QT_QPA_PLATFORM=offscreen build/tests/window_look_test

#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/console/console_view.h"
#include "ui/main_window/main_window.h"
#include "ui/about/about_window.h"
#include "ui/port_chooser/port_chooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QScopeGuard>
#include <QTest>
#include <cmath>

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
// colour channel among them; apart, those inside the group boxes' captions.
struct Difference {
    int pixels = 0;
    int largest = 0;
    int captionPixels = 0;
    int captionLargest = 0;
};
Difference compare(const QImage &a, const QImage &b, const QRegion &captions)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] == rb[x])
                continue;
            const int by =
                std::max({qAbs(qRed(ra[x]) - qRed(rb[x])), qAbs(qGreen(ra[x]) - qGreen(rb[x])),
                          qAbs(qBlue(ra[x]) - qBlue(rb[x]))});
            if (captions.contains(QPoint(x, y))) {
                ++d.captionPixels;
                d.captionLargest = std::max(d.captionLargest, by);
            } else {
                ++d.pixels;
                d.largest = std::max(d.largest, by);
            }
        }
    }
    return d;
}

// The group boxes' captions (the band above each box's inside), in the picture of the window.
// Qt draws them a fraction of a pixel from where a style sheet had them, so their glyphs'
// edges shade a little differently; every other pixel must be the same.
QRegion captionsOf(QWidget *window)
{
    QRegion captions;
    for (QGroupBox *box : window->findChildren<QGroupBox *>()) {
        const QRect band(0, 0, box->width(), box->contentsRect().top());
        captions += band.translated(box->mapTo(window, QPoint(0, 0)));
    }
    return captions;
}
// How far a caption's glyph edges may shade apart, of 255 a channel: the least that holds.
constexpr int kCaptionShading = 60;

// The contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

    // Compares the picture with the one kept under that name; a differing picture is left in
    // the temporary folder to look at.
    void matchesPicture(const QImage &shown, const QString &name, const QRegion &captions = {})
    {
        if (qEnvironmentVariableIsSet("TARVEK_WRITE_SCREENS")) {
            QVERIFY(shown.save(picturePath(name)));
            QFile taken(picturePath(QStringLiteral("taken_with")).replace(".png", ".txt"));
            QVERIFY(taken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            taken.write(drawnWith());
            QSKIP("picture written");
        }
        // Another Qt (another release's packages) rasterises text its own way: the pictures
        // only say something where they were taken.
        QFile taken(picturePath(QStringLiteral("taken_with")).replace(".png", ".txt"));
        if (!taken.open(QIODevice::ReadOnly) || taken.readAll() != drawnWith())
            QSKIP(qPrintable(QStringLiteral("the pictures were drawn elsewhere (tests/screens/"
                                            "taken_with.txt); here: %1")
                                 .arg(QString::fromLatin1(drawnWith()).trimmed())));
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
        const Difference d = compare(shown, kept, captions);
        if (d.pixels != 0 || d.captionLargest > kCaptionShading)
            shown.save(left);
        QVERIFY2(d.pixels == 0,
                 qPrintable(QStringLiteral("%1: %2 pixels differ, by up to %3, see %4")
                                .arg(name)
                                .arg(d.pixels)
                                .arg(d.largest)
                                .arg(left)));
        QVERIFY2(
            d.captionLargest <= kCaptionShading,
            qPrintable(QStringLiteral("%1: %2 pixels of the captions differ, by up to %3, see %4")
                           .arg(name)
                           .arg(d.captionPixels)
                           .arg(d.captionLargest)
                           .arg(left)));
        if (d.captionPixels)
            qInfo("%s: %d pixels of the captions shade apart, by up to %d", qPrintable(name),
                  d.captionPixels, d.captionLargest);
    }

    // What the pictures depend on besides the window: Qt and the faces it draws with.
    static QByteArray drawnWith()
    {
        const QFontInfo face(QApplication::font());
        return QStringLiteral("Qt %1, %2 %3 px\n")
            .arg(QString::fromLatin1(qVersion()), face.family())
            .arg(face.pixelSize())
            .toUtf8();
    }

private slots:
    void init() { QVERIFY(showFreshWindows()); }
    void cleanup() { DestroyWindows(); }

    void atStart()
    {
        matchesPicture(pictureOf(frmPrincipal), QStringLiteral("main_window"),
                       captionsOf(frmPrincipal));
    }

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
        matchesPicture(pictureOf(&w), QStringLiteral("main_window_linked"), captionsOf(&w));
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

    // The two windows made at start beside the main window, as they are shown.
    void secondaryWindows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("about box") << "about_box";
        QTest::newRow("port chooser") << "port_chooser";
    }
    void secondaryWindows()
    {
        QFETCH(QString, name);
        QDialog *window = nullptr;
        if (name == QLatin1String("about_box")) {
            window = frmSobre;
            // The build's version changes with each release; the box is judged without it
            // (main_window_test checks where it stands).
            frmSobre->Label3->clear();
        } else {
            Form1->portas->addItems(
                {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0")});
            Form1->portas->setCurrentIndex(-1);
            window = Form1;
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        matchesPicture(pictureOf(window), name);
        window->hide();
    }

    // A desktop with a dark palette: the window takes it, and what it shows stays readable; the
    // colours the layout fixes (the console, the web link, "Lendo dados ...") stay as they are.
    void darkPalette()
    {
        DestroyWindows();
        const QPalette light = QApplication::palette();
        const auto restore = qScopeGuard([&] { QApplication::setPalette(light); });
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
        dark.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
        dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
        dark.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
        dark.setColor(QPalette::ButtonText, QColor(0xE6, 0xE6, 0xE6));
        dark.setColor(QPalette::Highlight, QColor(0x3D, 0x7A, 0xD6));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
        QApplication::setPalette(dark);
        QVERIFY(showFreshWindows());
        TfrmPrincipal &w = *frmPrincipal;
        const QImage shown = pictureOf(&w);
        if (qEnvironmentVariableIsSet("TARVEK_KEEP_SCREENS"))
            shown.save(QDir::temp().filePath(QStringLiteral("tarvek-dark.png")));

        // Every caption in the desktop's colours, the fixed ones aside.
        const QWidgetList fixed = {w.Label8, w.Label12, w.Memo1};
        for (QWidget *control : w.findChildren<QWidget *>()) {
            if (fixed.contains(control) || !control->isVisible())
                continue;
            const QPalette &p = control->palette();
            const auto readable = [&p](QPalette::ColorRole text, QPalette::ColorRole ground) {
                return contrast(p.color(QPalette::Active, text), p.color(QPalette::Active, ground))
                    >= 4.5;
            };
            QVERIFY2(readable(QPalette::WindowText, QPalette::Window)
                         && readable(QPalette::Text, QPalette::Base)
                         && readable(QPalette::ButtonText, QPalette::Button),
                     qPrintable(control->objectName()));
        }
        QCOMPARE(w.Label8->palette().color(QPalette::WindowText), QColor(0xFF, 0x21, 0x00));
        QCOMPARE(w.Label12->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
        QCOMPARE(w.Memo1->palette().color(QPalette::Base), QColor(0x00, 0x00, 0x00));
        QCOMPARE(w.Memo1->palette().color(QPalette::Text), QColor(0x00, 0xFF, 0x0E));

        // Both pictures stand out from the background as drawn: their ink is as far from it as
        // a picture needs to be seen (3:1), however much of them is transparent.
        const QColor background = dark.color(QPalette::Window);
        for (QLabel *picture : {w.Image1, w.Image2}) {
            const QImage drawn = pictureOf(picture);
            double best = 1;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x)
                    best = std::max(best, contrast(QColor(drawn.pixel(x, y)), background));
            }
            QVERIFY2(best >= 3, qPrintable(picture->objectName()));
        }
        // Back on a light desktop the floppy is black again, as the layout has it.
        QApplication::setPalette(light);
        QCoreApplication::processEvents();
        QImage floppy(QStringLiteral(":/pictures/floppy_disk.png"));
        QCOMPARE(w.Image2->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 floppy.convertToFormat(QImage::Format_ARGB32_Premultiplied));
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
