// Saving a .bk file where the name is something else than a file, or a link: what the window's
// "Salvar em Arquivo" and "tarvek-cli read --out" both do. Runs in a mount namespace of its own
// (private_mounts.sh), as root and as an ordinary user: the device nodes, pipes and other
// users' links that it plants are its own.

#include "settings/config_file_io.h"
#include "support/lock_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
const QByteArray oldBytes = "PY1OLD    1505100750120412310101";
const QByteArray newBytes = "PY2NEW    3003011500090123401010";

// The line under the failure's own text, for each cause.
const QString notAFile =
    QString::fromUtf8("o nome é de uma pasta, de um dispositivo ou de um pipe, não de um arquivo.");
const QString othersName = QString::fromUtf8(
    "o nome é de outro usuário numa pasta de todos (como /tmp); ele não é seguido nem "
    "substituído.");

QString failureFor(const QString &name, const QString &cause)
{
    return "Unable to create file \"" + name + "\".\n" + cause;
}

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
            QCOMPARE(QString::fromUtf8(failure.what()), failureFor(name, notAFile));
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
    // not another user's link in a sticky folder that anyone may write, like /tmp. The same
    // whether the link is the last name or a folder on the way.
    void linkFollowedOnlyWhereTheSystemWould_data()
    {
        QTest::addColumn<bool>("sharedFolder");  // sticky, and anyone may write in it
        QTest::addColumn<bool>("othersLink");    // the link belongs to another user
        QTest::addColumn<bool>("asFolder");      // the link stands for a folder on the way
        QTest::addColumn<bool>("followed");
        for (const bool asFolder : {false, true}) {
            const char *as = asFolder ? ", as a folder" : "";
            QTest::addRow("own link, own folder%s", as) << false << false << asFolder << true;
            QTest::addRow("own link, shared folder%s", as) << true << false << asFolder << true;
            QTest::addRow("another user's link, shared folder%s", as)
                << true << true << asFolder << false;
            QTest::addRow("another user's link, folder not shared%s", as)
                << false << true << asFolder << true;
        }
    }
    void linkFollowedOnlyWhereTheSystemWould()
    {
        QFETCH(bool, sharedFolder);
        QFETCH(bool, othersLink);
        QFETCH(bool, asFolder);
        QFETCH(bool, followed);
        if (othersLink && ::geteuid() != 0)
            QSKIP("only root makes a link that belongs to another user");

        QTemporaryDir folders(path("XXXXXX"));
        const QString secret = folders.filePath("private/secret.bk");
        const QString linkFolder = folders.filePath("links");
        const QString link = linkFolder + (asFolder ? "/d" : "/cfg.bk");
        const QString linkTarget = asFolder ? folders.filePath("private") : secret;
        const QString saved = asFolder ? link + "/secret.bk" : link;
        QVERIFY(QDir().mkpath(folders.filePath("private")));
        QVERIFY(QDir().mkpath(linkFolder));
        QCOMPARE(::chmod(QFile::encodeName(linkFolder).constData(), sharedFolder ? 01777 : 0755),
                 0);
        QVERIFY(writeFile(secret, oldBytes));
        QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
        QVERIFY(QFile::link(linkTarget, link));
        if (othersLink)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);

        bool saved_ = true;
        try {
            WriteConfigFile(saved, newBytes);
        } catch (const FileError &failure) {
            saved_ = false;
            QCOMPARE(QString::fromUtf8(failure.what()), failureFor(saved, othersName));
        }
        QCOMPARE(saved_, followed);
        QCOMPARE(contentOf(secret), followed ? newBytes : oldBytes);
        // The link itself stays, either way.
        QVERIFY(S_ISLNK(linkInfo(link).st_mode));
        QCOMPARE(QFile::symLinkTarget(link), linkTarget);
        QCOMPARE(
            QDir(linkFolder)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            QStringList{QFileInfo(link).fileName()});
        QCOMPARE(
            QDir(folders.filePath("private")).entryList(QDir::Files | QDir::System | QDir::Hidden),
            QStringList{"secret.bk"});
    }

    // A file is replaced only where the system would let this user create over it
    // (fs.protected_regular): not another user's file in a sticky folder that anyone may write,
    // even one that anyone may write; with the same message as for such a link.
    void othersFileInASharedFolder_data()
    {
        QTest::addColumn<bool>("sharedFolder");
        QTest::addColumn<QString>("owner");  // of the file: "own", "other", "folder's"
        QTest::addColumn<bool>("replaced");
        QTest::newRow("another user's file, shared folder") << true << "other" << false;
        QTest::newRow("another user's file, folder not shared") << false << "other" << true;
        QTest::newRow("own file, shared folder") << true << "own" << true;
        QTest::newRow("the folder owner's file, shared folder") << true << "folder's" << true;
    }
    void othersFileInASharedFolder()
    {
        QFETCH(bool, sharedFolder);
        QFETCH(QString, owner);
        QFETCH(bool, replaced);
        if (owner != "own" && ::geteuid() != 0)
            QSKIP("only root makes a file that belongs to another user");

        QTemporaryDir folder(path("XXXXXX"));
        const QByteArray native = QFile::encodeName(folder.path());
        QCOMPARE(::chmod(native.constData(), sharedFolder ? 01777 : 0777), 0);
        if (owner == "folder's")
            QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
        const QString name = folder.filePath("a.bk");
        QVERIFY(writeFile(name, QByteArray()));
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0666), 0);
        if (owner != "own")
            QCOMPARE(::chown(QFile::encodeName(name).constData(), kNobody, kNobody), 0);

        try {
            WriteConfigFile(name, newBytes);
            QVERIFY(replaced);
        } catch (const FileError &failure) {
            QVERIFY2(!replaced, failure.what());
            QCOMPARE(QString::fromUtf8(failure.what()), failureFor(name, othersName));
        }
        QCOMPARE(contentOf(name), replaced ? newBytes : QByteArray());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList{"a.bk"});
    }

    // A save killed once its new content is on disk, before that content has a name, leaves the
    // old file as it was (or no file) and nothing beside it.
    void killedSaveLeavesNothing_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("replacing a file") << true;
        QTest::newRow("a new name") << false;
    }
    void killedSaveLeavesNothing()
    {
        QFETCH(bool, replacing);
        QTemporaryDir folder(path("XXXXXX"));
        const QString name = folder.filePath("a.bk");
        if (replacing)
            QVERIFY(writeFile(name, oldBytes));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                WriteConfigFile(name, newBytes, ReadOnlyFiles::Refuse, [] { ::raise(SIGKILL); });
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save was not killed");
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            replacing ? QStringList{"a.bk"} : QStringList());
        if (replacing)
            QCOMPARE(contentOf(name), oldBytes);
    }

    // The replaced file's extended attributes come to the new one: an attribute of the user's
    // and an access list (one more user may read it), as editors that save whole files keep them.
    void keepsExtendedAttributes()
    {
        const QString name = path("attributes.bk");
        const QByteArray native = QFile::encodeName(name);
        QVERIFY(writeFile(name, oldBytes));
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        const QByteArray tag = "placa da serra";
        if (::setxattr(native.constData(), "user.tarvek.origem", tag.constData(),
                       size_t(tag.size()), 0)
            != 0)
            QSKIP("this file system keeps no user attributes");
        // POSIX access list, as the kernel stores it: owner rw, user 4242 r, group r, mask r.
        struct Entry {
            quint16 tag, permissions;
            quint32 id;
        };
        const quint32 version = 2, anyone = quint32(-1);
        const Entry entries[] = {{0x01, 6, anyone},
                                 {0x02, 4, 4242},
                                 {0x04, 4, anyone},
                                 {0x10, 4, anyone},
                                 {0x20, 0, anyone}};
        QByteArray acl(reinterpret_cast<const char *>(&version), sizeof version);
        acl.append(reinterpret_cast<const char *>(entries), sizeof entries);
        const bool withAcl = ::setxattr(native.constData(), "system.posix_acl_access",
                                        acl.constData(), size_t(acl.size()), 0)
            == 0;
        const ino_t before = linkInfo(name).st_ino;

        WriteConfigFile(name, newBytes);
        QCOMPARE(contentOf(name), newBytes);
        QVERIFY(linkInfo(name).st_ino != before);
        QByteArray value(256, '\0');
        ssize_t length = ::getxattr(native.constData(), "user.tarvek.origem", value.data(),
                                    size_t(value.size()));
        QCOMPARE(value.left(qMax<ssize_t>(length, 0)), tag);
        QCOMPARE(linkInfo(name).st_mode & 07777, mode_t(0640));
        if (!withAcl)
            QSKIP("this file system keeps no access lists (the user's attribute was kept)");
        length = ::getxattr(native.constData(), "system.posix_acl_access", value.data(),
                            size_t(value.size()));
        QCOMPARE(value.left(qMax<ssize_t>(length, 0)), acl);
    }

    // A read-only file is refused, with the cause, unless replacing it was asked for; then it
    // is replaced and stays read-only.
    void readOnlyFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("refused") << false;
        QTest::newRow("replaced when asked") << true;
    }
    void readOnlyFile()
    {
        QFETCH(bool, replace);
        const QString name = path(replace ? "read-only-replaced.bk" : "read-only.bk");
        QVERIFY(writeFile(name, oldBytes));
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0444), 0);
        try {
            WriteConfigFile(name, newBytes,
                            replace ? ReadOnlyFiles::Replace : ReadOnlyFiles::Refuse);
            QVERIFY(replace);
        } catch (const ReadOnlyFileError &failure) {
            QVERIFY(!replace);
            QCOMPARE(QString::fromUtf8(failure.what()),
                     failureFor(name, QString::fromUtf8("o arquivo é somente leitura.")));
        }
        QCOMPARE(contentOf(name), replace ? newBytes : oldBytes);
        QCOMPARE(linkInfo(name).st_mode & 07777, mode_t(0444));
        QVERIFY(QFile::remove(name));
    }

    // Why a save failed, on a line of its own under the failure's own text; the old file, if
    // any, stays as it was and nothing is left beside it.
    void failureCauses_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("cause");
        QTest::newRow("missing folder")
            << "missing folder" << QString::fromUtf8("a pasta não pôde ser aberta: não existe.");
        QTest::newRow("a file as a folder")
            << "file as folder"
            << QString::fromUtf8(
                   "a pasta não pôde ser aberta: uma parte do caminho não é uma pasta.");
        QTest::newRow("folder without write permission")
            << "no permission"
            << QString::fromUtf8("o arquivo novo não pôde ser criado na pasta: sem permissão.");
        QTest::newRow("full disk")
            << "full disk"
            << QString::fromUtf8("o arquivo novo não pôde ser gravado: o disco está cheio.");
        QTest::newRow("refused rename")
            << "refused rename"
            << QString::fromUtf8("o arquivo antigo não pôde ser trocado pelo novo: o nome está "
                                 "em uso pelo sistema.");
    }
    void failureCauses()
    {
        QFETCH(QString, situation);
        QFETCH(QString, cause);
        const bool root = ::geteuid() == 0;
        if (situation == "no permission" && root)
            QSKIP("root writes in any folder");
        if ((situation == "full disk" || situation == "refused rename") && !root)
            QSKIP("only root mounts");
        QTemporaryDir folder(path("XXXXXX"));
        const QByteArray native = QFile::encodeName(folder.path());
        QString name = folder.filePath("a.bk");
        bool mounted = false;
        if (situation == "missing folder") {
            name = folder.filePath("none/a.bk");
        } else if (situation == "file as folder") {
            QVERIFY(writeFile(folder.filePath("plain"), oldBytes));
            name = folder.filePath("plain/a.bk");
        } else if (situation == "no permission") {
            QVERIFY(writeFile(name, oldBytes));
            QCOMPARE(::chmod(native.constData(), 0555), 0);
        } else if (situation == "full disk") {
            // A file system of one page, which the old file fills.
            QCOMPARE(::mount("tarvek-full", native.constData(), "tmpfs", 0, "size=4k"), 0);
            mounted = true;
            QVERIFY(writeFile(folder.filePath("filler"), QByteArray(4096, 'x')));
            QVERIFY(writeFile(name, QByteArray()));
        } else if (situation == "refused rename") {
            // A name that something else is mounted on cannot be renamed over.
            QVERIFY(writeFile(name, oldBytes));
            QVERIFY(writeFile(path("elsewhere.bk"), oldBytes));
            QCOMPARE(::mount(QFile::encodeName(path("elsewhere.bk")).constData(),
                             QFile::encodeName(name).constData(), nullptr, MS_BIND, nullptr),
                     0);
            mounted = true;
        }
        const QStringList before =
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
        const QByteArray oldContent = contentOf(name);
        try {
            WriteConfigFile(name, newBytes);
            QFAIL("saved");
        } catch (const FileError &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), failureFor(name, cause));
        }
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            before);
        QCOMPARE(contentOf(name), oldContent);
        if (situation == "no permission")
            QCOMPARE(::chmod(native.constData(), 0755), 0);
        if (mounted)
            QCOMPARE(::umount2(situation == "full disk" ? native.constData()
                                                        : QFile::encodeName(name).constData(),
                               MNT_DETACH),
                     0);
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

    // Nothing a killed save left beside the file survives the next save to it: only names of
    // the save's own pattern (NAME.PID-RANDOM.tmp), this user's regular files, whose process
    // has ended or that are older than any save takes; anything else beside it stays.
    void leftoversOfAKilledSaveGo_data()
    {
        QTest::addColumn<QString>("leftover");  // %dead: an ended process, %me: this one
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("kind");  // "own", "other's" (root only), "folder"
        QTest::addColumn<bool>("removed");
        QTest::newRow("its process ended") << "a.bk.%dead-k3j2h.tmp" << 0 << "own" << true;
        QTest::newRow("its process still runs") << "a.bk.%me-k3j2h.tmp" << 0 << "own" << false;
        QTest::newRow("its process runs, an hour old")
            << "a.bk.%me-k3j2h.tmp" << 3600 << "own" << true;
        QTest::newRow("no process number, an hour old")
            << "a.bk.k3j2h.tmp" << 3600 << "own" << false;
        QTest::newRow("a word of the user's") << "a.bk.old-copy.tmp" << 3600 << "own" << false;
        QTest::newRow("another user's") << "a.bk.%dead-k3j2h.tmp" << 3600 << "other's" << false;
        QTest::newRow("a folder of that name")
            << "a.bk.%dead-k3j2h.tmp" << 3600 << "folder" << false;
        QTest::newRow("another file's") << "b.bk.%dead-k3j2h.tmp" << 3600 << "own" << false;
        QTest::newRow("not the pattern") << "a.bk.%dead-K3J2H.tmp" << 3600 << "own" << false;
    }
    void leftoversOfAKilledSaveGo()
    {
        QFETCH(QString, leftover);
        QFETCH(int, ageSeconds);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        if (kind == "other's" && ::geteuid() != 0)
            QSKIP("only root makes a file that belongs to another user");
        QTemporaryDir folder(path("XXXXXX"));
        const QString name = folder.filePath("a.bk");
        QVERIFY(writeFile(name, oldBytes));
        leftover.replace("%dead", QString::number(endedProcessId()))
            .replace("%me", QString::number(QCoreApplication::applicationPid()));
        const QString left = folder.filePath(leftover);
        const QByteArray native = QFile::encodeName(left);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(left));
        else
            QVERIFY(writeFile(left, newBytes));
        if (kind == "other's")
            QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
        const timeval then[2] = {{::time(nullptr) - ageSeconds, 0},
                                 {::time(nullptr) - ageSeconds, 0}};
        QCOMPARE(::utimes(native.constData(), then), 0);

        WriteConfigFile(name, newBytes);
        QCOMPARE(contentOf(name), newBytes);
        QCOMPARE(QFileInfo::exists(left), !removed);
    }

    // A replaced file never passes on privilege: no set-id bits, no file capabilities, whoever
    // saves (root's save keeps the owner); the rest of its mode stays.
    void neverPassesOnPrivilege_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("savedMode");
        QTest::addColumn<bool>("capability");
        QTest::newRow("set-user-id") << 04755 << 0755 << false;
        QTest::newRow("set-group-id") << 02750 << 0750 << false;
        QTest::newRow("both, and a capability") << 06755 << 0755 << true;
    }
    void neverPassesOnPrivilege()
    {
        QFETCH(int, mode);
        QFETCH(int, savedMode);
        QFETCH(bool, capability);
        if (capability && ::geteuid() != 0)
            QSKIP("only root gives a file capabilities");
        const QString name = path("privileged.bk");
        const QByteArray native = QFile::encodeName(name);
        QVERIFY(writeFile(name, oldBytes));
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
        // Version 2 capabilities: cap_net_raw permitted and effective.
        const quint32 caps[5] = {0x02000001, 1u << 13, 0, 0, 0};
        if (capability
            && ::setxattr(native.constData(), "security.capability", caps, sizeof caps, 0) != 0)
            QSKIP("this file system keeps no capabilities");
        QCOMPARE(linkInfo(name).st_mode & 07777, mode_t(mode));

        WriteConfigFile(name, newBytes);
        QCOMPARE(contentOf(name), newBytes);
        QCOMPARE(linkInfo(name).st_mode & 07777, mode_t(savedMode));
        QCOMPARE(::getxattr(native.constData(), "security.capability", nullptr, 0), ssize_t(-1));
        QVERIFY(QFile::remove(name));
    }

    // On a disk mounted read-only the disk is the cause, whatever the file's own mode, and
    // replacing a read-only file would not help (no hint to ask for it).
    void readOnlyDisk_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("a writable file") << 0644;
        QTest::newRow("a read-only file") << 0444;
        QTest::newRow("a new name") << 0;
    }
    void readOnlyDisk()
    {
        QFETCH(int, mode);
        if (::geteuid() != 0)
            QSKIP("only root mounts a disk of the test's own");
        const QString disk = path("read-only-disk");
        QVERIFY(QDir().mkpath(disk));
        const QByteArray where = QFile::encodeName(disk);
        QCOMPARE(::mount("tarvek-test", where.constData(), "tmpfs", 0, "mode=0755"), 0);
        const auto unmount = qScopeGuard([where] { ::umount2(where.constData(), MNT_DETACH); });
        const QString name = disk + "/a.bk";
        if (mode != 0) {
            QVERIFY(writeFile(name, oldBytes));
            QCOMPARE(::chmod(QFile::encodeName(name).constData(), mode_t(mode)), 0);
        }
        QCOMPARE(
            ::mount("tarvek-test", where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        try {
            WriteConfigFile(name, newBytes);
            QFAIL("saved on a read-only disk");
        } catch (const ReadOnlyFileError &failure) {
            QFAIL(failure.what());
        } catch (const FileError &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()),
                     failureFor(name, QString::fromUtf8("o disco só permite leitura.")));
        }
        QCOMPARE(contentOf(name), mode != 0 ? oldBytes : QByteArray("(unreadable)"));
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
