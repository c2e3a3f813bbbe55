#include "qt_high_contrast.h"

#include <QApplication>
#include <QPalette>
#include <QString>
#include <cstdlib>
#include <dlfcn.h>

namespace toolkit::qt {

namespace {

// GTK's theme as GTK itself has it: GTK_THEME where set ("name" or "name:variant"), else the
// desktop's setting (XSETTINGS, settings.ini) through the GTK that Qt's GTK platform theme has
// loaded. Without that platform theme GTK's theme does not shape the panel: none.
QString gtk_theme()
{
    void* gtk = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!gtk)
        return {};
    QString name;
    if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
        name = QString::fromUtf8(forced);
    } else {
        using Settings_Default = void* (*)();
        using Object_Get = void (*)(void*, const char*, ...);
        using Free = void (*)(void*);
        const auto settings_default = reinterpret_cast<Settings_Default>(dlsym(gtk, "gtk_settings_get_default"));
        const auto object_get = reinterpret_cast<Object_Get>(dlsym(gtk, "g_object_get"));
        const auto free = reinterpret_cast<Free>(dlsym(gtk, "g_free"));
        void* settings = settings_default && object_get && free ? settings_default() : nullptr;
        if (settings) {
            char* theme = nullptr;
            object_get(settings, "gtk-theme-name", &theme, nullptr);
            name = QString::fromUtf8(theme ? theme : "");
            free(theme);
        }
    }
    dlclose(gtk);
    return name;
}

}  // namespace

std::optional<High_Contrast> desktop_high_contrast()
{
    static const std::optional<High_Contrast> found = []() -> std::optional<High_Contrast> {
        const QString theme = gtk_theme();
        const bool inverse = theme == QLatin1String("HighContrastInverse") || theme == QLatin1String("HighContrast:dark");
        if (!inverse && theme != QLatin1String("HighContrast"))
            return std::nullopt;
        // The themes' own colours: black on white, and white on black inverse.
        return inverse ? High_Contrast{Qt::white, Qt::black} : High_Contrast{Qt::black, Qt::white};
    }();
    return found;
}

void follow_high_contrast(QApplication& application)
{
    const auto colours = desktop_high_contrast();
    if (!colours)
        return;
    QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        // The highlight stays the theme's: styles fill a focused or default button with it, and
        // the focus is held to the foreground where it is drawn.
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase,
                                QPalette::ToolTipBase, QPalette::Light, QPalette::Midlight})
            palette.setColor(group, role, colours->background);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
                                QPalette::Dark, QPalette::Mid, QPalette::Shadow})
            palette.setColor(group, role, colours->foreground);
    }
    application.setPalette(palette);
}

}  // namespace toolkit::qt
