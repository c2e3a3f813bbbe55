// What the ppdev binding tells the user when the port can't be used: each kind of problem with
// its facts; the words are the catalogue's. Each message is "Headline\n\nDetail".
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ppdev_permission.h"
#include "ppdev_ports.h"
#include "ppdev_types.h"

namespace port {

// The device node of a port, and the port's address where the kernel lists it.
struct Ppdev_Node {
    std::string device;
    std::optional<unsigned long> base;
    bool chosen_by_user = false;  // --port DEVICE: may be any file
};

// No port at address: the ports there are and the --port of each, or which drivers would find one.
std::string no_port_at_address_message(Io_Address address, const Port_List& list, const Ppdev_Paths& paths);
// A device the user chose, which does not exist and is not a port the kernel lists.
std::string device_missing_message(const std::string& device, const Port_List& list, const Ppdev_Paths& paths);
// The node of a listed port is missing.
std::string ppdev_not_loaded_message(const Ppdev_Node& node);
std::string no_permission_message(const Ppdev_Node& node, const Permission_Refusal& refusal);

enum class Not_Ppdev { directory, not_character_device, refuses_claim, no_driver };
// list: the ports there are, for a device the user chose.
std::string not_ppdev_message(const Ppdev_Node& node, Not_Ppdev why, int error, const Port_List& list,
                              const Ppdev_Paths& paths);
// A listed port's node without a driver behind it.
std::string no_driver_message(const Ppdev_Node& node, int error);

enum class Failed_Step { open, examine, claim };
std::string failed_message(const Ppdev_Node& node, Failed_Step step, int error);
std::string busy_message(const Ppdev_Node& node, std::chrono::milliseconds held_for);
std::string held_exclusively_message(const Ppdev_Node& node, int error);
std::string write_failed_message(const Ppdev_Node& node, unsigned char byte, int error);
// A read of any register (byte: none), or a write of the control or status register.
std::string register_access_failed_message(const Ppdev_Node& node, Register which, std::optional<unsigned char> byte,
                                           int error);

enum class Claim_Timer_Step { install_handler, create, arm };
std::string claim_timer_message(Claim_Timer_Step step, int error);

}  // namespace port
