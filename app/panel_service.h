// The running panel's port, offered to the same user's scripts (lptctl): what a request does
// to the lines and the boxes, whatever carries it (D-Bus on Linux, a window message on
// Windows: panel_service_linux.cpp, panel_service_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panel/form1.h"
#include "port/panel_port.h"
#include "port/port_registers.h"

namespace app {

// The panel's port library, passed through, telling of each change of the data byte (the
// panel's own writes and a script's) so that the service can announce it.
class Watched_Port final : public port::Port_Library {
public:
    explicit Watched_Port(std::unique_ptr<port::Port_Library> library) : library_(std::move(library)) {}

    void Out32(std::uint16_t port_address, std::int16_t value) override;
    std::int16_t Inp32(std::uint16_t port_address) override { return library_->Inp32(port_address); }
    bool wait_for_interrupt(std::chrono::microseconds timeout) override
    {
        return library_->wait_for_interrupt(timeout);
    }

    // Called after a write of the data register (888) that changed it.
    void on_data_change(std::function<void(std::uint8_t)> changed) { changed_ = std::move(changed); }

    port::Port_Library& library() { return *library_; }
    // The data byte last written, where one was.
    std::optional<std::uint8_t> data() const { return data_; }

private:
    std::unique_ptr<port::Port_Library> library_;
    std::function<void(std::uint8_t)> changed_;
    std::optional<std::uint8_t> data_;
};

// A request the panel refuses (a pin that is no output, a pulse of no length): its sentence.
class Request_Error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What a script may do to the panel's port. A data write is the panel's Script_Output (one
// write, the boxes follow); the other registers go to the port as they are. A failed access
// throws port::Port_Error, which the service answers with before the panel ends on it.
class Script_Port {
public:
    Script_Port(Form1& form, Watched_Port& port, bool simulated);

    void set_data(std::uint8_t value);
    // (pin, level) pairs, levels electrical: data pins 2-9, control pins 1, 14, 16, 17 (and the
    // status pins on the simulated port, which is how its inputs are driven). One write per
    // register touched.
    void set_pins(const std::vector<std::pair<int, int>>& levels);
    // value, held for width, then the data byte before it: two writes, the panel still between.
    void pulse(std::uint8_t value, std::chrono::microseconds width);
    std::uint8_t read(port::Register which);

private:
    // Port_Registers' library: the data register through the form.
    class Lines final : public port::Port_Library {
    public:
        Lines(Form1& form, Watched_Port& port) : form_(form), port_(port) {}
        void Out32(std::uint16_t port_address, std::int16_t value) override;
        // The data register is what the panel wrote last: a port whose data lines do not read back
        // (or a library without Inp32) still gives the panel's pattern.
        std::int16_t Inp32(std::uint16_t port_address) override;

    private:
        Form1& form_;
        Watched_Port& port_;
    };

    Lines lines_;
    port::Port_Registers registers_;
    bool simulated_;
};

// What a script hears while an error is ending the panel.
std::string ending_text();

class Panel_Service {
public:
    virtual ~Panel_Service() = default;
};

// Offers the port to the user's scripts until the returned object goes, where the system lets
// it (none where the bus or the window cannot carry it: the panel goes on alone). Called in the
// toolkit's loop, once the window shows; held: the port the panel opened at its start.
std::unique_ptr<Panel_Service> start_panel_service(Form1& form, Watched_Port& port, const port::Held_Port& held);

}  // namespace app
