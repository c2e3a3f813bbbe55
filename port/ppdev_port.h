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
#include "ppdev_types.h"

namespace port {

// The value of --port (or of a settings file's port, called name in the messages), as
// parse_port_choice takes it with devices. On a bad value: none, and why in problem.
std::optional<Ppdev_Choice> parse_ppdev_choice(std::string_view text, std::string& problem,
                                               const std::string& name = "--port");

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
    // The data and control registers (at port_address + 0 and + 2): PPWDATA, PPWCONTROL. The
    // control register's direction bit is kept clear: the data lines stay outputs.
    void Out32(std::uint16_t port_address, std::int16_t value) override;
    // Data, status or control: PPRDATA, PPRSTATUS, PPRCONTROL; the first call opens as Out32's.
    std::int16_t Inp32(std::uint16_t port_address) override;
    // The kernel counts the port's interrupts where it has one (ppdev enables it at the claim):
    // poll, then PPCLRIRQ. Without an interrupt the poll only times out.
    bool wait_for_interrupt(std::chrono::microseconds timeout) override;

    // Where the chosen address (or the panel's own) has no port, offer may choose another.
    void offer_other_ports(Port_Offer offer);

    // The port the first access opened: its device node, and its address where the kernel
    // lists one. Empty before.
    const std::string& device() const { return device_; }
    std::optional<unsigned long> base() const { return base_; }

private:
    // The register an access goes to, the port open.
    Register open_for(std::uint16_t port_address);

    void open_port(Io_Address address);

    Ppdev_Choice choice_;
    Paths paths_;
    std::chrono::milliseconds claim_timeout_;
    Address_Route route_;
    Port_Offer offer_;
    int fd_ = -1;
    std::string device_;
    std::optional<unsigned long> base_;  // the port's address, where the kernel lists it
};

}  // namespace port
