#include "qt_application.h"

#include <QMessageBox>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageLogContext>
#include <QStandardPaths>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "qt_box_style.h"
#include "qt_desktop_notification.h"
#include "qt_high_contrast.h"
#include "qt_window.h"
#include "toolkit/fatal_message.h"
#include "toolkit/start_up_problem.h"

// The icons' resource lives in a static library: the linker keeps it only where it is named.
static void load_own_icons()
{
    Q_INIT_RESOURCE(lptpanel_icons);
}

namespace toolkit::qt {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Which display the program was to open, for the message that it cannot.
std::string display_text()
{
    const std::string x11 = environment("DISPLAY");
    const std::string wayland = environment("WAYLAND_DISPLAY");
    const std::string platform = environment("QT_QPA_PLATFORM");
    std::string text;
    if (x11.empty() && wayland.empty())
        text = messages::sentence("(neither DISPLAY nor WAYLAND_DISPLAY is set)");
    else if (wayland.empty())
        text = x11;
    else if (x11.empty())
        text = wayland;
    else
        // Translators: the two displays the program may open, X11's and Wayland's.
        text = messages::sentence("{1} or {2}", x11, wayland);
    return platform.empty() ? text : text + " (QT_QPA_PLATFORM=" + platform + ")";
}

// Neither a display named nor a platform chosen: Qt would try X11 and abort.
bool no_display_named()
{
    return environment("QT_QPA_PLATFORM").empty() && environment("DISPLAY").empty() &&
           environment("WAYLAND_DISPLAY").empty();
}

// Whether Qt goes for Wayland first: the user chose it, or a Wayland session names its display.
bool wayland_wanted()
{
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty())
        return platform.find("wayland") != std::string::npos;
    return !environment("WAYLAND_DISPLAY").empty();
}

// Whether a Wayland platform plugin is where Qt looks for plugins (qt.conf, QT_PLUGIN_PATH and
// QT_QPA_PLATFORM_PLUGIN_PATH included). Asked once the application object exists.
bool wayland_plugin_installed()
{
    QStringList folders;
    for (const QString& folder : QCoreApplication::libraryPaths())
        folders << folder + QStringLiteral("/platforms");
    const QString own_folder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own_folder.isEmpty())
        folders << own_folder;
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty())
            return true;
    return false;
}

// Why the platform could not start, as the user can mend it: the Wayland plugin missing (and
// the package that has it), else a display that cannot be opened.
std::string platform_failure()
{
    using messages::sentence;
    const std::string wayland = environment("WAYLAND_DISPLAY");
    const std::string x11 = environment("DISPLAY");
    const std::string platform = environment("QT_QPA_PLATFORM");
    // Qt falls back on X11 only where the user left the choice to it or named xcb too.
    const bool x11_tried = !x11.empty() && (platform.empty() || platform.find("xcb") != std::string::npos);
    const std::string wayland_name = wayland.empty() ? "wayland-0" : wayland;
    if (wayland_wanted() && !wayland_plugin_installed()) {
        if (!x11_tried)
            return "lptpanel: " +
                   sentence("cannot show its window on the Wayland display {1}: Qt's Wayland platform plugin is "
                            "missing; the package qt6-wayland has it",
                            wayland_name) +
                   "\n";
        return "lptpanel: " +
               sentence("cannot show its window on the Wayland display {1}, since Qt's Wayland platform plugin is "
                        "missing (the package qt6-wayland has it), nor on the X display {2}, which cannot be opened",
                        wayland_name, x11) +
               "\n";
    }
    return "lptpanel: " + sentence("cannot open the display {1}: lptpanel needs a desktop session", display_text()) +
           "\n";
}

[[noreturn]] void no_display(const std::string& line)
{
    messages::print_error_line(line);
    const std::string prefix = "lptpanel: ";
    std::string sentence = line.substr(line.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    while (!sentence.empty() && sentence.back() == '\n')
        sentence.pop_back();
    notify_desktop(sentence);
    std::_Exit(EXIT_FAILURE);
}

// Qt's messages while the platform starts. Where it fails, Qt warns about libraries that are not
// the cause and then aborts; the program's own line takes their place. Where it starts, they
// are passed on as Qt would have printed them.
struct Held_Message {
    QtMsgType type;
    std::string category;
    QString text;
};
std::mutex held_messages_lock;  // the platform may start threads of its own
std::vector<Held_Message> held_messages;

void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        no_display(platform_failure());
    const std::lock_guard<std::mutex> lock(held_messages_lock);
    held_messages.push_back({type, context.category ? context.category : "default", text});
}

// Where Qt went for Wayland but started on X11 (XWayland), its Wayland plugin missing, the start
// works: Qt's note on the plugin it could not use would only alarm the user at every start.
bool fell_back_on_x11()
{
    return wayland_wanted() && QGuiApplication::platformName() == QLatin1String("xcb");
}

void pass_on_held_messages()
{
    const std::lock_guard<std::mutex> lock(held_messages_lock);
    const bool fallback = fell_back_on_x11();
    for (const Held_Message& message : held_messages) {
        if (fallback && message.category == "qt.qpa.plugin")
            continue;
        const QMessageLogger logger(nullptr, 0, nullptr, message.category.c_str());
        switch (message.type) {
        case QtDebugMsg: logger.debug("%s", qUtf8Printable(message.text)); break;
        case QtInfoMsg: logger.info("%s", qUtf8Printable(message.text)); break;
        case QtWarningMsg: logger.warning("%s", qUtf8Printable(message.text)); break;
        case QtCriticalMsg:
        case QtFatalMsg: logger.critical("%s", qUtf8Printable(message.text)); break;
        }
    }
    held_messages.clear();
}

// Qt's own texts (a message box's buttons) in the language the program speaks, from Qt's
// translations (qt6-translations-l10n): Qt's own choice may differ (LANGUAGE in the C locale,
// which gettext ignores). English needs none, and so costs the start nothing.
void load_qt_translations(QApplication& application)
{
    const std::string language = messages::language();
    if (language.empty() || language == "en")
        return;
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

std::unique_ptr<QApplication> start_application()
{
    // QApplication keeps references to these for its whole life.
    static int argc = 1;
    static char program_name[] = "lptpanel";
    static char* argv[] = {program_name, nullptr};
    if (no_display_named())
        no_display(platform_failure());
    // Before any window exists: on Wayland it is the windows' app id.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktop_entry_name));
    const QtMessageHandler previous = qInstallMessageHandler(hold_message);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    pass_on_held_messages();
    load_qt_translations(*application);
    follow_high_contrast(*application);
    // The application's style, so that what a style draws with widgets of its own (a focus
    // frame) is held to the same rules as the panel's controls.
    QApplication::setStyle(visible_controls_style());
    // Set when the event loop first runs, after the window's map request: the icon costs the
    // start nothing. The panel's window sets it after its first frame instead (Qt_Window).
    QTimer::singleShot(0, application.get(), [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<Qt_Window*>(window))
                return;
        QApplication::setWindowIcon(application_icon());
    });
    return application;
}

QIcon application_icon()
{
    // The installed icon where the package puts it, hicolor under each data directory, looked up
    // at the sizes a window icon is shown at. Qt's own theme lookup (QIcon::fromTheme) would
    // read the whole hicolor index and stat hundreds of folders: about 10 ms of the start.
    QIcon installed;
    const QStringList data_dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const int size : {16, 24, 32, 48, 64}) {
        const QString file =
            QStringLiteral("/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(desktop_entry_name));
        for (const QString& dir : data_dirs)
            if (QFileInfo::exists(dir + file)) {
                installed.addFile(dir + file, QSize(size, size));
                break;
            }
    }
    if (!installed.isNull())
        return installed;
    load_own_icons();
    QIcon own;
    const QDir renders(QStringLiteral(":/lptpanel/icons"));
    for (const QString& file : renders.entryList(QDir::Files))
        own.addFile(renders.filePath(file));
    return own;
}

}  // namespace toolkit::qt

int toolkit::report_start_up_problem(const std::string& message, int status)
{
    messages::print_error_line(standard_error_line(message));
    // Without a screen the line and a desktop notification are all there is: no second
    // message about the display, and no platform started only to show nobody a box.
    const std::string platform = qt::environment("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return status;
    if (qt::no_display_named()) {
        qt::notify_desktop(message);
        return status;
    }
    const auto application = qt::start_application();
    QMessageBox box;
    qt::fill_fatal_message_box(box, message);
    box.exec();
    return status;
}
