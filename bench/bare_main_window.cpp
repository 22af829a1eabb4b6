// The toolkit's own start-up: an empty Qt Widgets main window, shown, and the event loop.
// bench_start times it beside tarvek-programmer, as the floor that a Qt window cannot go below.
// With --text the window shows one line of text, so that Qt loads the system's fonts too (an
// empty window never does), as every window with a caption must.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(769, 551);
    if (application.arguments().contains(QStringLiteral("--text")))
        window.setCentralWidget(new QLabel(QStringLiteral("TARVEK Programmer"), &window));
    window.show();
    return QApplication::exec();
}
