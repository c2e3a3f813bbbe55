// A toolkit with no display: controls are plain state, "user input" comes from calls.
// For running the panel where there is no window system (tests, a guest without X).
// Errors are not caught here: they reach the caller of the input call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit::null {

class Null_Window final : public Window {
public:
    Null_Window();
    ~Null_Window() override;

    void add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click) override;
    Check_Box_Array& add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                         const std::vector<std::string>& hints, const std::string& note,
                                         Indexed_Click_Handler on_click) override;

    // What a user's mouse click does.
    void click_button(const std::string& caption);
    void click_box(std::int16_t index);
    std::int16_t box_value(std::int16_t index) const;
    const std::string& box_hint(std::int16_t index) const;
    const std::string& box_note() const { return note_; }

private:
    struct Button {
        std::string caption;
        Click_Handler on_click;
    };
    class Boxes;
    std::vector<Button> buttons_;
    std::vector<std::string> hints_;
    std::string note_;
    std::unique_ptr<Boxes> boxes_;
};

// Creates the form's window and controls and raises Load. There is no loop: the caller
// drives the window afterwards, and it lives as long as the returned object.
std::unique_ptr<Null_Window> start_application(Form& form);

}  // namespace toolkit::null
