/*
 * Keeps the controls as plain data and runs the form's handlers inside the call that stands for a
 * click. start_application lets the form fill the window; later clicks look up what it registered.
 */
#include "null_window.h"

#include <stdexcept>

namespace toolkit::null {

class Null_Window::Boxes final : public Check_Box_Array {
public:
    Boxes(std::size_t count, Indexed_Click_Handler on_click) : values_(count, Unchecked), on_click_(std::move(on_click)) {}

    std::int16_t Value(std::int16_t Index) const override { return values_[check_box_slot(Index, values_.size())]; }

    void Set_Value(std::int16_t Index, std::int16_t Value) override
    {
        auto& current = values_[check_box_slot(Index, values_.size())];
        require_check_box_value(Value);
        // Setting the value a box already has raises no click.
        if (current == Value)
            return;
        // Stored first, so that a handler reading the box sees the new value.
        current = Value;
        on_click_(Index);
    }

    // Unlike Set_Value, stores the value without running the click handler.
    void Show_Value(std::int16_t Index, std::int16_t Value) override
    {
        values_[check_box_slot(Index, values_.size())] = require_check_box_value(Value);
    }

private:
    std::vector<std::int16_t> values_;
    Indexed_Click_Handler on_click_;
};

Null_Window::Null_Window() = default;
// Defined here because destroying boxes_ needs the complete type Boxes, which the header only
// declares.
Null_Window::~Null_Window() = default;

void Null_Window::add_push_button(const std::string& caption, Twips_Rect, Click_Handler on_click)
{
    buttons_.push_back({caption, std::move(on_click)});
}

Check_Box_Array& Null_Window::add_check_box_array(const std::string&, const std::vector<Twips_Rect>& rects,
                                                  const std::vector<std::string>& hints, const std::string& note,
                                                  Indexed_Click_Handler on_click)
{
    require_one_hint_per_box(rects, hints);
    hints_ = hints;
    note_ = note;
    // A second call destroys the earlier array, and references to it with it.
    boxes_ = std::make_unique<Boxes>(rects.size(), std::move(on_click));
    return *boxes_;
}

// Where captions repeat, the button added first is clicked.
void Null_Window::click_button(const std::string& caption)
{
    for (auto& button : buttons_)
        if (button.caption == caption)
            return button.on_click();
    throw std::invalid_argument("no button \"" + caption + "\"");
}

// Needs add_check_box_array first: boxes_ is null until then.
void Null_Window::click_box(std::int16_t index)
{
    boxes_->Set_Value(index, value_after_user_toggle(boxes_->Value(index)));
}

std::int16_t Null_Window::box_value(std::int16_t index) const
{
    return boxes_->Value(index);
}

const std::string& Null_Window::box_hint(std::int16_t index) const
{
    return hints_[check_box_slot(index, hints_.size())];
}

std::unique_ptr<Null_Window> start_application(Form& form)
{
    auto window = std::make_unique<Null_Window>();
    // Controls come before Load, so that Form_Load can already use them.
    form.create_controls(*window);
    form.Form_Load();
    return window;
}

}  // namespace toolkit::null
