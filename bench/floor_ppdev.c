/* The floor for lptctl's start: the least a C program can do to write one byte through ppdev.
 * Open, claim, write, exit (the kernel releases the port at the exit).
 *   floor_ppdev DEVICE VALUE */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int fd = open(argv[1], O_RDWR);
    unsigned char value = (unsigned char)strtoul(argv[2], NULL, 0);
    if (fd < 0 || ioctl(fd, PPCLAIM) != 0 || ioctl(fd, PPWDATA, &value) != 0)
        return 1;
    return 0;
}
