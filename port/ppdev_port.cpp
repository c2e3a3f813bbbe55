#include "ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include <optional>
#include <utility>
#include <vector>

namespace port {

namespace {

std::string errno_text(int error)
{
    return std::strerror(error);
}

std::string address_text(unsigned long address)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lX", address);
    return std::to_string(address) + " (" + hex + ")";
}

const char* const load_drivers = "load the drivers: modprobe parport_pc ppdev";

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

bool is_port_entry(const std::string& name)
{
    constexpr std::string_view prefix = "parport";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// parportN for the port at address, in N's order; what was seen instead goes into the error.
std::string find_port(const std::string& proc_dir, std::uint16_t address)
{
    namespace fs = std::filesystem;
    const std::string wanted = "no parallel port at I/O address " + address_text(address) + ": ";
    std::error_code error;
    fs::directory_iterator entries(proc_dir, error);
    if (error == std::errc::no_such_file_or_directory)
        throw Port_Error(wanted + proc_dir + " does not exist (the parport driver is not loaded); if the machine has "
                                             "a parallel port, " + load_drivers);
    if (error)
        throw Port_Error(wanted + "cannot read " + proc_dir + ": " + error.message());

    std::vector<std::string> names;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (is_port_entry(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });

    std::string seen;
    for (const std::string& name : names) {
        std::ifstream file(proc_dir + "/" + name + "/base-addr");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto base = file.bad() ? std::nullopt : first_number(text);
        if (base && *base == address)
            return name;
        seen += (seen.empty() ? "" : ", ") + name +
                (base ? " at " + address_text(*base) : " (unreadable base-addr)");
    }
    throw Port_Error(wanted + proc_dir + " lists " + (seen.empty() ? "no ports" : seen) +
                     "; if the machine has a parallel port there, " + load_drivers);
}

void no_op(int) {}

// PPCLAIM sleeps while another program holds the port. A timer aimed at this thread
// interrupts it (a process-wide alarm may be taken by another thread, and the claim
// would sleep on); the handler has no SA_RESTART, so the ioctl returns EINTR. The timer
// keeps firing after the first shot in case that one landed before the ioctl slept.
class Claim_Deadline {
public:
    explicit Claim_Deadline(std::chrono::milliseconds timeout)
    {
        struct sigaction action {};
        action.sa_handler = no_op;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGALRM, &action, &old_action_) != 0)
            throw_errno("cannot install the claim timeout's signal handler");

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = ::gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            const int error = errno;
            sigaction(SIGALRM, &old_action_, nullptr);
            errno = error;
            throw_errno("cannot create the claim timer");
        }

        const auto nanoseconds = std::max<std::int64_t>(std::chrono::nanoseconds(timeout).count(), 1);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        when.it_interval.tv_nsec = 50'000'000;
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        if (timer_settime(timer_, 0, &when, nullptr) != 0 || pthread_sigmask(SIG_UNBLOCK, &alarm, &old_mask_) != 0) {
            const int error = errno;
            timer_delete(timer_);
            sigaction(SIGALRM, &old_action_, nullptr);
            errno = error;
            throw_errno("cannot arm the claim timer");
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
    [[noreturn]] static void throw_errno(const std::string& what)
    {
        throw Port_Error("parallel port: " + what + ": " + errno_text(errno));
    }

    struct sigaction old_action_ {};
    sigset_t old_mask_{};
    timer_t timer_{};
};

int claim(int fd, std::chrono::milliseconds timeout)
{
    const Claim_Deadline deadline(timeout);
    const int result = ::ioctl(fd, PPCLAIM);
    return result == 0 ? 0 : errno;
}

std::string seconds_text(std::chrono::milliseconds timeout)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(timeout.count()) / 1000.0);
    return text;
}

}  // namespace

Ppdev_Port::Ppdev_Port(Paths paths, std::chrono::milliseconds claim_timeout)
    : paths_(std::move(paths)), claim_timeout_(claim_timeout)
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
    else if (address != address_)
        throw Port_Error("refusing to write to I/O address " + address_text(address) + ": this program's port is " +
                         device_ + " at " + address_text(address_));

    unsigned char byte = static_cast<unsigned char>(static_cast<std::uint16_t>(value) & 0xFFu);
    if (::ioctl(fd_, PPWDATA, &byte) != 0)
        throw Port_Error(device_ + ": cannot write " + std::to_string(byte) + " to the data register: " +
                         errno_text(errno));
}

void Ppdev_Port::open_port(std::uint16_t address)
{
    const std::string name = find_port(paths_.parport_proc_dir, address);
    const std::string device = paths_.device_dir + "/" + name;
    const std::string at = ", the parallel port at " + address_text(address) + ",";
    const std::string not_ppdev = device + at + " is not a ppdev device: ";
    const std::string ppdev_fix = "; it must be the ppdev node (character device, major 99): remove what is there "
                                  "and load the driver: modprobe ppdev";

    Fd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            throw Port_Error(device + at + " does not exist: the ppdev driver is not loaded; load it: modprobe ppdev");
        case EACCES:
        case EPERM:
            throw Port_Error(device + at + " may not be opened by this user (permission denied); add the user to the group lp "
                                           "(sudo usermod -aG lp $USER) and log in again");
        case EISDIR:
            throw Port_Error(not_ppdev + "it is a directory" + ppdev_fix);
        case ENXIO:
        case ENODEV:
            throw Port_Error(device + at + " has no driver behind the device node (" + errno_text(error) + "); " +
                             load_drivers);
        default:
            throw Port_Error(device + at + " cannot be opened: " + errno_text(error));
        }
    }

    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw Port_Error(device + at + " cannot be examined: " + errno_text(errno));
    if (!S_ISCHR(status.st_mode))
        throw Port_Error(not_ppdev + "not a character device" + ppdev_fix);

    // No PPEXCL: the kernel refuses an exclusive registration while any other driver,
    // such as lp, has a device on the port, even an idle one. Claiming is enough to
    // keep a second lptpanel or a print job off the port while this one runs.
    switch (const int error = claim(fd.get(), claim_timeout_)) {
    case 0:
        break;
    case EINTR:
        throw Port_Error(device + at + " is busy: held by another program (another lptpanel, or a print job) for " +
                         seconds_text(claim_timeout_) + "; close that program and start again");
    case ENOTTY:
    case EINVAL:
        throw Port_Error(not_ppdev + "PPCLAIM: " + errno_text(error) + ppdev_fix);
    // find_port has just seen the port, so ppdev could not register on it: another program
    // holds it with PPEXCL, or it went away in between.
    case ENXIO:
    case ENODEV:
        throw Port_Error(device + at + " is held exclusively by another program, or the port has gone away (" +
                         errno_text(error) + "); close that program and start again");
    default:
        throw Port_Error(device + at + " cannot be claimed: " + errno_text(error));
    }

    fd_ = fd.release();
    address_ = address;
    device_ = device;
}

}  // namespace port
