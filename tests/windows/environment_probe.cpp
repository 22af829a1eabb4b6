// What a Windows program started by tests/windows/wine_test.sh finds in its environment: Wine
// does not hand every variable of the Linux side over (those starting with QT_ it drops). For
// each name given, one line NAME=value (or "NAME unset"), then what Qt made of them: the
// platform plugin it loaded, the folders it looks for plugins in and how many font families
// that plugin finds.

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList names;
    for (int i = 1; i < argc; ++i)
        names << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    for (const QString &name : names) {
        if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
            out << name << '=' << qEnvironmentVariable(name.toLocal8Bit().constData()) << '\n';
        else
            out << name << " unset\n";
    }
    out.flush();
    int noArguments = 1;
    QGuiApplication app(noArguments, argv);
    out << "platform=" << QGuiApplication::platformName() << '\n';
    out << "plugin folders=" << QCoreApplication::libraryPaths().join(QLatin1Char(';')) << '\n';
    out << "font families=" << QFontDatabase::families().size() << '\n';
    return 0;
}
