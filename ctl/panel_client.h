// A running lptpanel's port, as lptctl reaches it: the panel writes and reads for it, and its
// boxes follow. One binding per system (panel_client_linux.cpp: the session bus through
// libdbus, no desktop library; panel_client_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "port/panel_port.h"
#include "port/port_registers.h"

namespace ctl {

// Out32 of the data register and Inp32 of the three go to the panel; the commands that must
// not be split (set PIN=LEVEL, pulse) go whole. A failure, the panel's or the bus's, throws
// port::Port_Error with the panel's message.
class Panel_Client : public port::Port_Library {
public:
    virtual port::Held_Port held() = 0;
    virtual void set_pins(const std::vector<std::pair<port::Connector_Pin, int>>& levels) = 0;
    virtual void pulse(std::uint8_t value, std::chrono::microseconds width) = 0;
};

// The panel the user runs, where one answers; none else (nothing started to find one).
std::unique_ptr<Panel_Client> running_panel();

}  // namespace ctl
