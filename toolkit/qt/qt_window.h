// The Qt 6 Widgets binding.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

class QAbstractButton;
class QCheckBox;
class QMessageBox;

namespace toolkit::qt {

class Qt_Window final : public QWidget, public Window {
public:
    explicit Qt_Window(const Window_Description& description);
    ~Qt_Window() override;

    void add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click) override;
    Check_Box_Array& add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                         const std::vector<std::string>& hints, const std::string& note,
                                         Indexed_Click_Handler on_click) override;

    // In focus order.
    const std::vector<QAbstractButton*>& controls() const { return controls_; }
    QCheckBox* check_box(std::int16_t index) const;

    // Moves the focus to the next (or previous) control in focus order, around the end.
    void move_focus(bool forward);

    // Grows the whole layout where the buttons' font would cut their captions (or the style's
    // box is larger than the layout's); at factor 1 it stays as the twips give it. Called once
    // the controls are made.
    void fit_captions();
    double layout_scale() const { return scale_; }

protected:
    // The user's font changed while the window is open (a desktop's settings, say): fit anew.
    void changeEvent(QEvent* event) override;
    // The icon's files and image plugins load after the first frame, not before it.
    void paintEvent(QPaintEvent* event) override;

private:
    QRect to_pixels(Twips_Rect rect) const;
    void place_all();

    double dpi_x_;
    double dpi_y_;
    double scale_ = 1.0;
    bool icon_set_ = false;
    int client_width_;   // twips
    int client_height_;  // twips
    std::vector<QAbstractButton*> controls_;
    std::vector<Twips_Rect> control_rects_;  // beside controls_
    class Boxes;
    std::unique_ptr<Boxes> boxes_;
};

// Builds the form's window and raises Load; the window is not shown yet.
// Needs a QApplication. An error while the window or its controls are made, or in Load,
// is reported and ends the program.
std::unique_ptr<Qt_Window> create_window(Form& form);

// What run_application does once there is a QApplication: creates the window, raises Load,
// shows the window and runs the event loop until it is closed.
int run_window(Form& form, const std::function<void()>& once_shown = {});

// The message box for a message that ends the program: its headline as the main text, the
// detail under it (a message with no headline is all main text).
void fill_fatal_message_box(QMessageBox& box, const std::string& message);

// text (plain, with line breaks) as a label's rich text in which no command or path is broken
// over two lines.
QString rich_text_with_whole_commands(const std::string& text);

// Reports an error no handler caught (message box where there is a display, always on
// standard error) and ends the program with status 1. Nothing else runs after it.
[[noreturn]] void report_fatal_error(const std::string& message);

// Whether the platform shows windows to anybody: not offscreen or minimal, where a message box
// would wait for an answer that cannot come.
bool platform_has_screen();

// The same where the user has seen the message already: standard error only.
[[noreturn]] void report_fatal_error_without_box(const std::string& message);

}  // namespace toolkit::qt
