#include "form1.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "port/module1.h"

using Module1::Out32;

namespace {

// Byte arithmetic fails loudly instead of wrapping; none of the panel's values can get there.
std::uint8_t checked_byte(int value)
{
    if (value < 0 || value > 255)
        throw std::overflow_error("overflow");
    return static_cast<std::uint8_t>(value);
}

// Weight of box k when checked: line k is bit k-1.
constexpr std::array<std::uint8_t, 8> Check1_Weight = {1, 2, 4, 8, 16, 32, 64, 128};

// What box k drives: data line D(k-1) on connector pin k+1. The boxes' captions do not show,
// so this is how a screen reader names them and what their tooltips say.
std::string Check1_Hint(int k)
{
    // Translators: a check box's name: D0 to D7, the data line; 2 to 9, the connector's pin.
    return messages::sentence("D{1}, pin {2}", std::to_string(k - 1), std::to_string(k + 1));
}

// Said of every box when no hardware is behind Out32, so that nobody takes the panel for a
// switch of real lines.
std::string Simulated_Port_Note()
{
    return messages::sentence("Simulated port: each write is printed, no line is switched.");
}

}  // namespace

toolkit::Window_Description Form1::describe() const
{
    return {"Form1", 3495, 1695};
}

void Form1::create_controls(toolkit::Window& window)
{
    window.add_push_button("Alle - Ein", {240, 360, 855, 255}, [this] { Command_Alle_Ein_Click(); });
    window.add_push_button("Alle - Aus", {1200, 360, 855, 255}, [this] { Command_Alle_Aus_Click(); });
    std::vector<toolkit::Twips_Rect> boxes;
    std::vector<std::string> hints;
    for (int k = 1; k <= 8; ++k) {
        boxes.push_back({240 * k, 840, 255, 255});
        hints.push_back(Check1_Hint(k));
    }
    const std::string note = port_kind_ == Port_Kind::simulated ? Simulated_Port_Note() : std::string();
    check1_ = &window.add_check_box_array("Check1", boxes, hints, note,
                                          [this](std::int16_t Index) { Check1_Click(Index); });
}

void Form1::Form_Load()
{
    for (int k = 1; k <= 8; ++k)
        Bit_Weight(k) = 0;
    Out32(888, 255);
}

// Rebuilds the pattern from all eight boxes, writing it after each one: the lines change
// in box order and never pass through a pattern that is neither the old nor the new one.
void Form1::Check1_Click(std::int16_t /*Index*/)
{
    for (int k = 1; k <= 8; ++k) {
        Bit_Weight(k) = Check1().Value(static_cast<std::int16_t>(k)) == toolkit::Checked ? Check1_Weight[k - 1] : 0;
        int sum = 0;
        for (int j = 1; j <= 8; ++j)
            sum = checked_byte(sum + Bit_Weight(j));
        const auto Output_Pattern = checked_byte(static_cast<std::int16_t>(255 - sum));
        Out32(888, Output_Pattern);
    }
}

// Writes the group pattern first, then brings the boxes into line one by one; each box that
// changes runs Check1_Click nested, before the next one is set.
void Form1::Switch_All(std::int16_t Output_Pattern, std::int16_t Box_Value)
{
    Out32(888, Output_Pattern);
    for (Box_Counter = 1; Box_Counter <= 8; Box_Counter = checked_byte(Box_Counter + 1))
        Check1().Set_Value(Box_Counter, Box_Value);
}

void Form1::Script_Output(std::uint8_t Output_Pattern)
{
    Out32(888, Output_Pattern);
    for (int k = 1; k <= 8; ++k) {
        // A line at 0 is a checked box.
        const bool on = (Output_Pattern & Check1_Weight[k - 1]) == 0;
        Check1().Show_Value(static_cast<std::int16_t>(k), on ? toolkit::Checked : toolkit::Unchecked);
        Bit_Weight(k) = on ? Check1_Weight[k - 1] : 0;
    }
}

void Form1::Command_Alle_Ein_Click()
{
    Switch_All(0, toolkit::Checked);
}

void Form1::Command_Alle_Aus_Click()
{
    Switch_All(255, toolkit::Unchecked);
}
