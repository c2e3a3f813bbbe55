// Stands in for the kernel's ppdev driver towards one thread: a seccomp filter hands that
// thread's PPCLAIM, PPRELEASE and register ioctls (PPWDATA, PPRDATA, PPRSTATUS, PPRCONTROL,
// PPWCONTROL, PPCLRIRQ, PPDATADIR) to this object, which records them and answers as told. Everything else, the open of the node included, reaches the real kernel.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ppdev_test {

struct Ioctl_Call {
    unsigned long request;
    int fd;
    int byte;  // the value of a PPWDATA or PPWCONTROL, else -1
    unsigned long long inode = 0;  // of the file open on fd: which node the call went to
    bool file_seen_before = false;  // an earlier call came through the same open file (not just fd number)
};

// What the stand-in does with a call: succeed (0), fail with an errno, or never answer.
constexpr int hold = -1;

class Ppdev_Stand_In {
public:
    std::function<int(const Ioctl_Call&)> answer = [](const Ioctl_Call&) { return 0; };

    // Runs body on a new thread whose ppdev ioctls come here. Returns an empty string when
    // it ran, or why this kernel can't intercept them (the caller skips).
    std::string run(const std::function<void()>& body);

    std::vector<Ioctl_Call> calls;
    bool stuck = false;  // a held call was still waiting after a generous while

    // The port's registers: what PPRDATA, PPRSTATUS and PPRCONTROL give, PPWDATA and
    // PPWCONTROL set.
    unsigned char data = 0;
    unsigned char status = 0x78;
    unsigned char control = 0x0C;
    int interrupts = 0;  // counted since the last PPCLRIRQ, which gives and clears them
};

std::string request_name(unsigned long request);

}  // namespace ppdev_test
