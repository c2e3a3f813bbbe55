// The control panel window: eight check boxes for data lines D0..D7 and two group buttons.
#pragma once

#include <array>
#include <cstdint>

#include "toolkit/toolkit.h"

class Form1 final : public toolkit::Form {
public:
    // What Out32 reaches: a simulated port is said on every box, where the user looks.
    enum class Port_Kind { hardware, simulated };
    explicit Form1(Port_Kind port = Port_Kind::hardware) : port_kind_(port) {}

    toolkit::Window_Description describe() const override;
    void create_controls(toolkit::Window& window) override;

    void Form_Load() override;
    void Check1_Click(std::int16_t Index);
    void Command_Alle_Ein_Click();
    void Command_Alle_Aus_Click();

    // A script's pattern (lptctl through the panel's service): written once, then the boxes
    // and Bit_Weights follow it without a Click, so that the next click's writes go from it
    // to the new pattern with no other value between.
    void Script_Output(std::uint8_t Output_Pattern);

    // Bit_Weight(k), k = 1..8: the weight of line k as the last recomputation found it.
    std::uint8_t& Bit_Weight(int k) { return bit_weights_.at(static_cast<std::size_t>(k - 1)); }
    std::uint8_t Bit_Weight(int k) const { return bit_weights_.at(static_cast<std::size_t>(k - 1)); }
    std::uint8_t Box_Counter = 0;

    toolkit::Check_Box_Array& Check1() const { return *check1_; }

private:
    void Switch_All(std::int16_t Output_Pattern, std::int16_t Box_Value);

    Port_Kind port_kind_;
    std::array<std::uint8_t, 8> bit_weights_{};
    toolkit::Check_Box_Array* check1_ = nullptr;
};
