#include "ppdev_stand_in.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/ppdev.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace ppdev_test {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture without a filter; run checks for it before it creates anything.
constexpr std::uint32_t this_arch = 0;
#endif

// The filter reads the low word of the request argument where a little-endian machine keeps it.
static_assert(std::endian::native == std::endian::little);

// The listener for this thread's ppdev ioctls, or -errno.
int intercept_ppdev_ioctls()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 0, 12),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 10),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPCLAIM, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPWDATA, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPRELEASE, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPRDATA, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPRSTATUS, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPRCONTROL, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPWCONTROL, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPCLRIRQ, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PPDATADIR, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Both only for the calling thread: it ends with the run.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -errno;
    const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    return listener < 0 ? -errno : static_cast<int>(listener);
}

// Takes 0 or a positive errno and negates it for the kernel. With 0, the zeroed val makes the
// caller's ioctl return 0.
void respond(int listener, std::uint64_t id, int error)
{
    seccomp_notif_resp response{};
    response.id = id;
    response.error = -error;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);  // ENOENT: the caller has given up
}

}  // namespace

std::string request_name(unsigned long request)
{
    switch (request) {
    case PPCLAIM: return "PPCLAIM";
    case PPWDATA: return "PPWDATA";
    case PPRELEASE: return "PPRELEASE";
    case PPRDATA: return "PPRDATA";
    case PPRSTATUS: return "PPRSTATUS";
    case PPRCONTROL: return "PPRCONTROL";
    case PPWCONTROL: return "PPWCONTROL";
    case PPCLRIRQ: return "PPCLRIRQ";
    case PPDATADIR: return "PPDATADIR";
    }
    return std::to_string(request);
}

std::string Ppdev_Stand_In::run(const std::function<void()>& body)
{
    if (this_arch == 0)
        return "no seccomp filter for this architecture";
    const int done = ::eventfd(0, EFD_CLOEXEC);
    if (done < 0)
        return std::string("eventfd: ") + std::strerror(errno);

    std::promise<int> listener_ready;
    std::exception_ptr failure;
    std::thread device_user([&] {
        const int listener = intercept_ppdev_ioctls();
        listener_ready.set_value(listener);
        if (listener < 0)
            return;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        ::eventfd_write(done, 1);
    });
    const int listener = listener_ready.get_future().get();
    if (listener < 0) {
        device_user.join();
        ::close(done);
        return std::string("cannot intercept ioctls with seccomp: ") + std::strerror(-listener);
    }

    // A claim held this long was not interrupted by its caller: answer it so the run ends.
    constexpr auto patience = std::chrono::seconds(10);
    std::vector<std::uint64_t> held;
    std::optional<std::chrono::steady_clock::time_point> held_since;
    for (;;) {
        pollfd watched[] = {{listener, POLLIN, 0}, {done, POLLIN, 0}};
        ::poll(watched, 2, 100);
        if (watched[1].revents & POLLIN)
            break;
        if (held_since && std::chrono::steady_clock::now() - *held_since > patience) {
            stuck = true;
            for (const std::uint64_t id : held)
                respond(listener, id, EDEADLK);
            held.clear();
        }
        if (!(watched[0].revents & POLLIN))
            continue;
        seccomp_notif notification{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notification) != 0)
            continue;
        const auto& arguments = notification.data.args;
        Ioctl_Call call{static_cast<unsigned long>(arguments[1] & 0xFFFFFFFFu), static_cast<int>(arguments[0]), -1};
        // The caller is a thread of this process, blocked in the ioctl: its argument is readable here.
        auto* argument = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(arguments[2]));
        if (call.request == PPWDATA || call.request == PPWCONTROL)
            call.byte = *argument;
        // fd is this process's own too.
        struct stat file {};
        if (::fstat(call.fd, &file) == 0)
            call.inode = file.st_ino;
        // O_APPEND, which no ioctl heeds, marks the open file: a file opened anew lacks it.
        if (const int flags = ::fcntl(call.fd, F_GETFL); flags >= 0) {
            call.file_seen_before = (flags & O_APPEND) != 0;
            ::fcntl(call.fd, F_SETFL, flags | O_APPEND);
        }
        calls.push_back(call);
        const int result = stuck ? EDEADLK : answer(call);
        // The registers as the port keeps them: a write stays, a read that succeeds gives it.
        if (result == 0) {
            if (call.request == PPWDATA)
                data = static_cast<unsigned char>(call.byte);
            else if (call.request == PPWCONTROL)
                control = static_cast<unsigned char>(call.byte);
            else if (call.request == PPRDATA)
                *argument = data;
            else if (call.request == PPRSTATUS)
                *argument = status;
            else if (call.request == PPRCONTROL)
                *argument = control;
            else if (call.request == PPCLRIRQ)
                *reinterpret_cast<int*>(argument) = std::exchange(interrupts, 0);
        }
        if (result == hold) {
            held.push_back(notification.id);
            if (!held_since)
                held_since = std::chrono::steady_clock::now();
            continue;
        }
        respond(listener, notification.id, result);
    }
    device_user.join();
    ::close(listener);
    ::close(done);
    if (failure)
        std::rethrow_exception(failure);
    return {};
}

}  // namespace ppdev_test
