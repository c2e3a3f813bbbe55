// The claim of a ppdev port, waiting up to a deadline while another device holds it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "ppdev_types.h"

namespace port {

// Closes on every error path until the port is ours.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release();
    void reset(int fd);

private:
    int fd_;
};

// claim's result where the port was held by another device until the deadline.
constexpr int still_held = -1;

// 0, still_held, or the claim's errno. fd may be closed and opened again on the way (device is
// its node); active_file is the port's devices/active, or empty where it is not known.
int claim(Fd& fd, const std::string& device, const std::string& active_file, std::chrono::milliseconds timeout);

// parportN/devices/active of the port behind a device: by the node's name where the kernel
// lists a port of that name, else by a ppdev node's minor number (ppdev's minor N is parportN).
std::string active_file_of(const Ppdev_Paths& paths, const std::string& port_entry, const struct stat& node);

}  // namespace port
