// A settings file named at start (tarvek-programmer FILE.bk, as the desktop opens one) loads
// as "Carregar de Arquivo" loads a chosen file, with the same boxes.

#include "ui/main_window/config_controls.h"
#include "support/modal.h"
#include "support/window.h"
#include "ui/application.h"

#include <QFile>
#include "support/settings_fixtures.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Reduces the boxes to their texts, in the order they appeared, so a row can list them as plain
// strings.
QStringList texts(const QList<SeenBox> &boxes)
{
    QStringList out;
    for (const SeenBox &b : boxes)
        out << b.text;
    return out;
}

}  // namespace

class StartFileTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(showFreshWindows());
        // Puts known settings on show, so "nothing was loaded" can be checked as startUpShown.
        ApplyConfigString(startUp);
    }
    void cleanup() { DestroyWindows(); }

    void load_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("shown");
        const QString tail = "\n\nPress OK to ignore and risk data corruption.\n"
                             "Press Abort to kill the program.";
        QTest::newRow("a settings file")
            << "file" << QStringList{"Arquivo carregado com sucesso!"} << changedShown;
        // The test writes only the first 10 bytes of the settings for this row; loading must then
        // show the error and leave the settings as they were.
        QTest::newRow("a broken file")
            << "broken" << QStringList{R"("" is an invalid integer.)" + tail} << startUpShown;
        // This and the next two rows expect silence: no box appears and the settings stay.
        QTest::newRow("no such file") << "missing" << QStringList() << startUpShown;
        QTest::newRow("a folder") << "folder" << QStringList() << startUpShown;
        QTest::newRow("no file named") << "none" << QStringList() << startUpShown;
    }
    void load()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        QString name = dir.filePath("site.bk");
        if (kind == "file" || kind == "broken") {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kind == "file" ? changed : changed.left(10));
        } else if (kind == "folder") {
            name = dir.path();
        }
        QStringList arguments{"tarvek-programmer"};
        // Without this the list holds the program name alone, as when started with no file.
        if (kind != "none")
            arguments << name;

        ModalAnswerer answers;
        // Queued before loading, because a modal box would block LoadStartFile() until somebody
        // answers it.
        for (int i = 0; i < boxes.size(); ++i)
            answers.pressOnNextBox();
        LoadStartFile(arguments);
        // Every queued press was used, so no expected box failed to appear.
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(texts(answers.boxes), boxes);
        QCOMPARE(shownSettings(), shown);
    }
};

QTEST_MAIN(StartFileTest)
#include "start_file_test.moc"
