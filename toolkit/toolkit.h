// What the panel needs of a window toolkit. Each binding (qt/, win32/, null/)
// implements this and nothing else; the panel never sees a toolkit type.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace toolkit {

// Positions and sizes are in twips (1/1440 inch); each binding maps them to its own units.
struct Twips_Rect {
    int Left;
    int Top;
    int Width;
    int Height;
};

// Check box Value.
inline constexpr std::int16_t Unchecked = 0;
inline constexpr std::int16_t Checked = 1;
inline constexpr std::int16_t Grayed = 2;

// A user's click or Space toggles between unchecked and checked; from grayed it checks.
constexpr std::int16_t value_after_user_toggle(std::int16_t value)
{
    return value == Checked ? Unchecked : Checked;
}

// Where the focus goes from the control at slot (from 0) of count, in focus order, when it moves
// forward or back: around the ends. A slot outside 0..count-1 (no control has the focus)
// moves to the first control forward and to the last one back.
constexpr std::size_t next_focus_slot(std::size_t slot, std::size_t count, bool forward)
{
    if (slot >= count)
        slot = forward ? count - 1 : 0;
    return forward ? (slot + 1) % count : (slot + count - 1) % count;
}

// A Value a check box can have; any other is an error.
inline std::int16_t require_check_box_value(std::int16_t value)
{
    if (value != Unchecked && value != Checked && value != Grayed)
        throw std::invalid_argument("invalid check box value " + std::to_string(value));
    return value;
}

// Where element Index of an array of count boxes sits, from 0; an Index outside 1..count is an error.
inline std::size_t check_box_slot(std::int16_t Index, std::size_t count)
{
    if (Index < 1 || static_cast<std::size_t>(Index) > count)
        throw std::out_of_range("no check box with index " + std::to_string(Index));
    return static_cast<std::size_t>(Index - 1);
}

// Check boxes under one name, addressed by Index 1..count.
class Check_Box_Array {
public:
    virtual ~Check_Box_Array() = default;
    virtual std::int16_t Value(std::int16_t Index) const = 0;
    // Changing the state raises Click for Index and runs it to its end before returning;
    // setting the state a box already has raises nothing.
    virtual void Set_Value(std::int16_t Index, std::int16_t Value) = 0;
    // Shows the state without raising Click, for a change the program has already made on the
    // port (a script's); assistive software hears it as any other change.
    virtual void Show_Value(std::int16_t Index, std::int16_t Value) = 0;
};

using Click_Handler = std::function<void()>;
using Indexed_Click_Handler = std::function<void(std::int16_t Index)>;

// The one top-level window. Controls join the focus order in the order they are added;
// the first one has the focus when the window first shows.
// Keyboard, the same on every binding with a display: Tab and Shift+Tab, and the arrow keys
// (Right and Down as Tab, Left and Up as Shift+Tab), move the focus around the controls;
// Enter or Space presses the focused push button; Space toggles the focused check box,
// Enter leaves it be.
class Window {
public:
    virtual ~Window() = default;
    // A push button's caption is also its name for assistive software.
    virtual void add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click) = 0;
    // rects[k-1] and hints[k-1] are element k's. A hint names the box for assistive software
    // (screen readers) and shows as its tooltip; the caption stays the box's text. A note, where
    // not empty, is said of every box: its accessible description, and its tooltip's second line.
    virtual Check_Box_Array& add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                                 const std::vector<std::string>& hints, const std::string& note,
                                                 Indexed_Click_Handler on_click) = 0;
};

// One hint per element, or the array cannot be built.
inline void require_one_hint_per_box(const std::vector<Twips_Rect>& rects, const std::vector<std::string>& hints)
{
    if (hints.size() != rects.size())
        throw std::invalid_argument(std::to_string(rects.size()) + " check boxes but " + std::to_string(hints.size()) +
                                    " hints");
}

struct Window_Description {
    std::string caption;
    int client_width;   // twips
    int client_height;  // twips
};

// The start-up window as the toolkit sees it.
class Form {
public:
    virtual ~Form() = default;
    virtual Window_Description describe() const = 0;
    virtual void create_controls(Window& window) = 0;
    virtual void Form_Load() = 0;
};

// Runs a handler at a binding's boundary, where exceptions must not unwind through the
// toolkit's own frames: whatever it throws goes to report_fatal, which does not return.
template <typename Handler, typename Report>
void run_handler(const Handler& handler, const Report& report_fatal) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        report_fatal(error.what());
    } catch (...) {
        report_fatal("unknown error");
    }
}

// Twips to pixels at the given dots per inch, rounded to the nearest pixel.
constexpr int twips_to_pixels(int twips, double dots_per_inch)
{
    const double pixels = twips * dots_per_inch / 1440.0;
    return static_cast<int>(pixels + 0.5);
}

}  // namespace toolkit
