#include "ui/application.h"

#include "ui/access_key_style.h"
#include "ui/main_window/accessible/announcer.h"
#include "ui/main_window/widgets/clickable_label.h"
#include "ui/main_window/config_file.h"
#include "ui/main_window/console/console_accessible.h"
#include "ui/about/about_window.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/accessible/named_list_accessible.h"
#include "ui/main_window/accessible/stepped_field_accessible.h"
#include "ui/main_window/accessible/typed_field_accessible.h"
#include "ui/port_chooser/port_chooser.h"
#include "ui/window_placement.h"

#include "ui/shared_qt_settings.h"

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

namespace {

// What the whole application shares, once per process: Qt's own texts (file dialogs, their
// questions, context menus) in Brazilian Portuguese whatever the system's language, the
// window's face everywhere, and nothing stored between runs.
void prepareApplication()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;

    auto *translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    QFont face = QApplication::font();
    face.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Sans")});
    face.setPixelSize(12);
    QApplication::setFont(face);
    // The console asks for "Courier", which Windows has only as a bitmap face: the scalable
    // one, or the one Linux's font configuration gives for that name.
    QFont::insertSubstitutions(QStringLiteral("Courier"),
                               {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});

    // The window's layout is fixed, drawn for Fusion's metrics: another style (the desktop's,
    // or QT_STYLE_OVERRIDE's) would clip its captions. The desktop's palette still applies.
    QApplication::setStyle(new AccessKeyStyle(QStringLiteral("Fusion")));
    KeepDialogsOnScreen();

    InstallConsoleAccessibility();
    InstallNamedListAccessibility();
    InstallAnnouncerAccessibility();
    InstallClickableLabelAccessibility();
    // Installed before the stepped fields' form, which Qt then asks first.
    InstallTypedFieldAccessibility();
    InstallSteppedFieldAccessibility();

    // Qt's file dialogs keep their history and last folder in the user's settings when they
    // are destroyed. Their place is below the program's own file, which cannot be created: no
    // folder to remove, so nothing is stored or left behind, however the program ends. (On
    // Windows they store in the registry, where no path applies: see DestroyWindows.)
    const QString nowhere = QCoreApplication::applicationFilePath() + QStringLiteral("/settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, nowhere);
}

}  // namespace

void CreateWindows()
{
    prepareApplication();
    // Each constructor assigns its own reference first, so handlers that run while a
    // window is being built can already use it.
    WithoutSharedQtSettingsLeft([] {
        new TfrmPrincipal;
        new TForm1(frmPrincipal);
        new TfrmSobre(frmPrincipal);
    });
}

void DestroyWindows()
{
#ifdef Q_OS_WIN
    // A file dialog stores its history in the user's settings when it is destroyed, on Windows
    // in the registry (shared by the user's Qt programs), which QSettings' paths do not reach:
    // there the main window's two are never destroyed, and the end of the process takes them.
    if (frmPrincipal) {
        for (QFileDialog *dialog : {frmPrincipal->OpenDialog1, frmPrincipal->SaveDialog1}) {
            if (dialog)  // built when first used
                dialog->setParent(nullptr);
        }
    }
#endif
    delete frmSobre;
    delete Form1;
    delete frmPrincipal;
}

int RunApplication()
{
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    // The desktop ties the window to its entry (icon, start-up notice) through this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvek-programmer"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/app_icon.png")));
    int status = 0;
    // The whole session, whatever in it touched them (each file dialog also sweeps at once).
    WithoutSharedQtSettingsLeft([&status] {
        CreateWindows();
        frmPrincipal->show();
        QTimer::singleShot(0, frmPrincipal, [] { LoadStartFile(QApplication::arguments()); });
        status = QApplication::exec();
        DestroyWindows();
    });
    return status;
}

void LoadStartFile(const QStringList &arguments)
{
    if (arguments.size() > 1)
        RunGuarded([&] { LoadConfigFileNamed(arguments.at(1)); });
}
