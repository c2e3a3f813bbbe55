// Another program on the same port, for the guest: claims a ppdev device as any other
// user of the port would, and writes nothing.
//   ppdev_holder <device> hold        claim, print "claimed", wait for a line on stdin, release
//   ppdev_holder <device> hold-excl   the same, with PPEXCL first: no other device may register on the port
//   ppdev_holder <device> read        claim, print the data register's value, release
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int fail(const char* what, const char* device)
{
    std::fprintf(stderr, "ppdev_holder: %s %s: %s\n", what, device, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "hold" && mode != "hold-excl" && mode != "read") {
        std::fprintf(stderr, "usage: ppdev_holder <device> hold|hold-excl|read\n");
        return 2;
    }
    const char* device = argv[1];
    const int fd = open(device, O_RDWR);
    if (fd < 0)
        return fail("cannot open", device);
    if (mode == "hold-excl" && ioctl(fd, PPEXCL) != 0)
        return fail("cannot ask for exclusive access to", device);
    if (ioctl(fd, PPCLAIM) != 0)
        return fail("cannot claim", device);

    if (mode != "read") {
        std::cout << "claimed" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    } else {
        unsigned char data = 0;
        if (ioctl(fd, PPRDATA, &data) != 0)
            return fail("cannot read the data register of", device);
        std::cout << "data " << static_cast<unsigned>(data) << std::endl;
    }

    if (ioctl(fd, PPRELEASE) != 0)
        return fail("cannot release", device);
    close(fd);
    return 0;
}
