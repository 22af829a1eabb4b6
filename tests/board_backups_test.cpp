// The copies of the board's settings kept before each write: their names, their folder, and
// that no copy ever takes the place of a file already there.

#include "settings/board_backups.h"
#include "settings/config_file_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QDateTime when(QDate(2027, 1, 4), QTime(21, 30, 5));

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

}  // namespace

class BoardBackupsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> home;

    QString folder() const { return home->filePath("tarvek/placa"); }

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        qputenv("XDG_DATA_HOME", home->path().toLocal8Bit());
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("name");
        QTest::newRow("call sign")
            << QByteArray("PY2ABC    1505105075012041231011") << "2027-01-04T21-30-05 PY2ABC.bk";
        QTest::newRow("hyphen and lower case")
            << QByteArray("py2-ab    1505105075012041231011") << "2027-01-04T21-30-05 py2-ab.bk";
        // Nothing that a folder name, a Windows name or a shell would read otherwise.
        QTest::newRow("separators and dots")
            << QByteArray("../a\\b:*  1505105075012041231011") << "2027-01-04T21-30-05 ___a_b__.bk";
        QTest::newRow("blank inside")
            << QByteArray("PY2 ABC   1505105075012041231011") << "2027-01-04T21-30-05 PY2_ABC.bk";
        QTest::newRow("UTF-8 letter, one _ a byte")
            << QByteArray("PY\xc3\x87      1505105075012041231011")
            << "2027-01-04T21-30-05 PY__.bk";
        QTest::newRow("control character") << QByteArray("PY\x1b"
                                                         "2      1505105075012041231011")
                                           << "2027-01-04T21-30-05 PY_2.bk";
        QTest::newRow("no call sign") << QByteArray("          1505105075012041231011")
                                      << "2027-01-04T21-30-05 sem-indicativo.bk";
        QTest::newRow("nothing at all") << QByteArray() << "2027-01-04T21-30-05 sem-indicativo.bk";
    }
    void names()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, name);
        QCOMPARE(BoardBackupName(config, when), name);
    }

    void folderFollowsTheUsersDataFolder()
    {
        QCOMPARE(BoardBackupFolder(), QDir::cleanPath(home->path() + "/tarvek/placa"));
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Without the variable, or with a relative one (which the XDG rule says to ignore), the
    // copies go under the home folder, never under the folder the tool was started in.
    void folderWithoutAUsableVariable_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("relative") << QByteArray("dados/meus");
    }
    void folderWithoutAUsableVariable()
    {
        QFETCH(QByteArray, variable);
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", variable);
        const QString folder = BoardBackupFolder();
        qputenv("HOME", oldHome);
        QCOMPARE(folder, QDir::cleanPath(home->path() + "/.local/share/tarvek/placa"));
    }
#endif

    // Copies in one second sort in the order they were made; none replaces another, and the
    // folder and the files are the user's alone (they hold the DTMF password).
    void copiesNeverReplaceEachOther()
    {
        const QByteArray first("PY2ABC    1505105075012041231011");
        const QByteArray second("PY2ABC    1505105075012041231010");
        const QString a = WriteBoardBackup(first, when);
        const QString b = WriteBoardBackup(second, when);
        QCOMPARE(QFileInfo(a).fileName(), QString("2027-01-04T21-30-05 PY2ABC.bk"));
        QCOMPARE(QFileInfo(b).fileName(), QString("2027-01-04T21-30-05-02 PY2ABC.bk"));
        QCOMPARE(contentOf(a), first);
        QCOMPARE(contentOf(b), second);
        QStringList sorted = QDir(folder()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(sorted, (QStringList{QFileInfo(a).fileName(), QFileInfo(b).fileName()}));
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(folder()).permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(a).permissions() & others, QFile::Permissions());
    }

#ifdef Q_OS_UNIX
    // A link already at the name is not followed: the copy takes the next name, and the place
    // the link points at stays untouched.
    void linkAtTheNameIsNotFollowed()
    {
        QVERIFY(QDir().mkpath(folder()));
        const QString target = home->filePath("elsewhere.bk");
        QVERIFY(QFile::link(target, folder() + "/2027-01-04T21-30-05 PY2ABC.bk"));
        const QString copy = WriteBoardBackup("PY2ABC    1505105075012041231011", when);
        QCOMPARE(QFileInfo(copy).fileName(), QString("2027-01-04T21-30-05-02 PY2ABC.bk"));
        QVERIFY(!QFileInfo::exists(target));
    }
#endif

    // Where no copy can be made, the failure says so and nothing is left behind.
    void noFolderNoCopy()
    {
        QVERIFY(QDir().mkpath(home->filePath("tarvek")));
        QFile inTheWay(folder());
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        QVERIFY_THROWS_EXCEPTION(FileError, WriteBoardBackup("PY2ABC    1505105075012041231011"));
        QCOMPARE(contentOf(folder()), QByteArray());
    }
};

QTEST_GUILESS_MAIN(BoardBackupsTest)
#include "board_backups_test.moc"
