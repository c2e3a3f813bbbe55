// The Qt application's start: the display, and the program's name and icon on the desktop.
#pragma once

#include <QApplication>
#include <memory>

namespace toolkit::qt {

// The program's menu entry (org.lptpanel.lptpanel.desktop) and theme icon name.
inline constexpr const char* desktop_entry_name = "org.lptpanel.lptpanel";

// The QApplication of the program "lptpanel" (no command line of its own: the entry has read
// it), on the platform Qt chooses or the one the user set (QT_QPA_PLATFORM).
// Where there is no display (neither DISPLAY nor WAYLAND_DISPLAY set, with no platform chosen)
// or the platform cannot start, says so in one line on standard error (naming Qt's Wayland plugin
// and its package where that is what is missing) and ends the program with status 1: nothing
// has been written by then. A start on X11 where the Wayland plugin is missing is silent.
std::unique_ptr<QApplication> start_application();

// The window icon: the installed theme icon, else the program's own copy. Set on the
// application once its event loop runs, or once the panel's window has shown its first frame.
QIcon application_icon();

}  // namespace toolkit::qt
