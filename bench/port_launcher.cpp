// Starts programs one after another in the benchmark's guest, each right after a marker byte
// written to a second port, so that the port trace shows when each was started and when its
// own write came, on one clock (the host's, as QEMU records both).
//   port_launcher MARKER_DEVICE ROUNDS -- MARK COMMAND... [-- MARK COMMAND...]...
// Each round runs every command once, in the order given (interleaved); MARK is the byte
// written to the marker port just before that command's exec. Prints "failed MARK STATUS" for
// a command that did not end with status 0.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0)
        return 2;
    const int marker = open(argv[1], O_RDWR);
    if (marker < 0 || ioctl(marker, PPCLAIM) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    struct Command {
        unsigned char mark;
        std::vector<char*> words;
    };
    std::vector<Command> commands;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            if (i + 2 >= argc)
                return 2;
            commands.push_back({static_cast<unsigned char>(std::strtoul(argv[++i], nullptr, 0)), {}});
            continue;
        }
        commands.back().words.push_back(argv[i]);
    }
    for (auto& command : commands)
        command.words.push_back(nullptr);
    const long rounds = std::strtol(argv[2], nullptr, 10);
    for (long round = 0; round < rounds; ++round) {
        for (auto& command : commands) {
            if (ioctl(marker, PPWDATA, &command.mark) != 0)
                return 1;
            pid_t child = 0;
            if (posix_spawn(&child, command.words[0], nullptr, nullptr, command.words.data(), environ) != 0)
                return 1;
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::printf("failed %u %d\n", command.mark, status);
        }
    }
    return 0;
}
