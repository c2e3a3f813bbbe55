// Another program on the same port, for the guest: claims a ppdev device as any other
// user of the port would.
//   ppdev_holder <device> hold              claim, print "claimed", wait for a line on stdin, release
//   ppdev_holder <device> hold-excl         the same, with PPEXCL first: no other device may register on the port
//   ppdev_holder <device> read              claim, print the data register's value, release
//   ppdev_holder <device> registers         claim, print "data D status S control C" (as the claim left
//                                           them: the kernel sets the control register on every claim), release
//   ppdev_holder <device> write-every <ms>  claim, print "claimed", write every ms milliseconds until a line on
//                                           stdin, print "writes <count> longest-gap-ms <gap>", release
//   ppdev_holder <device> end-after <ms>    claim, write 0xA5, print "claimed", end ms milliseconds later
//                                           without releasing (the kernel releases the port at the exit)
//   ppdev_holder <device> release-after <ms>  the same, but release after ms milliseconds, print "released",
//                                           keep the device open as long again, print "ended" and end
//   ppdev_holder <device> claim-blocking    a plain claim that sleeps until the port is free, no time-out;
//                                           then write 0x3C, print "claimed", release
#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The holder's last write before it lets go, and the plain waiter's first: told apart in the trace.
constexpr unsigned char holder_last = 0xA5;
constexpr unsigned char waiter_first = 0x3C;

int fail(const char* what, const char* device)
{
    std::fprintf(stderr, "ppdev_holder: %s %s: %s\n", what, device, std::strerror(errno));
    return 1;
}

bool write_data(int fd, unsigned char value)
{
    return ioctl(fd, PPWDATA, &value) == 0;
}

// Writes every period until stdin has a line; prints how many writes and the longest time between two.
bool write_every(int fd, std::chrono::milliseconds period)
{
    using clock = std::chrono::steady_clock;
    long count = 0;
    clock::duration longest{};
    auto last = clock::now();
    for (unsigned char value = 0x0F;; value = static_cast<unsigned char>(~value)) {
        if (!write_data(fd, value))
            return false;
        const auto now = clock::now();
        if (count++ > 0)
            longest = std::max(longest, now - last);
        last = now;
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, static_cast<int>(period.count())) > 0)
            break;
    }
    std::string line;
    std::getline(std::cin, line);
    std::cout << "writes " << count << " longest-gap-ms "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[2] : "";
    const bool timed = mode == "write-every" || mode == "end-after" || mode == "release-after";
    if (argc != (timed ? 4 : 3) ||
        (!timed && mode != "hold" && mode != "hold-excl" && mode != "read" && mode != "registers" &&
         mode != "claim-blocking")) {
        std::fprintf(stderr, "usage: ppdev_holder <device> hold|hold-excl|read|registers|claim-blocking\n"
                             "       ppdev_holder <device> write-every|end-after|release-after <ms>\n");
        return 2;
    }
    const char* device = argv[1];
    const std::chrono::milliseconds time(timed ? std::stol(argv[3]) : 0);
    const int fd = open(device, O_RDWR);
    if (fd < 0)
        return fail("cannot open", device);
    if (mode == "hold-excl" && ioctl(fd, PPEXCL) != 0)
        return fail("cannot ask for exclusive access to", device);
    if (ioctl(fd, PPCLAIM) != 0)
        return fail("cannot claim", device);

    if (mode == "read") {
        unsigned char data = 0;
        if (ioctl(fd, PPRDATA, &data) != 0)
            return fail("cannot read the data register of", device);
        std::cout << "data " << static_cast<unsigned>(data) << std::endl;
    } else if (mode == "registers") {
        unsigned char data = 0, status = 0, control = 0;
        if (ioctl(fd, PPRDATA, &data) != 0 || ioctl(fd, PPRSTATUS, &status) != 0 ||
            ioctl(fd, PPRCONTROL, &control) != 0)
            return fail("cannot read the registers of", device);
        std::cout << "data " << static_cast<unsigned>(data) << " status " << static_cast<unsigned>(status)
                  << " control " << static_cast<unsigned>(control) << std::endl;
    } else if (mode == "write-every") {
        std::cout << "claimed" << std::endl;
        if (!write_every(fd, time))
            return fail("cannot write to", device);
    } else if (mode == "end-after" || mode == "release-after") {
        if (!write_data(fd, holder_last))
            return fail("cannot write to", device);
        std::cout << "claimed" << std::endl;
        std::this_thread::sleep_for(time);
        if (mode == "end-after")
            _exit(0);
        if (ioctl(fd, PPRELEASE) != 0)
            return fail("cannot release", device);
        std::cout << "released" << std::endl;
        std::this_thread::sleep_for(time);
        std::cout << "ended" << std::endl;
        close(fd);
        return 0;
    } else if (mode == "claim-blocking") {
        if (!write_data(fd, waiter_first))
            return fail("cannot write to", device);
        std::cout << "claimed" << std::endl;
    } else {
        std::cout << "claimed" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    }

    if (ioctl(fd, PPRELEASE) != 0)
        return fail("cannot release", device);
    close(fd);
    return 0;
}
