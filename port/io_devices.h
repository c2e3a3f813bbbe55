// Which device an I/O address belongs to, checked before the panel's first write where the
// port is reached by address (Windows): a write to another device's register (the keyboard
// controller's, PCI configuration) can reset or hang the machine. The rule is the same for
// every program over the port layer (lptpanel, lptctl); the list is the system's (Windows:
// the devices' allocated resources, inpout32_devices.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "port_address.h"

namespace port {

struct Io_Range {
    Io_Address first = 0, last = 0;
};

struct Io_Device {
    std::string name;  // as the system names it, such as "ECP Printer Port (LPT1)"
    bool parallel_port = false;
    std::vector<Io_Range> ranges;
    std::string port_name;  // a parallel port's name for programs ("LPT1"), where it has one
};

// The devices that have I/O ranges; none where the system says nothing of them (as Wine).
using Io_Devices = std::optional<std::vector<Io_Device>>;

// The system's list (Windows).
Io_Devices system_io_devices();

// The tests' program (lptpanel-seams.exe) puts a made-up list in the system's place; nothing
// else calls it.
using Io_Device_Lookup = Io_Devices (*)();
void replace_io_device_lookup_for_tests(Io_Device_Lookup lookup);

// Why nothing may be written at address, or none. Where devices lists the address's device: a
// device that is not a parallel port is refused. Where there is no list: the ranges that always
// belong to other hardware. what: how the value is called in the message ("--port",
// "C:\lptpanel\lptpanel.ini: port").
std::optional<std::string> io_address_problem(Io_Address address, const Io_Devices& devices, const std::string& what);

// io_address_problem on the system's own list.
std::optional<std::string> check_io_address(Io_Address address, const std::string& what);

}  // namespace port
