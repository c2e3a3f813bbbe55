#include "ppdev_port.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "ppdev_claim.h"
#include "ppdev_messages.h"
#include "ppdev_permission.h"
#include "ppdev_ports.h"

namespace port {

namespace {

bool names_ppdev_node(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && is_ppdev_node(status);
}

// A folder's name as paths compare: each run of slashes one, no slash at the end but the root's.
// (std::filesystem would do, but it brings the C++ streams into every program that lists ports.)
std::string folder_as_compared(std::string_view folder)
{
    std::string compared;
    for (const char c : folder)
        if (c != '/' || compared.empty() || compared.back() != '/')
            compared += c;
    if (compared.size() > 1 && compared.back() == '/')
        compared.pop_back();
    return compared;
}

}  // namespace

std::optional<Ppdev_Choice> parse_ppdev_choice(std::string_view text, std::string& problem, const std::string& name)
{
    return parse_port_choice(text, Port_Value{name, true}, problem);
}

Ppdev_Port::Ppdev_Port(Ppdev_Choice choice, Paths paths, std::chrono::milliseconds claim_timeout)
    : choice_(std::move(choice)), paths_(std::move(paths)), claim_timeout_(claim_timeout), route_(choice_.address)
{
}

void Ppdev_Port::offer_other_ports(Port_Offer offer)
{
    offer_ = std::move(offer);
}

// Release and close only: the data lines keep the last pattern.
Ppdev_Port::~Ppdev_Port()
{
    if (fd_ < 0)
        return;
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
}

Register Ppdev_Port::open_for(std::uint16_t port_address)
{
    const Address_Route::Routed routed = route_.route(port_address);
    if (fd_ < 0)
        open_port(static_cast<Io_Address>(routed.address - static_cast<Io_Address>(routed.register_at)));
    return routed.register_at;
}

void Ppdev_Port::Out32(std::uint16_t port_address, std::int16_t value)
{
    const Register target = open_for(port_address);
    unsigned char byte = static_cast<unsigned char>(static_cast<std::uint16_t>(value) & 0xFFu);
    const Ppdev_Node node{device_, base_, false};
    switch (target) {
    case Register::data:
        if (::ioctl(fd_, PPWDATA, &byte) != 0) {
            const int error = errno;
            throw Port_Error(write_failed_message(node, byte, error));
        }
        return;
    case Register::control:
        // parport_pc turns the data lines round for a set direction bit (0x20).
        byte = static_cast<unsigned char>(byte & ~0x20u);
        if (::ioctl(fd_, PPWCONTROL, &byte) != 0) {
            const int error = errno;
            throw Port_Error(register_access_failed_message(node, target, byte, error));
        }
        return;
    case Register::status:
        break;
    }
    throw Port_Error(register_access_failed_message(node, target, byte, EROFS));
}

std::int16_t Ppdev_Port::Inp32(std::uint16_t port_address)
{
    const Register source = open_for(port_address);
    const unsigned long request = source == Register::data     ? PPRDATA
                                  : source == Register::status ? PPRSTATUS
                                                               : PPRCONTROL;
    unsigned char byte = 0;
    if (::ioctl(fd_, request, &byte) != 0) {
        const int error = errno;
        throw Port_Error(register_access_failed_message({device_, base_, false}, source, std::nullopt, error));
    }
    return byte;
}

bool Ppdev_Port::wait_for_interrupt(std::chrono::microseconds timeout)
{
    if (fd_ < 0)
        return Port_Library::wait_for_interrupt(timeout);
    pollfd watched{fd_, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    const auto start = std::chrono::steady_clock::now();
    if (::ppoll(&watched, 1, &wait, nullptr) <= 0 || !(watched.revents & POLLIN))
        return false;
    int count = 0;
    if (::ioctl(fd_, PPCLRIRQ, &count) == 0 && count > 0)
        return true;
    // Readable without an interrupt counted: not ppdev's poll. The wait is kept all the same.
    std::this_thread::sleep_until(start + timeout);
    return false;
}

void Ppdev_Port::open_port(Io_Address address)
{
    Ppdev_Node node;
    node.chosen_by_user = !choice_.device.empty();
    std::string port_entry;  // parportN, where the kernel lists the chosen port
    if (node.chosen_by_user) {
        node.device = choice_.device;
        // Name the port's address too where the device is the node of a parportN the kernel lists.
        const auto slash = node.device.rfind('/');
        const std::string name = slash == std::string::npos ? node.device : node.device.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? std::string() : node.device.substr(0, slash + 1);
        if (folder_as_compared(folder) == folder_as_compared(paths_.device_dir) && is_port_entry(name))
            for (const Known_Port& known : list_ports(paths_.parport_proc_dir).ports)
                if (known.name == name) {
                    node.base = known.base;
                    port_entry = name;
                }
    } else {
        const Known_Port found = find_port(paths_, address, offer_);
        port_entry = found.name;
        node.device = paths_.device_dir + "/" + found.name;
        node.base = found.base;
    }
    // The ports there are, for the advice to a user whose chosen device is not one.
    const auto ports = [&] { return list_ports(paths_.parport_proc_dir); };

    Fd fd(::open(node.device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            if (node.chosen_by_user && !node.base)
                throw Port_Error(device_missing_message(node.device, ports(), paths_));
            throw Port_Error(ppdev_not_loaded_message(node));
        case EACCES:
        case EPERM:
            throw Port_Error(no_permission_message(node, permission_refusal(node.device)));
        case EISDIR:
            throw Port_Error(not_ppdev_message(node, Not_Ppdev::directory, error, ports(), paths_));
        case ENXIO:
        case ENODEV:
            // A device the user named that is no port the kernel lists (a terminal, say): not a
            // matter of the parallel-port drivers. ppdev's own node is, whatever the list says.
            if (node.chosen_by_user && port_entry.empty() && !names_ppdev_node(node.device))
                throw Port_Error(not_ppdev_message(node, Not_Ppdev::no_driver, error, ports(), paths_));
            throw Port_Error(no_driver_message(node, error));
        default:
            throw Port_Error(failed_message(node, Failed_Step::open, error));
        }
    }

    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw Port_Error(failed_message(node, Failed_Step::examine, errno));
    if (!S_ISCHR(status.st_mode))
        throw Port_Error(not_ppdev_message(node, Not_Ppdev::not_character_device, 0, ports(), paths_));

    // No PPEXCL: the kernel refuses an exclusive registration while any other driver,
    // such as lp, has a device on the port, even an idle one. Claiming is enough to
    // keep a second lptpanel or a print job off the port while this one runs.
    switch (const int error = claim(fd, node.device, active_file_of(paths_, port_entry, status), claim_timeout_)) {
    case 0:
        break;
    case still_held:
        throw Port_Error(busy_message(node, claim_timeout_));
    case ENOTTY:
    case EINVAL:
        throw Port_Error(not_ppdev_message(node, Not_Ppdev::refuses_claim, error, ports(), paths_));
    // The port was there a moment ago, so ppdev could not register on it: another program
    // holds it with PPEXCL, or it went away in between.
    case ENXIO:
    case ENODEV:
        throw Port_Error(held_exclusively_message(node, error));
    default:
        throw Port_Error(failed_message(node, Failed_Step::claim, error));
    }

    fd_ = fd.release();
    if (node.base)
        route_.name_destination(node.device, *node.base);
    else
        route_.name_destination(node.device);
    device_ = node.device;
    base_ = node.base;
}

}  // namespace port
