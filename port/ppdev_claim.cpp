#include "ppdev_claim.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>
#include <utility>

#include "port_library.h"
#include "ppdev_messages.h"
#include "ppdev_ports.h"

namespace port {

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release()
{
    return std::exchange(fd_, -1);
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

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
            throw Port_Error(claim_timer_message(Claim_Timer_Step::install_handler, errno));

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = ::gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            const int error = errno;
            sigaction(SIGALRM, &old_action_, nullptr);
            throw Port_Error(claim_timer_message(Claim_Timer_Step::create, error));
        }

        const auto nanoseconds = std::max<std::int64_t>(std::chrono::nanoseconds(timeout).count(), 1);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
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
            throw Port_Error(claim_timer_message(Claim_Timer_Step::arm, error));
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
    // Read without a stream: a stream's locale set-up is most of a short program's start.
    std::string text;
    if (read_small_file(active_file, text) != 0 || text.empty())
        return Holder::unknown;
    return text.substr(0, text.find('\n')) == "none" ? Holder::nobody : Holder::another;
}

}  // namespace

// While the port's holder is another device, only looks; where the holder can't be read, claims
// briefly at the same pace. An interrupted claim's file is closed at once: the kernel leaves the
// claim on the port's wait list until then, and would hand the port to it at a later release.
// Any other signal (a stop and continue, a debugger attaching, the program's own) ends a claim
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

std::string active_file_of(const Ppdev_Paths& paths, const std::string& port_entry, const struct stat& node)
{
    std::string entry = port_entry;
    if (entry.empty() && is_ppdev_node(node))
        entry = "parport" + std::to_string(minor(node.st_rdev));
    return entry.empty() ? std::string() : paths.parport_proc_dir + "/" + entry + "/devices/active";
}

}  // namespace port
