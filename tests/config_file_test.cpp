// Settings files: saving and loading through the main window's real dialogs and boxes.

#include "serial/lazserial.h"
#include "settings/config_file_io.h"
#include "ui/main_window/config_controls.h"
#include "support/modal.h"
#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include "ui/main_window/config_file.h"
#include <QFileDialog>
#include <QSettings>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QProcess>

#include "support/settings_fixtures.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the main window's save and load actions as a user would, then compares the files on disk,
// the message boxes and the displayed settings with fixed expectations. A test first queues its
// answers in a ModalAnswerer, in the order the windows will appear, and only then triggers the
// action, because the action does not return until its modal windows are closed. Afterwards an
// empty pending count shows that the queued answers were used up, and an empty unexpected list
// that no other window came up. Two tests start this program again as a child process, since they
// change a process limit or the user's folders.
const QString failureTail = "\n\nPress OK to ignore and risk data corruption.\n"
                            "Press Abort to kill the program.";

// Looks the field up by the object name Qt gives it inside its own file dialog, so the result is
// null for a dialog without that widget. fileDialog uses this to tell the two kinds apart.
QLineEdit *nameEdit(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>("fileNameEdit");
}

// The modal window as Qt's own file dialog; anything else is closed, so that a failing test
// does not hang on it.
QFileDialog *fileDialog(QWidget *modal)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    // Being a QFileDialog is not enough: one without the name field could not be typed into, so it
    // falls through and is rejected below like any other dialog.
    if (dialog && nameEdit(dialog))
        return dialog;
    // Rejecting ends a dialog's own event loop with a cancelled result; a modal window that is not
    // a QDialog has no such result and is simply closed.
    if (auto *other = qobject_cast<QDialog *>(modal))
        other->reject();
    else
        modal->close();
    return nullptr;
}

// The next modal window must be the file dialog: records the name it offers, then types the
// name and presses Enter. A question that Enter raises is answered by the answerer's next turn,
// while this one still waits for it.
void typeName(ModalAnswerer &answers, const QString &name, QStringList *offered = nullptr)
{
    // The name is copied into the handler, which runs later, inside the triggered action. The
    // offered list is held by pointer, so it must outlive that action.
    answers.handleNext([name, offered](QWidget *modal) {
        // The class name is read before fileDialog gets a chance to close the window, so a failure
        // can still tell what appeared instead of the file dialog.
        const QString seen = modal->metaObject()->className();
        QFileDialog *dialog = fileDialog(modal);
        QVERIFY2(dialog, qPrintable(seen));
        QLineEdit *edit = nameEdit(dialog);
        // Folder and field text are joined into a full path, and this happens before the new name
        // overwrites the field.
        if (offered)
            *offered << dialog->directory().filePath(edit->text());
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

// Cancels the next file dialog, after browsing elsewhere and typing another name.
void cancelDialog(ModalAnswerer &answers, QStringList *offered = nullptr)
{
    answers.handleNext([offered](QWidget *modal) {
        QFileDialog *dialog = fileDialog(modal);
        QVERIFY(dialog);
        if (offered)
            *offered << dialog->directory().filePath(nameEdit(dialog)->text());
        // Both the folder and the name are changed before rejecting, so a program that remembered
        // them despite the cancel would offer the wrong path in the next dialog.
        dialog->setDirectory(QDir::rootPath());
        nameEdit(dialog)->setText("rascunho");
        dialog->reject();
    });
}

// Creates the file or truncates an existing one. By default a failed check here is recorded and
// leaves only this helper, not the test that called it.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The marker text keeps a missing or unreadable file apart from an empty one, so comparing against
// expected bytes fails with a clear value in the first case.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Keeps the order in which the boxes appeared, so one comparison checks their number, order and
// wording together.
QStringList texts(const QList<SeenBox> &boxes)
{
    QStringList out;
    for (const SeenBox &b : boxes)
        out << b.text;
    return out;
}

// Sets the widgets in the order of the fields in a settings file, with the values that the
// fixtures hold as changed (file bytes) and changedShown (what the window displays after loading
// them).
void showChangedSettings()
{
    TfrmPrincipal &w = *frmPrincipal;
    // Typed in lower case on purpose of coverage: the call sign is PY2ABC in the expected display
    // after a load.
    w.edtIndicativo->setText("py2abc");
    w.UpDown1->setPosition(25);
    w.beep->setCurrentIndex(7);
    w.cmbCOSRX->setCurrentIndex(2);
    w.cmbCOSLINK->setCurrentIndex(1);
    w.UpDown2->setPosition(9);
    // The tolerance takes four characters in the file, and a load displays it without leading
    // zeros, as 50.
    w.edtTolerancia->setText("0050");
    w.UpDown4->setPosition(120);
    w.senha->setText("1234");
    w.beepnolink->setChecked(true);
    w.beepRotativo->setChecked(true);
    w.desabilitado->setChecked(true);
    w.chkBeacon->setChecked(false);
}

}  // namespace

// Runs one test function of this program again in a child process, with the environment given;
// the child knows itself by TARVEK_CHILD. True when all its checks passed.
bool inChild()
{
    // Only the presence of the variable counts, not its value. A test that uses a child process
    // asks this first, because parent and child both enter the same function.
    return qEnvironmentVariableIsSet("TARVEK_CHILD");
}

// The function name must match a test slot of this program exactly, so renaming such a slot means
// changing the string passed here too. The environment is taken by value, so the mark added to it
// does not reach the caller's copy or this process.
bool runInChild(const char *function, QProcessEnvironment env)
{
    env.insert("TARVEK_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    // Waits up to two minutes. If the child is still running then, the destructor of QProcess
    // kills it on return.
    const bool ended = child.waitForFinished(120000);
    const bool passed =
        ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // The child's output, with both channels merged, holds its failed checks; without this the
    // parent would report only that the child failed.
    if (!passed)
        qWarning().noquote() << child.readAll();
    return passed;
}

// A drop of these local files on the window, as the desktop delivers it.
void dropOnTheWindow(const QList<QUrl> &urls, QWidget *where)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = where->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(where, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(where, &drop);
}

class ConfigFileTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> configHome;  // the user's store, a new one each test

private slots:
    void init()
    {
        configHome = std::make_unique<QTemporaryDir>();
        if (!inChild())  // a child runs with the store its parent gave it
            qputenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit());
        QVERIFY(showFreshWindows());
    }
    void cleanup() { DestroyWindows(); }

    // A file dropped on the window loads as "Carregar de Arquivo" loads it, with its checks and
    // messages; only a .bk is taken.
    void dropLoads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // null: a folder of that name
        QTest::addColumn<QStringList>("boxes");   // %1: the file's name
        QTest::addColumn<QStringList>("shown");
        const QStringList loaded = {"Arquivo carregado com sucesso!"};
        const QStringList refused = {
            QString::fromUtf8("Só um arquivo de configuração (.bk) pode ser carregado aqui:\n%1")};
        QTest::newRow(".bk") << "site.bk" << changed << loaded << changedShown;
        QTest::newRow(".BK") << "SITE.BK" << changed << loaded << changedShown;
        QTest::newRow(".txt") << "site.txt" << changed << refused << startUpShown;
        QTest::newRow("no extension") << "site" << changed << refused << startUpShown;
        QTest::newRow("a .bk that does not load")
            << "short.bk" << changed.left(10)
            << QStringList{QString::fromUtf8(R"("" is an invalid integer.)") + failureTail}
            << startUpShown;
        QTest::newRow("a folder named .bk")
            << "pasta.bk" << QByteArray() << QStringList() << startUpShown;
    }
    void dropLoads()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (content.isNull())
            QVERIFY(QDir().mkpath(path));
        else
            writeFile(path, content);
        ModalAnswerer answers;
        for (int i = 0; i < boxes.size(); ++i)
            answers.pressOnNextBox();
        dropOnTheWindow({QUrl::fromLocalFile(path)}, frmPrincipal->Memo1);
        QVERIFY(answers.waitAllAnswered());
        QCoreApplication::processEvents();  // runs the queued handling of the drop, box or not
        QCOMPARE(answers.unexpected, QStringList());
        QStringList expected;
        for (const QString &box : boxes)
            expected << (box.contains("%1") ? box.arg(path) : box);
        QCOMPARE(texts(answers.boxes), expected);
        QCOMPARE(shownSettings(), shown);
    }

    // Two files at once are not taken: which one would the user mean?
    void dropOfTwoFilesIsNotTaken()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.bk"), changed);
        writeFile(dir.filePath("b.bk"), changed);
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(dir.filePath("a.bk")), QUrl::fromLocalFile(dir.filePath("b.bk"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(frmPrincipal, &enter);
        QVERIFY(!enter.isAccepted());
    }

    // The five files used last, newest first, in "Arquivos Recentes"; one of them loads as a
    // chosen file does. A file gone since is not offered.
    void recentFiles()
    {
        QTemporaryDir dir;
        QStringList names;
        for (int i = 1; i <= 7; ++i) {
            names << dir.filePath(QStringLiteral("site%1.bk").arg(i));
            writeFile(names.last(), i == 7 ? changed : startUp);
        }
        ModalAnswerer answers;
        for (const QString &name : names) {
            answers.pressOnNextBox();
            LoadConfigFileNamed(name);
        }
        QVERIFY(answers.waitAllAnswered());
        QFile::remove(names[3]);
        emit frmPrincipal->MenuItem13->aboutToShow();
        QStringList items;
        for (const QAction *item : frmPrincipal->MenuItem13->actions())
            items << item->text();
        QCOMPARE(
            items,
            (QStringList{"&1 " + names[6], "&2 " + names[5], "&3 " + names[4], "&4 " + names[2]}));
        ApplyConfigString(startUp);
        answers.pressOnNextBox();
        frmPrincipal->MenuItem13->actions().first()->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.last().text, QString("Arquivo carregado com sucesso!"));
        QCOMPARE(shownSettings(), changedShown);
        QCOMPARE(answers.unexpected, QStringList());
    }

    void noRecentFilesYet()
    {
        emit frmPrincipal->MenuItem13->aboutToShow();
        const QList<QAction *> items = frmPrincipal->MenuItem13->actions();
        QCOMPARE(items.size(), 1);
        QVERIFY(!items.first()->isEnabled());
    }

    // A failure's cause stands as a sentence of its own after the failure, ended by one full
    // stop, whether or not the system's text ends with one already.
    void failureCauseIsOneSentence_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("text");
        QTest::newRow("without a full stop") << "Permissão negada"
                                             << "Unable to open file \"a.bk\".\nPermissão negada.";
        QTest::newRow("with one, as Windows' texts")
            << "Arquivo não encontrado."
            << "Unable to open file \"a.bk\".\nArquivo não encontrado.";
        QTest::newRow("none") << ""
                              << "Unable to open file \"a.bk\"";
    }
    void failureCauseIsOneSentence()
    {
        QFETCH(QString, cause);
        QFETCH(QString, text);
        const FileError failure("Unable to open file \"a.bk\"", cause.toStdString());
        QCOMPARE(QString::fromUtf8(failure.what()), text);
    }

    void saveAtStartUp_data()
    {
        // The extension .bk is added only to a name that has none: repetidora becomes
        // repetidora.bk, while repetidora.txt stays as typed.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("with extension") << "repetidora.bk"
                                        << "repetidora.bk";
        QTest::newRow("without extension") << "repetidora"
                                           << "repetidora.bk";
        QTest::newRow("other extension kept") << "repetidora.txt"
                                              << "repetidora.txt";
    }
    void saveAtStartUp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        ModalAnswerer answers;
        typeName(answers, dir.filePath(typed));
        // The second answer is for the box that reports success, which appears only after the file
        // dialog has closed, so it has to be queued after the typed name.
        answers.pressOnNextBox();
        frmPrincipal->MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(readFile(dir.filePath(saved)), startUp);
        // Listing hidden files as well shows that nothing but the expected file was made, neither
        // one under the name without extension nor a leftover temporary file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{saved});
        // The count is checked before boxes[0] is read; a failed comparison leaves the test here
        // instead of indexing an empty list.
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].title, QString("TARVEK Programmer - Repeater Controller"));
        QCOMPARE(answers.boxes[0].text, "Configuraçoes Salvas em Arquivo!\n" + dir.filePath(saved));
        QCOMPARE(answers.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // Every setting survives a file, through the picture buttons; each dialog then offers
    // the file last chosen in it.
    void saveThenLoad()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("ida.bk");
        showChangedSettings();
        ModalAnswerer answers;
        QStringList offered;
        typeName(answers, name, &offered);
        answers.pressOnNextBox();
        QTest::mouseClick(frmPrincipal->Image2, Qt::LeftButton);
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(readFile(name), changed);

        // Puts the start-up values back, so that the later match with changedShown can only come
        // from loading the file.
        ApplyConfigString(startUp);
        for (int i = 0; i < 2; ++i) {  // browsing and cancelling forgets nothing
            cancelDialog(answers, &offered);
            frmPrincipal->MenuItem5->trigger();
        }
        typeName(answers, name, &offered);
        answers.pressOnNextBox();
        // This is the first load dialog of the test. It still offers its own default name,
        // although a save has already chosen a file: the two dialogs remember separately.
        QTest::mouseClick(frmPrincipal->Image1, Qt::LeftButton);
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(shownSettings(), changedShown);
        for (int i = 0; i < 2; ++i) {
            cancelDialog(answers, &offered);
            frmPrincipal->MenuItem6->trigger();
        }

        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(texts(answers.boxes),
                 QStringList({"Configuraçoes Salvas em Arquivo!\n" + name,
                              "Arquivo carregado com sucesso!"}));
        // One entry for the save, two for the cancelled saves, one for the load and two for the
        // cancelled loads make six. So indexes 1 and 2 belong to the save dialog, 3 is the load
        // dialog's first offer, and 4 and 5 follow the load.
        QCOMPARE(offered.size(), 6);
        QCOMPARE(offered[1], name);
        QCOMPARE(offered[2], name);
        QCOMPARE(QFileInfo(offered[3]).fileName(), QString("Controladora de Repetidora"));
        QCOMPARE(offered[4], name);
        QCOMPARE(offered[5], name);
    }

    void load_data()
    {
        // The kind decides what load() puts on disk and how it answers the dialog; content matters
        // only for the kinds that write a regular file.
        QTest::addColumn<QString>("kind");  // what the typed name is
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("shown");
        const QStringList loaded = {"Arquivo carregado com sucesso!"};
        const QStringList none;
        const auto failure = [](const char *message) {
            return QStringList{QString::fromUtf8(message) + failureTail};
        };
        // The settings take 32 bytes, and what follows them is ignored, so a line end added by an
        // editor does no harm.
        QTest::newRow("CR LF after") << "file" << changed + "\r\n" << loaded << changedShown;
        QTest::newRow("LF after") << "file" << changed + "\n" << loaded << changedShown;
        QTest::newRow("text after")
            << "file" << changed + "more text\nand more" << loaded << changedShown;
        // The fields before the password take 10+2+1+1+1+2+4+3 = 24 bytes, so 26 bytes leave two
        // password digits, 12, and no switches. Missing switches load as off, and the short file
        // still counts as loaded.
        QTest::newRow("26 bytes") << "file" << changed.left(26) << loaded
                                  << QStringList({"PY2ABC", "25", "7", "2", "1", "9", "50", "120",
                                                  "12", "off", "off", "off", "off"});
        // Ten bytes are just the call sign. The interval that follows is empty and is no number,
        // so the load fails, and the expected display shows that even the call sign was not
        // applied.
        QTest::newRow("10 bytes") << "file" << changed.left(10)
                                  << failure(R"("" is an invalid integer.)") << startUpShown;
        // The mark shifts every field by three: the interval field holds call sign padding.
        QTest::newRow("UTF-8 BOM first")
            << "file"
            << "\xEF\xBB\xBF" + changed << failure(R"("  " is an invalid integer.)")
            << startUpShown;
        // Zeros in a field are shown, so that the message keeps its whole form.
        QTest::newRow("zeros") << "file" << QByteArray(64, '\0')
                               << failure("\"\u2400\u2400\" is an invalid integer.")
                               << startUpShown;
        QTest::newRow("empty file")
            << "file" << QByteArray() << failure(R"("" is an invalid integer.)") << startUpShown;
        // In this row and the two after it no box is expected: a name that leads to no regular
        // file ends the load silently and keeps the settings.
        QTest::newRow("missing file") << "missing" << QByteArray() << none << startUpShown;
        QTest::newRow("folder") << "folder" << QByteArray() << none << startUpShown;
        QTest::newRow("named pipe") << "pipe" << QByteArray() << none << startUpShown;
        QTest::newRow("cancelled") << "cancel" << changed << none << startUpShown;
        QTest::newRow("cancelled after a load")
            << "cancel after load" << changed << loaded << startUpShown;
    }
    void load()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        const QString name = dir.filePath("carga.bk");
        ModalAnswerer answers;
        // The cancelled kinds get a valid file too, so that only the cancel can explain why
        // nothing was loaded.
        if (kind == "file" || kind.startsWith("cancel"))
            writeFile(name, content);
        // After a successful load the dialog already offers this file. Going back to the start-up
        // values makes it visible if the cancelled dialog loaded it a second time.
        if (kind == "cancel after load") {
            typeName(answers, name);
            answers.pressOnNextBox();
            frmPrincipal->MenuItem6->trigger();
            QCOMPARE(shownSettings(), changedShown);
            ApplyConfigString(startUp);
        }
        if (kind.startsWith("cancel")) {
            cancelDialog(answers);
        } else if (kind == "folder") {
            // Qt's own dialog opens a typed folder; a platform dialog may hand it back.
            answers.handleNext([&dir](QWidget *modal) {
                QFileDialog *dialog = fileDialog(modal);
                QVERIFY(dialog);
                nameEdit(dialog)->setText(dir.path());
                // The call goes through QDialog because QFileDialog makes done protected. It
                // accepts the dialog directly, without the step in accept that would enter the
                // typed folder and leave the dialog open.
                static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
            });
        } else {
            if (kind == "pipe")  // opening it for reading would wait for a writer forever
                QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
            typeName(answers, name);
        }
        // In the row that cancels after a load, the one expected box was already answered during
        // the first load, so counting starts at 1 and nothing more is queued. A surplus answer
        // would stay pending and fail the check below.
        for (int i = kind == "cancel after load" ? 1 : 0; i < boxes.size(); ++i)
            answers.pressOnNextBox();

        frmPrincipal->MenuItem6->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(texts(answers.boxes), boxes);
        QCOMPARE(shownSettings(), shown);
    }

    // A big file loads as its first 32 bytes do.
    void largeFile()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("grande.bk");
        QByteArray big = changed;
        // Grows the array to 20 MiB. The added bytes have no defined value until the loop below
        // fills them.
        big.resize(20 * 1024 * 1024);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator rng(12345);
        for (qsizetype i = changed.size(); i < big.size(); ++i)
            big[i] = char(rng.bounded(256));
        writeFile(name, big);
        ModalAnswerer answers;
        typeName(answers, name);
        answers.pressOnNextBox();
        frmPrincipal->MenuItem6->trigger();
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(texts(answers.boxes), QStringList{"Arquivo carregado com sucesso!"});
        QCOMPARE(shownSettings(), changedShown);
    }

    // Settings the board would refuse are refused before a file is chosen.
    void saveRefused_data()
    {
        // Each row changes three fields and leaves the others at their start-up values, which
        // supply the remaining digits in the expected messages.
        QTest::addColumn<QString>("callSign");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tolerance");
        QTest::addColumn<QString>("message");
        const QString badString = "Erro na formulação da String de Configuração:\n";
        QTest::newRow("three-digit password") << "N0CALL"
                                              << "683"
                                              << "500"
                                              << "A senha DTMF deve ser de 4 números!";
        QTest::newRow("five-digit password") << "N0CALL"
                                             << "68312"
                                             << "500"
                                             << "A senha DTMF deve ser de 4 números!";
        // The call sign has ten characters but eleven bytes in UTF-8, since Ç takes two. With the
        // 22 bytes of the other fields that makes 33, one more than the settings may have.
        QTest::newRow("two-byte letter makes 33 bytes")
            << "PY2ÇABCDEF"
            << "6831"
            << "500" << badString + "PY2ÇABCDEF1001003050003068310001";
        // Texts the program may set that pass the typing limits yet would not load back.
        QTest::newRow("negative tolerance")
            << "N0CALL"
            << "6831"
            << "-12" << badString + "N0CALL    10010030-1203068310001";
        // The tolerance is filled with zeros to four characters: 5AB becomes 05AB, and -12 above
        // becomes 0-12. Both texts therefore have the right total length, and only a check of the
        // content can refuse them.
        QTest::newRow("letters in tolerance")
            << "N0CALL"
            << "6831"
            << "5AB" << badString + "N0CALL    100100305AB03068310001";
    }
    void saveRefused()
    {
        QFETCH(QString, callSign);
        QFETCH(QString, password);
        QFETCH(QString, tolerance);
        QFETCH(QString, message);
        frmPrincipal->edtIndicativo->setText(callSign);
        frmPrincipal->senha->setText(password);
        frmPrincipal->edtTolerancia->setText(tolerance);
        ModalAnswerer answers;
        answers.pressOnNextBox();  // a file dialog here would be recorded as unexpected
        frmPrincipal->MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        // The complete list is compared, so a refusal followed by a success box would fail as
        // well.
        QCOMPARE(texts(answers.boxes), QStringList{message});
    }

    // A save that cannot be completed leaves whatever was there.
    // The failure's own text comes first, then why, on a line of its own. A read-only file
    // cannot be written, so it is not replaced.
    void saveFails_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QString>("cause");
        // The typed path uses the regular file plain as if it were a folder. The test creates that
        // file for both rows and checks that it keeps its content.
        QTest::newRow("folder is a file")
            << "plain/config.bk" << false
            << QString::fromUtf8(
                   "a pasta não pôde ser aberta: uma parte do caminho não é uma pasta.");
        QTest::newRow("read-only file")
            << "read-only.bk" << true << QString::fromUtf8("o arquivo é somente leitura.");
    }
    void saveFails()
    {
        QFETCH(QString, target);
        QFETCH(bool, replacing);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QByteArray old = "old settings";
        writeFile(dir.filePath("plain"), old);
        const QString name = dir.filePath(target);
        if (replacing) {
            writeFile(name, old);
            // The write permission is removed only after the old content is in place; the other
            // way round, writeFile could not open the file.
            QVERIFY(QFile::setPermissions(
                name, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
        }
        ModalAnswerer answers;
        typeName(answers, name);
        // An existing target first raises the question about replacing it. Yes lets the save go
        // on, so that it reaches the failure under test.
        if (replacing)
            answers.pressOnNextBox(QMessageBox::Yes);
        answers.pressOnNextBox(QMessageBox::Ok);
        frmPrincipal->MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        // The failure is the last box in both rows: the only one for the blocked folder, the
        // second after the question for the read-only file.
        QCOMPARE(texts(answers.boxes).constLast(),
                 "Unable to create file \"" + name + "\".\n" + cause + failureTail);
        QCOMPARE(answers.boxes.size(), replacing ? 2 : 1);
        QCOMPARE(readFile(dir.filePath("plain")), old);
        if (replacing)
            QCOMPARE(readFile(name), old);
        // Expects plain alone, or plain and the read-only file. Hidden entries count too, so a
        // temporary file left by the failed save would raise the number.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), replacing ? 2 : 1);
    }

    void replacingAsks_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no") << QMessageBox::No << QByteArray("old settings");
        QTest::newRow("yes") << QMessageBox::Yes << startUp;
    }
    void replacingAsks()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString name = dir.filePath("velha.bk");
        writeFile(name, "old settings");
        ModalAnswerer answers;
        typeName(answers, name);
        answers.pressOnNextBox(answer);
        // No returns to the file dialog, which needs one more answer before the action can end.
        // Yes goes on to the save and its success box. This is why the box counts at the end are 1
        // and 2.
        if (answer == QMessageBox::No)
            cancelDialog(answers);  // back in the dialog, the user gives up
        else
            answers.pressOnNextBox();
        frmPrincipal->MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(readFile(name), after);
        QVERIFY(answers.boxes.size() >= 1);
        QVERIFY2(answers.boxes[0].text.contains(QString::fromUtf8("já existe")),
                 qPrintable(answers.boxes[0].text));
        QCOMPARE(answers.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answers.boxes.size(), answer == QMessageBox::Yes ? 2 : 1);
    }

    // A save that fails at the write itself (past a file-size limit, as on a full disk) is
    // reported, and the old file stays as it was, with no temporary file beside it.
    void saveFailingAtTheWriteKeepsTheOldFile()
    {
        // The limit set here holds for the whole process and its hard value cannot be raised again
        // without privileges, so this part runs in a child and leaves the other tests unaffected.
        if (inChild()) {
            const QString name = qEnvironmentVariable("TARVEK_TARGET");
            ::signal(SIGXFSZ, SIG_IGN);
            // A settings file of 32 bytes cannot fit into 16. With SIGXFSZ ignored, the write past
            // the limit returns an error that the program can report; by default the signal would
            // end the process.
            const rlimit limit{16, 16};
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            ModalAnswerer answers;
            typeName(answers, name);
            answers.pressOnNextBox(QMessageBox::Yes);  // replace it
            answers.pressOnNextBox(QMessageBox::Ok);
            frmPrincipal->MenuItem5->trigger();
            QCOMPARE(answers.pending(), 0);
            QCOMPARE(answers.unexpected, QStringList());
            QCOMPARE(answers.boxes.size(), 2);
            QCOMPARE(answers.boxes[1].text,
                     "Unable to create file \"" + name + "\".\n"
                         + QString::fromUtf8("o arquivo novo não pôde ser gravado: o arquivo "
                                             "passaria do tamanho máximo permitido.")
                         + failureTail);
            return;
        }
        QTemporaryDir dir;
        const QString name = dir.filePath("antiga.bk");
        // The old file holds the changed settings while the child saves its start-up ones, so a
        // file that was replaced or partly overwritten would not compare equal.
        writeFile(name, changed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVEK_TARGET", name);
        // The child checks the boxes and the parent the disk, after the child has ended, so
        // anything tidied up or left behind at exit is included.
        QVERIFY(runInChild("saveFailingAtTheWriteKeepsTheOldFile", env));
        QCOMPARE(readFile(name), changed);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"antiga.bk"});
    }

    // A load, a save and the end of the program leave in the user's folders only the files used
    // last, in the tool's own file: no dialog history, nothing of Qt's.
    void onlyTheFilesUsedAreStored()
    {
        if (inChild()) {
            const QString name = qEnvironmentVariable("TARVEK_TARGET");
            ModalAnswerer answers;
            typeName(answers, name);
            answers.pressOnNextBox();
            typeName(answers, name);
            answers.pressOnNextBox();
            frmPrincipal->MenuItem5->trigger();
            frmPrincipal->MenuItem6->trigger();
            QCOMPARE(answers.pending(), 0);
            QCOMPARE(answers.unexpected, QStringList());
            return;  // the windows end in cleanup(), and then the program
        }
        QTemporaryDir root;
        QDir(root.path()).mkpath("config");
        QDir(root.path()).mkpath("home");
        QDir(root.path()).mkpath("files");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("HOME", root.filePath("home"));
        env.insert("TARVEK_TARGET", root.filePath("files/guardado.bk"));
        QVERIFY(runInChild("onlyTheFilesUsedAreStored", env));
        QCOMPARE(readFile(root.filePath("files/guardado.bk")), startUp);
        const auto everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
        // Only the tool's own file, with the files used last; nothing of the dialogs.
        QCOMPARE(QDir(root.filePath("config")).entryList(everything), QStringList{"tarvek"});
        QCOMPARE(QDir(root.filePath("config/tarvek")).entryList(everything),
                 QStringList{"tarvek-programmer.ini"});
        QSettings kept(root.filePath("config/tarvek/tarvek-programmer.ini"), QSettings::IniFormat);
        QCOMPARE(kept.allKeys(), QStringList{"arquivos/recentes"});
        QCOMPARE(kept.value("arquivos/recentes").toStringList(),
                 QStringList{root.filePath("files/guardado.bk")});
        QCOMPARE(QDir(root.filePath("home")).entryList(QStringList{".config"}, everything),
                 QStringList());
    }

    // Qt's own texts speak Portuguese: the dialogs' buttons and the question before replacing.
    void dialogsSpeakPortuguese()
    {
        QStringList buttons;
        ModalAnswerer answers;
        answers.handleNext([&buttons](QWidget *modal) {
            QFileDialog *dialog = fileDialog(modal);
            QVERIFY(dialog);
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
                // Hidden buttons and those with only an icon are left out. The ampersand marks the
                // keyboard shortcut and may stand anywhere in a label, so it is removed before the
                // comparison.
                if (b->isVisible() && !b->text().isEmpty())
                    buttons << b->text().remove('&');
            }
            dialog->reject();
        });
        frmPrincipal->MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QVERIFY2(buttons.contains("Salvar") && buttons.contains("Cancelar"),
                 qPrintable(buttons.join('|')));
    }

    // Files have nothing to do with the serial link.
    void linkIndicatorsUntouched()
    {
        TfrmPrincipal &w = *frmPrincipal;
        // These states are set by hand to values that can be recognised afterwards; no connection
        // is opened, as the checks on Timer1 and LazSerial1 confirm at the end.
        w.Button1->setEnabled(false);
        w.Button3->setEnabled(true);
        w.Label12->show();
        QTemporaryDir dir;
        const QString name = dir.filePath("link.bk");
        writeFile(name, changed);
        ModalAnswerer answers;
        typeName(answers, name);
        answers.pressOnNextBox();
        typeName(answers, dir.filePath("de volta.bk"));
        answers.pressOnNextBox();
        // The load must come before the save: the answers are queued in that order, and the saved
        // file can equal changed only if those settings were loaded first.
        w.MenuItem6->trigger();
        w.MenuItem5->trigger();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(answers.boxes.size(), 2);
        QCOMPARE(readFile(dir.filePath("de volta.bk")), changed);
        QVERIFY(!w.Button1->isEnabled());
        QVERIFY(w.Button3->isEnabled());
        QVERIFY(w.Label12->isVisible());
        QVERIFY(!w.Timer1->isActive());
        QVERIFY(!w.LazSerial1->Active());
        QVERIFY(w.Memo1->toPlainText().isEmpty());
        QCOMPARE(w.Memo2->toPlainText(), QString("Memo2"));
    }
};

// The generated main accepts names of test functions as arguments, which is what lets runInChild
// run a single one. The moc file is included below because the class with Q_OBJECT is defined in
// this source file.
QTEST_MAIN(ConfigFileTest)
#include "config_file_test.moc"
