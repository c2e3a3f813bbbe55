// The parallel ports the kernel lists in /proc/sys/dev/parport (parportN/base-addr), and the
// offer of them where the chosen port is not among them.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ppdev_types.h"

namespace port {

struct Known_Port {
    std::string name;                   // parportN
    std::optional<unsigned long> base;  // none: its base-addr is not a number, or can't be read
    int read_error = 0;                 // why base-addr could not be read (errno), else 0
};

// The ports the kernel lists, in N's order.
struct Port_List {
    bool proc_missing = false;  // no parport driver at all
    int read_error = 0;         // the directory exists but can't be read (errno)
    std::vector<Known_Port> ports;
};

bool is_port_entry(std::string_view name);

// ppdev's device node: a character device of major 99, its minor the port's N.
bool is_ppdev_node(const struct stat& node);

Port_List list_ports(const std::string& proc_dir);

// A /proc file's text (at most a page), or the errno of why it can't be read.
int read_small_file(const std::string& path, std::string& text);

// The base-addr file of a listed port.
std::string base_addr_file(const std::string& proc_dir, const std::string& name);

// Whether --port takes the port by its address (1 to 65535); else by its device.
bool has_io_address(const Known_Port& known);

// The port the kernel lists at address. Where there is none but others with an address, offer
// (if given) may take one of them instead; otherwise throws the error that says which there are.
Known_Port find_port(const Ppdev_Paths& paths, Io_Address address, const Port_Offer& offer);

}  // namespace port
