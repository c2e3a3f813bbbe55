// What the ppdev binding's parts share: where the kernel describes its ports, which port was
// chosen, and the offer of others where it is not there. The façade is ppdev_port.h.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "port_address.h"

namespace port {

// Where the kernel describes its parallel ports and where their device nodes are.
struct Ppdev_Paths {
    std::string parport_proc_dir = "/proc/sys/dev/parport";  // parportN/base-addr, parportN/devices/active
    std::string device_dir = "/dev";                         // parportN
};

// Which physical port the panel's port is: an address, or a ppdev device node.
using Ppdev_Choice = Port_Choice;

// A port the kernel lists, as offered to the user in place of a chosen one that is not there.
struct Offered_Port {
    std::string name;    // parportN
    Io_Address address;  // its I/O base address
};

// Asked, before anything is written, where no port is at the chosen address but the kernel lists
// others: message is the error that would end the program, ports those others (with an
// address). Returns the one to use instead, or none for the error.
using Port_Offer = std::function<std::optional<std::size_t>(const std::string& message,
                                                            const std::vector<Offered_Port>& ports)>;

}  // namespace port
