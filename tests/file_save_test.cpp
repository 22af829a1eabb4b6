// Saving a .bk file where the name is something else than a file, or a link: what the window's
// "Salvar em Arquivo" and "tarvek-cli read --out" both do. Runs in a mount namespace of its own
// (private_mounts.sh), as root and as an ordinary user: the device nodes, pipes and other
// users' links that it plants are its own.

#include "settings/config_file_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
const QByteArray oldBytes = "PY1OLD    1505100750120412310101";
const QByteArray newBytes = "PY2NEW    3003011500090123401010";

bool privateMounts()
{
    return qgetenv("TARVEK_PRIVATE_MOUNTS") == "1";
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct stat linkInfo(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

}  // namespace

class FileSaveTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir scratch;
    QString path(const QString &name) const { return scratch.filePath(name); }

private slots:
    void initTestCase()
    {
        if (!privateMounts())
            QSKIP("plants device nodes and other users' links: run through private_mounts.sh");
        QVERIFY(scratch.isValid());
        // The folders are made as open as /tmp where the test needs that.
        QCOMPARE(::chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
    }

    // Refused with a message and left exactly as it was; root would otherwise have made the
    // machine's /dev/null a file of settings.
    void refusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("device node") << "device";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("socket") << "socket";
        QTest::newRow("folder") << "folder";
    }
    void refusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        const QString name = path(kind + ".bk");
        const QByteArray native = QFile::encodeName(name);
        int socketFd = -1;
        if (kind == "device") {
            if (::geteuid() != 0)
                QSKIP("only root makes device nodes");
            QCOMPARE(::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as null
        } else if (kind == "pipe") {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        } else if (kind == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(native.size()) < sizeof address.sun_path);
            qstrcpy(address.sun_path, native.constData());
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else {
            QVERIFY(QDir().mkdir(name));
        }
        const struct stat before = linkInfo(name);

        try {
            WriteConfigFile(name, newBytes);
            QFAIL("saved");
        } catch (const FileError &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()),
                     "Unable to create file \"" + name + "\": not a regular file");
        }
        const struct stat after = linkInfo(name);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(),
                 kind == "folder" ? 0 : 1);  // no temporary file left behind
        if (socketFd >= 0)
            ::close(socketFd);
        ::unlink(native.constData());
        ::rmdir(native.constData());
    }

    // A link is followed where the kernel would follow it for this user (fs.protected_symlinks):
    // not another user's link in a sticky folder that anyone may write, like /tmp.
    void linkFollowedOnlyWhereTheSystemWould_data()
    {
        QTest::addColumn<bool>("sharedFolder");  // sticky, and anyone may write in it
        QTest::addColumn<bool>("othersLink");    // the link belongs to another user
        QTest::addColumn<bool>("followed");
        QTest::newRow("own link, own folder") << false << false << true;
        QTest::newRow("own link, shared folder") << true << false << true;
        QTest::newRow("another user's link, shared folder") << true << true << false;
        QTest::newRow("another user's link, folder not shared") << false << true << true;
    }
    void linkFollowedOnlyWhereTheSystemWould()
    {
        QFETCH(bool, sharedFolder);
        QFETCH(bool, othersLink);
        QFETCH(bool, followed);
        if (othersLink && ::geteuid() != 0)
            QSKIP("only root makes a link that belongs to another user");

        QTemporaryDir folders(path("XXXXXX"));
        const QString secret = folders.filePath("private/secret.bk");
        const QString linkFolder = folders.filePath("links");
        const QString link = linkFolder + "/cfg.bk";
        QVERIFY(QDir().mkpath(folders.filePath("private")));
        QVERIFY(QDir().mkpath(linkFolder));
        QCOMPARE(::chmod(QFile::encodeName(linkFolder).constData(), sharedFolder ? 01777 : 0755),
                 0);
        QVERIFY(writeFile(secret, oldBytes));
        QVERIFY(QFile::link(secret, link));
        if (othersLink)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);

        bool saved = true;
        try {
            WriteConfigFile(link, newBytes);
        } catch (const FileError &failure) {
            saved = false;
            QCOMPARE(QString::fromUtf8(failure.what()),
                     "Unable to create file \"" + link
                         + "\": a link of another user in a shared folder");
        }
        QCOMPARE(saved, followed);
        QCOMPARE(contentOf(secret), followed ? newBytes : oldBytes);
        // The link itself stays, either way.
        QVERIFY(S_ISLNK(linkInfo(link).st_mode));
        QCOMPARE(QFile::symLinkTarget(link), secret);
        QCOMPARE(QDir(linkFolder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
    }

    // Links in a row, and a link to a name not yet taken, as a user's own links may be.
    void chainsOfOwnLinks()
    {
        QVERIFY(writeFile(path("real.bk"), oldBytes));
        QVERIFY(QFile::link("real.bk", path("second.bk")));  // relative to its folder
        QVERIFY(QFile::link(path("second.bk"), path("first.bk")));
        WriteConfigFile(path("first.bk"), newBytes);
        QCOMPARE(contentOf(path("real.bk")), newBytes);
        QVERIFY(S_ISLNK(linkInfo(path("first.bk")).st_mode));
        QVERIFY(S_ISLNK(linkInfo(path("second.bk")).st_mode));

        QVERIFY(QFile::link(path("later.bk"), path("dangling.bk")));
        WriteConfigFile(path("dangling.bk"), newBytes);
        QCOMPARE(contentOf(path("later.bk")), newBytes);
        QVERIFY(S_ISLNK(linkInfo(path("dangling.bk")).st_mode));
    }

    // Root saving over a user's file leaves it that user's, with its mode.
    void keepsOwnerAndMode()
    {
        if (::geteuid() != 0)
            QSKIP("only root saves over another user's file");
        const QString name = path("users.bk");
        const QByteArray native = QFile::encodeName(name);
        QVERIFY(writeFile(name, oldBytes));
        QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        const ino_t before = linkInfo(name).st_ino;

        WriteConfigFile(name, newBytes);
        const struct stat after = linkInfo(name);
        QCOMPARE(contentOf(name), newBytes);
        QVERIFY(after.st_ino != before);  // replaced whole, not written into
        QCOMPARE(after.st_uid, kNobody);
        QCOMPARE(after.st_gid, gid_t(kNobody));
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
    }

    // The temporary file beside the longest name a folder allows still has a name.
    void longestName()
    {
        const long longest =
            ::pathconf(QFile::encodeName(scratch.path()).constData(), _PC_NAME_MAX);
        QVERIFY(longest > 3);
        const QString name = path(QString(int(longest) - 3, 'a') + ".bk");
        QVERIFY(writeFile(name, oldBytes));
        WriteConfigFile(name, newBytes);
        QCOMPARE(contentOf(name), newBytes);
        QVERIFY(QFile::remove(name));
    }

    // A name that is no valid UTF-8 names that very file, when saving and when loading.
    void nameThatIsNoUtf8()
    {
        const QByteArray native = QFile::encodeName(scratch.path()) + "/x-\xe7\xff.bk";
        const QString name = FileNameFromSystem(native);
        QCOMPARE(FileNameToSystem(name), native);
        WriteConfigFile(name, newBytes);
        struct stat info;
        QCOMPARE(::stat(native.constData(), &info), 0);
        QVERIFY(IsConfigFile(name));
        QCOMPARE(ReadConfigFile(name), newBytes);
        QCOMPARE(::unlink(native.constData()), 0);
    }
};

QTEST_GUILESS_MAIN(FileSaveTest)
#include "file_save_test.moc"
