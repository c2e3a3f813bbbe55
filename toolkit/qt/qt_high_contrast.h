// High contrast as the desktop means it: GTK's HighContrast and HighContrastInverse themes
// (GNOME's high-contrast switch sets them), whose controls are the theme's foreground on its
// background, not a mid-grey a little darker than the window.
#pragma once

#include <QColor>
#include <optional>

class QApplication;

namespace toolkit::qt {

struct High_Contrast {
    QColor foreground;
    QColor background;
};

// The desktop's high-contrast colours where it asks for high contrast, else none. Decided once
// the application (and with it Qt's platform theme) has started.
std::optional<High_Contrast> desktop_high_contrast();

// The application's palette in those colours, where the desktop asks for high contrast: the
// window, the buttons and the boxes in the background, their text and marks in the foreground
// (the focus is drawn in it by visible_controls_style).
void follow_high_contrast(QApplication& application);

}  // namespace toolkit::qt
