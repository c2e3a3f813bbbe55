#include "ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace port {

namespace {

std::string errno_text(int error)
{
    return std::strerror(error);
}

std::string hex_text(unsigned long address)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lX", address);
    return hex;
}

std::string address_text(unsigned long address)
{
    return std::to_string(address) + " (" + hex_text(address) + ")";
}

// A Port_Error's text: a short headline, a blank line, then the detail.
std::string message(const std::string& headline, const std::string& detail)
{
    return headline + "\n\n" + detail;
}

const char* const load_drivers = "load the drivers: sudo modprobe parport_pc ppdev";
const char* const simulate_offer = "To try the panel without a port: lptpanel --simulate";
const char* const start_again = "Close that program and start lptpanel again.";

// Closes on every error path until the port is ours.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The first number of a base-addr file ("888\t1912\n": base, then base_hi).
std::optional<unsigned long> first_number(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    unsigned long number = 0;
    const auto [rest, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || (rest != end && *rest != '\t' && *rest != ' ' && *rest != '\n'))
        return std::nullopt;
    return number;
}

bool is_port_entry(std::string_view name)
{
    constexpr std::string_view prefix = "parport";
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

struct Known_Port {
    std::string name;                   // parportN
    std::optional<unsigned long> base;  // none: its base-addr can't be read
};

// The ports the kernel lists, in N's order.
struct Port_List {
    bool proc_missing = false;  // no parport driver at all
    std::string read_error;     // the directory exists but can't be read
    std::vector<Known_Port> ports;
};

Port_List list_ports(const std::string& proc_dir)
{
    namespace fs = std::filesystem;
    Port_List list;
    std::error_code error;
    fs::directory_iterator entries(proc_dir, error);
    if (error == std::errc::no_such_file_or_directory) {
        list.proc_missing = true;
        return list;
    }
    if (error) {
        list.read_error = error.message();
        return list;
    }
    std::vector<std::string> names;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (is_port_entry(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        std::ifstream file(proc_dir + "/" + name + "/base-addr");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        list.ports.push_back({name, file.bad() ? std::nullopt : first_number(text)});
    }
    return list;
}

// One line per listed port with the --port that chooses it: by address where it has one that
// --port takes, else by its device.
std::string choices_text(const Port_List& list, const std::string& device_dir)
{
    std::string text;
    for (const Known_Port& known : list.ports) {
        const bool by_address = known.base && *known.base >= 1 && *known.base <= 0xFFFF;
        text += "\n- " + known.name +
                (known.base ? " at " + address_text(*known.base) : std::string(" (its base-addr cannot be read)")) +
                ": lptpanel --port " + (by_address ? hex_text(*known.base) : device_dir + "/" + known.name);
    }
    return text;
}

// What to tell a user whose chosen port is not among those listed: the others and how to
// choose one, or, with none listed, which drivers would find one.
std::string elsewhere_detail(const Port_List& list, const Ppdev_Paths& paths, const std::string& ports_intro)
{
    const std::string& proc_dir = paths.parport_proc_dir;
    if (list.proc_missing)
        return "The kernel's parport driver is not loaded (" + proc_dir +
               " does not exist). If this machine has a parallel port, " + load_drivers + ".\n" + simulate_offer;
    if (!list.read_error.empty())
        return "Cannot read " + proc_dir + ": " + list.read_error + ".\n" + simulate_offer;
    if (list.ports.empty())
        return proc_dir + " lists no parallel port. If this machine has one, " + load_drivers + ".\n" +
               simulate_offer;
    return ports_intro + ". Choose one with --port:" + choices_text(list, paths.device_dir) + "\n" + simulate_offer;
}

std::string find_port(const Ppdev_Paths& paths, std::uint16_t address)
{
    const Port_List list = list_ports(paths.parport_proc_dir);
    for (const Known_Port& known : list.ports)
        if (known.base && *known.base == address)
            return known.name;
    throw Port_Error(message("No parallel port at " + address_text(address), elsewhere_detail(list, paths, "This machine has parallel ports at other addresses")));
}

std::string seconds_text(std::chrono::milliseconds timeout)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(timeout.count()) / 1000.0);
    return text;
}

[[noreturn]] void throw_claim_timer_error(const std::string& what, int error)
{
    throw Port_Error(message("Cannot wait for the parallel port", what + ": " + errno_text(error)));
}

void no_op(int) {}

// ppdev runs every ioctl of every port under one lock, and a PPCLAIM that sleeps for a held
// port sleeps holding it: the holder's own writes and its release wait until the claim returns.
// A port held by another device at the kernel's own handover may also lock up the machine. So
// the wait for a held port is spent outside the kernel, looking at the port's holder at this
// pace, and a claim may sleep only this long, for a port taken between the look and the claim.
constexpr auto look_pace = std::chrono::milliseconds(50);
constexpr auto claim_slice = std::chrono::milliseconds(50);

// A timer aimed at this thread interrupts a PPCLAIM that sleeps (a process-wide alarm may be
// taken by another thread, and the claim would sleep on); the handler has no SA_RESTART, so the
// ioctl returns EINTR. The timer keeps firing after the first shot in case that one landed
// before the ioctl slept.
class Claim_Deadline {
public:
    explicit Claim_Deadline(std::chrono::milliseconds timeout)
    {
        struct sigaction action {};
        action.sa_handler = no_op;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGALRM, &action, &old_action_) != 0)
            throw_claim_timer_error("cannot install the timeout's signal handler", errno);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = ::gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            const int error = errno;
            sigaction(SIGALRM, &old_action_, nullptr);
            throw_claim_timer_error("cannot create the timer", error);
        }

        itimerspec when{};
        when.it_value.tv_nsec = std::max<long>(static_cast<long>(std::chrono::nanoseconds(timeout).count()), 1);
        when.it_interval.tv_nsec = 50'000'000;
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        int error = timer_settime(timer_, 0, &when, nullptr) != 0 ? errno : 0;
        // pthread_sigmask returns its error; errno is not set.
        if (error == 0)
            error = pthread_sigmask(SIG_UNBLOCK, &alarm, &old_mask_);
        if (error != 0) {
            timer_delete(timer_);
            sigaction(SIGALRM, &old_action_, nullptr);
            throw_claim_timer_error("cannot arm the timer", error);
        }
    }

    // Deleting the timer also drops a signal of it still pending.
    ~Claim_Deadline()
    {
        timer_delete(timer_);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }

    Claim_Deadline(const Claim_Deadline&) = delete;
    Claim_Deadline& operator=(const Claim_Deadline&) = delete;

private:
    struct sigaction old_action_ {};
    sigset_t old_mask_{};
    timer_t timer_{};
};

// Who holds the port, as parportN/devices/active tells: a device's name, or "none".
enum class Holder { nobody, another, unknown };

Holder port_holder(const std::string& active_file)
{
    if (active_file.empty())
        return Holder::unknown;
    std::ifstream file(active_file);
    std::string name;
    if (!std::getline(file, name))
        return Holder::unknown;
    return name == "none" ? Holder::nobody : Holder::another;
}

constexpr int still_held = -1;

// 0, still_held when the port was held until the deadline, or the claim's errno. While the
// port's holder is another device, only looks; where the holder can't be read, claims briefly
// at the same pace. An interrupted claim's file is closed at once: the kernel leaves the claim
// on the port's wait list until then, and would hand the port to it at a later release. Any
// other signal (a stop and continue, a debugger attaching, the program's own) ends a claim
// early the same way, and the wait goes on until the deadline.
int claim(Fd& fd, const std::string& device, const std::string& active_file, std::chrono::milliseconds timeout)
{
    struct stat first {};
    if (::fstat(fd.get(), &first) != 0)
        return errno;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (port_holder(active_file) != Holder::another) {
            if (fd.get() < 0) {
                fd.reset(::open(device.c_str(), O_RDWR | O_CLOEXEC));
                struct stat again {};
                if (fd.get() < 0 || ::fstat(fd.get(), &again) != 0)
                    return errno;
                if (again.st_rdev != first.st_rdev || again.st_ino != first.st_ino)
                    return ENODEV;  // the node was replaced: the port has gone away
            }
            int result = 0;
            {
                const Claim_Deadline slice(claim_slice);
                result = ::ioctl(fd.get(), PPCLAIM) == 0 ? 0 : errno;
            }
            if (result != EINTR)
                return result;
            fd.reset(-1);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return still_held;
        std::this_thread::sleep_until(std::min(now + look_pace, deadline));
    }
}

// parportN/devices/active of the port behind a device: by the node's name where the kernel
// lists a port of that name, else by a ppdev node's minor number (ppdev's minor N is parportN).
std::string active_file_of(const Ppdev_Paths& paths, const std::string& port_entry, const struct stat& node)
{
    constexpr unsigned ppdev_major = 99;
    std::string entry = port_entry;
    if (entry.empty() && S_ISCHR(node.st_mode) && major(node.st_rdev) == ppdev_major)
        entry = "parport" + std::to_string(minor(node.st_rdev));
    return entry.empty() ? std::string() : paths.parport_proc_dir + "/" + entry + "/devices/active";
}

}  // namespace

std::optional<Ppdev_Choice> parse_ppdev_choice(std::string_view text, std::string& problem)
{
    if (text.empty()) {
        problem = "--port needs an I/O address or a device";
        return std::nullopt;
    }
    if (text.front() == '/')
        return Ppdev_Choice{std::nullopt, std::string(text)};

    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hexadecimal ? text.substr(2) : text;
    const int base = hexadecimal ? 16 : 10;
    unsigned long address = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address, base);
    const bool number = !digits.empty() && rest == digits.data() + digits.size() &&
                        (error == std::errc() || error == std::errc::result_out_of_range);
    if (!number) {
        problem = "--port '" + std::string(text) +
                  "' is neither an I/O address (decimal, or hexadecimal with 0x) nor a device (a path beginning with /)";
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range || address < 1 || address > 0xFFFF) {
        problem = "--port " + std::string(text) + " is out of range: an I/O address is 1 to 65535 (0xFFFF)";
        return std::nullopt;
    }
    return Ppdev_Choice{static_cast<std::uint16_t>(address), {}};
}

Ppdev_Port::Ppdev_Port(Ppdev_Choice choice, Paths paths, std::chrono::milliseconds claim_timeout)
    : choice_(std::move(choice)), paths_(std::move(paths)), claim_timeout_(claim_timeout)
{
}

// Release and close only: the data lines keep the last pattern.
Ppdev_Port::~Ppdev_Port()
{
    if (fd_ < 0)
        return;
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
}

void Ppdev_Port::Out32(std::int16_t port_address, std::int16_t value)
{
    const auto address = static_cast<std::uint16_t>(port_address);
    if (fd_ < 0)
        open_port(address);
    else if (address != panel_address_)
        throw Port_Error(message("Refusing to write to I/O address " + address_text(address),
                                 "This program writes only to its port " + address_text(panel_address_) +
                                     ", which goes to " + port_name_ + "."));

    unsigned char byte = static_cast<unsigned char>(static_cast<std::uint16_t>(value) & 0xFFu);
    if (::ioctl(fd_, PPWDATA, &byte) != 0) {
        const int error = errno;
        throw Port_Error(message("Cannot write to " + device_, it_is_ + "Writing " + std::to_string(byte) +
                                                                   " to its data register failed: " +
                                                                   errno_text(error) + "."));
    }
}

void Ppdev_Port::open_port(std::uint16_t panel_address)
{
    const bool by_device = !choice_.device.empty();
    std::optional<unsigned long> base;
    std::string device;
    std::string port_entry;  // parportN, where the kernel lists the chosen port
    if (by_device) {
        device = choice_.device;
        // Name the port's address too where the device is the node of a parportN the kernel lists.
        const std::filesystem::path path(device);
        const std::string name = path.filename().string();
        if (path.parent_path() == std::filesystem::path(paths_.device_dir) && is_port_entry(name))
            for (const Known_Port& known : list_ports(paths_.parport_proc_dir).ports)
                if (known.name == name) {
                    base = known.base;
                    port_entry = name;
                }
    } else {
        const std::uint16_t address = choice_.address.value_or(panel_address);
        port_entry = find_port(paths_, address);
        device = paths_.device_dir + "/" + port_entry;
        base = address;
    }
    const std::string port_name = base ? device + ", the parallel port at " + address_text(*base) : device;
    const std::string it_is = base ? "It is the parallel port at " + address_text(*base) + ". " : "";
    const std::string not_ppdev = device + " is not a ppdev device";
    const auto not_ppdev_detail = [&](const std::string& what) {
        return (base ? "It stands for the parallel port at " + address_text(*base) + ", but " + what
                     : "It " + what.substr(what.find(' ') + 1)) +
               ". ";
    };
    // A device the user named may be any file; the node the kernel's port list led to should be ppdev's.
    const auto ppdev_fix = [&]() -> std::string {
        if (!by_device)
            return "The port's node must be the ppdev device (a character device of major 99): remove what is "
                   "there and load the driver: sudo modprobe ppdev";
        const std::string choices = choices_text(list_ports(paths_.parport_proc_dir), paths_.device_dir);
        return "--port needs the ppdev device of a parallel port (a character device of major 99)." +
               (choices.empty() ? choices : " This machine has these parallel ports:" + choices);
    };

    Fd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            if (by_device && !base)
                throw Port_Error(message(device + " does not exist",
                                         elsewhere_detail(list_ports(paths_.parport_proc_dir), paths_,
                                                          "This machine has these parallel ports")));
            throw Port_Error(message("The ppdev driver is not loaded",
                                     port_name + ", does not exist: it is made by the ppdev driver. "
                                                 "Load the driver: sudo modprobe ppdev"));
        case EACCES:
        case EPERM:
            throw Port_Error(message("No permission to use " + device,
                                     it_is + "Members of the group lp may use it (permission denied for this user). "
                                             "Add yourself to the group: sudo usermod -aG lp $USER, then log in again."));
        case EISDIR:
            throw Port_Error(message(not_ppdev, not_ppdev_detail("it is a directory") + ppdev_fix()));
        case ENXIO:
        case ENODEV:
            throw Port_Error(message("No driver behind " + device,
                                     it_is + "Its device node has no driver behind it (" + errno_text(error) + "); " +
                                         load_drivers + "."));
        default:
            throw Port_Error(message("Cannot open " + device, it_is + errno_text(error) + "."));
        }
    }

    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        throw Port_Error(message("Cannot examine " + device, it_is + errno_text(error) + "."));
    }
    if (!S_ISCHR(status.st_mode))
        throw Port_Error(message(not_ppdev, not_ppdev_detail("it is not a character device") + ppdev_fix()));

    // No PPEXCL: the kernel refuses an exclusive registration while any other driver,
    // such as lp, has a device on the port, even an idle one. Claiming is enough to
    // keep a second lptpanel or a print job off the port while this one runs.
    switch (const int error = claim(fd, device, active_file_of(paths_, port_entry, status), claim_timeout_)) {
    case 0:
        break;
    case still_held:
        throw Port_Error(message(device + " is busy", it_is + "It has been held by another program (another lptpanel, "
                                                              "or a print job) for " +
                                                          seconds_text(claim_timeout_) + ". " + start_again));
    case ENOTTY:
    case EINVAL:
        throw Port_Error(message(not_ppdev, not_ppdev_detail("it refuses ppdev's PPCLAIM (" + errno_text(error) + ")") +
                                               ppdev_fix()));
    // The port was there a moment ago, so ppdev could not register on it: another program
    // holds it with PPEXCL, or it went away in between.
    case ENXIO:
    case ENODEV:
        throw Port_Error(message(device + " is held by another program",
                                 it_is + "Another program holds it exclusively, or the port has gone away (" +
                                     errno_text(error) + "). " + start_again));
    default:
        throw Port_Error(message("Cannot claim " + device, it_is + errno_text(error) + "."));
    }

    fd_ = fd.release();
    panel_address_ = panel_address;
    device_ = device;
    port_name_ = port_name;
    it_is_ = it_is;
}

}  // namespace port
