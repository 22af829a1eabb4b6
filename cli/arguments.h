#pragma once

// A command's arguments taken apart, and what the program says of arguments it cannot take.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace tarvekcli {

// Words in order, and the options' values.
struct Arguments {
    QStringList words;
    QHash<QString, QStringList> values;  // every value of each option, in order
    bool help = false;

    bool has(const QString &option) const { return values.contains(option); }
    QString value(const QString &option) const { return values.value(option).value(0); }
};

// Options are "--name", "--name value" or "--name=value", anywhere before "--"; "--help" and
// "-h" ask for the help. Nothing, and why not in error, at the first argument that is none of
// these.
std::optional<Arguments> splitArguments(const QStringList &arguments, const QStringList &flags,
                                        const QStringList &valued, QString &error);

// "tarvek-cli: why", then where the help of the command (or of the program) is.
int usageError(QTextStream &err, const QString &command, const QString &why);

// --timeout SECONDS, 1 to 3600; nothing, and the usage error told, for another value.
std::optional<int> timeoutSeconds(const QString &value, QTextStream &err, const QString &command);

}  // namespace tarvekcli
