// Out32 on Linux: the data register of a parallel port reached through the kernel's ppdev
// driver (/dev/parportN), so no root is needed. By default the port is the one at the address
// the panel writes to (888); --port chooses another one (a PCIe card's, say), by its I/O base
// address or by its device, and the panel's writes go there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "port_library.h"

namespace port {

// Where the kernel describes its parallel ports and where their device nodes are.
struct Ppdev_Paths {
    std::string parport_proc_dir = "/proc/sys/dev/parport";  // parportN/base-addr, parportN/devices/active
    std::string device_dir = "/dev";                         // parportN
};

// Which physical port the panel's port is. Neither set: the port at the panel's own address.
struct Ppdev_Choice {
    std::optional<std::uint16_t> address;  // the port whose I/O base address this is
    std::string device;                    // this ppdev device node, whatever its address
};

// The value of --port: a path (it begins with '/') chooses a device; otherwise an I/O address,
// decimal or hexadecimal with 0x, 1 to 65535. On a bad value: none, and why in problem.
std::optional<Ppdev_Choice> parse_ppdev_choice(std::string_view text, std::string& problem);

class Ppdev_Port final : public Port_Library {
public:
    using Paths = Ppdev_Paths;

    explicit Ppdev_Port(Ppdev_Choice choice = {}, Paths paths = Paths(),
                        std::chrono::milliseconds claim_timeout = std::chrono::seconds(3));
    ~Ppdev_Port() override;  // releases the port; writes nothing
    Ppdev_Port(const Ppdev_Port&) = delete;
    Ppdev_Port& operator=(const Ppdev_Port&) = delete;

    // The first call finds, opens and claims the chosen port, waiting up to claim_timeout while
    // another device holds it; its port_address is the panel's port from then on. A failure
    // throws Port_Error ("Headline\n\nDetail") naming the chosen port, the cause and the fix.
    void Out32(std::int16_t port_address, std::int16_t value) override;

private:
    void open_port(std::uint16_t panel_address);

    Ppdev_Choice choice_;
    Paths paths_;
    std::chrono::milliseconds claim_timeout_;
    int fd_ = -1;
    std::uint16_t panel_address_ = 0;
    std::string device_;
    std::string port_name_;  // the device, and its address where known
    std::string it_is_;  // "It is the parallel port at 888 (0x378). ", where the address is known
};

}  // namespace port
