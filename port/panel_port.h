// What a running panel tells the same user's scripts (lptctl) of the port it holds, and where
// they find it: both programs read this, so it is written once.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "port_address.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace port {

// The panel's service on the user's D-Bus session bus.
inline constexpr const char* panel_bus_name = "org.lptpanel.lptpanel";
inline constexpr const char* panel_object_path = "/org/lptpanel/lptpanel";
inline constexpr const char* panel_interface = "org.lptpanel.lptpanel.Port";
// The error a failed port access answers with; its message is the panel's own.
inline constexpr const char* panel_port_error = "org.lptpanel.lptpanel.Error.Port";

struct Held_Port {
    bool simulated = false;
    std::string device;                 // the ppdev node; empty where none
    std::optional<unsigned long> base;  // its I/O base address, where known
};

// Whether the panel's port is the one a script chose: the simulated port for --simulate, else the
// device named, else the address (888 where none is chosen). device: the chosen device as the
// system resolves it (links followed).
inline bool panel_holds(const Held_Port& held, bool simulate, const Port_Choice& choice, const std::string& device)
{
    if (held.simulated || simulate)
        return held.simulated && simulate;
    if (!choice.device.empty())
        return !held.device.empty() && held.device == device;
    return held.base && *held.base == choice.address.value_or(888);
}

#ifdef _WIN32
// The panel's service on Windows: a message-only window of this class, which takes
// WM_COPYDATA from a program of the same user and session. dwData is the request; the answer
// comes back as a WM_COPYDATA to the window named in wParam, before SendMessage returns, its
// dwData one of Panel_Answer.
inline constexpr const wchar_t* panel_window_class = L"lptpanel.Service";

enum class Panel_Request : unsigned long {
    set_data = 1,   // 1 byte
    set_pins = 2,   // (pin, level) byte pairs
    pulse = 3,      // 1 byte, then the width in microseconds, 8 bytes, least significant first
    read = 4,       // 1 byte: the register (0 data, 1 status, 2 control); answer: 1 byte
    held_port = 5,  // answer: the I/O base address, 2 bytes, least significant first
};

enum class Panel_Answer : unsigned long {
    done = 0x100,         // the answer's bytes, where the request has some
    port_error = 0x101,   // the panel's message (UTF-8); the panel ends on it
    refused = 0x102,      // a request the panel does not take, and why (UTF-8)
};
#else
// The user's session bus as both programs reach it: DBUS_SESSION_BUS_ADDRESS, else the bus in
// the user's runtime folder ($XDG_RUNTIME_DIR, else /run/user/UID, where cron and the like
// leave the variable unset), a socket of the user's own. None else: nothing is started to find one.
inline std::optional<std::string> session_bus_address()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
    const std::string bus = folder + "/bus";
    struct stat socket {};
    if (::stat(bus.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) || socket.st_uid != ::getuid())
        return std::nullopt;
    return "unix:path=" + bus;
}
#endif

}  // namespace port
