#pragma once

// What the lock-file tests set up around a port: the simulated board whose port is opened,
// another board of the same machine that must never be opened, a live process that a lock file
// may name, and the lock files (or whatever else) planted at lock files' names. clear() ends and
// removes them all.

#include "fake_board.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <unistd.h>

class LockScene {
public:
    std::unique_ptr<FakeBoard> board;  // the port to open
    std::unique_ptr<FakeBoard> other;  // another board on the same machine, never to be opened
    QProcess holder;                   // a live process that a lock file names

    // Both boards on pseudo-terminals of their own; why not, or empty.
    QString start()
    {
        board = std::make_unique<FakeBoard>();
        other = std::make_unique<FakeBoard>();
        if (!board->isValid())
            return board->errorString();
        if (!other->isValid())
            return other->errorString();
        return QString();
    }
    // The holder, running `program` for five minutes; its process number, 0 if it did not start.
    qint64 startHolder(const QString &program = "sleep")
    {
        holder.start(program, {"300"});
        return holder.waitForStarted() ? holder.processId() : 0;
    }
    // A regular file at `path` (removed by clear()); false when it could not be written.
    bool plant(const QString &path, const QByteArray &content)
    {
        planted << path;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // Something the test made at `path` itself, removed by clear().
    void removeLater(const QString &path) { planted << path; }
    void clear()
    {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
        for (const QString &path : std::as_const(planted))
            ::unlink(QFile::encodeName(path).constData());
        planted.clear();
        board.reset();
        other.reset();
    }

private:
    QStringList planted;
};
