// The toolkit's own start-up: an empty Qt Widgets main window, shown, and the event loop.
// bench_start times it beside tarvek-programmer, as the floor that a Qt window cannot go below.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(769, 551);
    window.show();
    return QApplication::exec();
}
