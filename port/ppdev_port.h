// Out32 on Linux: the data register of the parallel port at the given I/O base address,
// reached through the kernel's ppdev driver (/dev/parportN), so no root is needed.
#pragma once

#include <chrono>
#include <string>

#include "port_library.h"

namespace port {

// Where the kernel describes its parallel ports and where their device nodes are.
struct Ppdev_Paths {
    std::string parport_proc_dir = "/proc/sys/dev/parport";  // parportN/base-addr
    std::string device_dir = "/dev";                         // parportN
};

class Ppdev_Port final : public Port_Library {
public:
    using Paths = Ppdev_Paths;

    explicit Ppdev_Port(Paths paths = Paths(), std::chrono::milliseconds claim_timeout = std::chrono::seconds(3));
    ~Ppdev_Port() override;  // releases the port; writes nothing
    Ppdev_Port(const Ppdev_Port&) = delete;
    Ppdev_Port& operator=(const Ppdev_Port&) = delete;

    // The first call finds, opens and claims the port at port_address; a failure throws
    // Port_Error with a message that names the device, the cause and the fix.
    void Out32(std::int16_t port_address, std::int16_t value) override;

private:
    void open_port(std::uint16_t address);

    Paths paths_;
    std::chrono::milliseconds claim_timeout_;
    int fd_ = -1;
    std::uint16_t address_ = 0;
    std::string device_;
};

}  // namespace port
