// The ppdev binding against real files and device nodes that make its first write fail,
// and against a stand-in for the driver's ioctls for what only a port can answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "port/ppdev_port.h"
#include "ppdev_stand_in.h"

namespace {

namespace fs = std::filesystem;
using ppdev_test::Ioctl_Call;
using ppdev_test::Ppdev_Stand_In;

constexpr std::int16_t lpt1 = 888;

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// What the kernel would show in a temporary directory: proc/parportN/base-addr and dev/parportN.
class Fake_Machine {
public:
    Fake_Machine()
    {
        char name[] = "/tmp/lptpanel-ppdev-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        root_ = name;
        fs::permissions(root_, fs::perms(0755));  // also for the unprivileged child
        fs::create_directories(proc());
        fs::create_directories(dev());
    }
    ~Fake_Machine()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Fake_Machine(const Fake_Machine&) = delete;
    Fake_Machine& operator=(const Fake_Machine&) = delete;

    std::string proc() const { return root_ + "/proc"; }
    std::string dev() const { return root_ + "/dev"; }
    std::string node(const std::string& name) const { return dev() + "/" + name; }
    port::Ppdev_Paths paths() const { return {proc(), dev()}; }

    void add_port(const std::string& name, const std::string& base_addr) const
    {
        fs::create_directories(proc() + "/" + name);
        write_file(proc() + "/" + name + "/base-addr", base_addr);
    }

    // A character device the kernel serves with another driver: /dev/null's.
    void add_null_device(const std::string& name) const
    {
        struct stat null_device {};
        if (::geteuid() == 0 && ::stat("/dev/null", &null_device) == 0 &&
            ::mknod(node(name).c_str(), S_IFCHR | 0666, null_device.st_rdev) == 0)
            return;
        fs::create_symlink("/dev/null", node(name));
    }

private:
    std::string root_;
};

// The message of the first write's Port_Error; empty when it succeeded.
std::string first_write_error(const port::Ppdev_Paths& paths)
{
    try {
        port::Ppdev_Port port(paths, std::chrono::milliseconds(500));
        port.Out32(lpt1, 255);
    } catch (const port::Port_Error& error) {
        return error.what();
    }
    return {};
}

// The same for a user without root's right to open anything: root runs it in a child
// that drops to nobody.
std::string first_write_error_unprivileged(const port::Ppdev_Paths& paths)
{
    if (::geteuid() != 0)
        return first_write_error(paths);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        constexpr uid_t nobody = 65534;
        const std::string message = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0
                                        ? first_write_error(paths)
                                        : "cannot drop to uid 65534";
        const bool sent = ::write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string message;
    char chunk[512];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the unprivileged child failed";
    return message;
}

void expect_words(const std::string& message, const std::vector<std::string>& words)
{
    for (const std::string& word : words)
        EXPECT_NE(message.find(word), std::string::npos) << "missing \"" << word << "\" in: " << message;
}

struct Error_Case {
    const char* name;
    std::function<void(const Fake_Machine&)> set_up;
    const char* device;  // the node the message must name; none: the proc directory instead
    std::vector<std::string> words;
    bool unprivileged = false;
    const char* untouched = nullptr;  // a node whose content must stay as it was
};

const std::string untouched_content = "not a port\n";

TEST(PpdevFirstWrite, FailsWithDeviceCauseAndFix)
{
    const Error_Case cases[] = {
        {"parport driver not loaded", [](const Fake_Machine& m) { fs::remove_all(m.proc()); }, nullptr,
         {"no parallel port at I/O address 888 (0x378)", "does not exist", "not loaded", "modprobe parport_pc ppdev"}},
        {"ports at other addresses only",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "956\t1980\n");
             m.add_port("parport3", "66424\t1656\n");  // 888 + 65536 is not 888
         },
         nullptr,
         {"no parallel port at I/O address 888 (0x378)", "parport0 at 956 (0x3BC)", "parport3 at 66424 (0x10378)",
          "modprobe parport_pc ppdev"}},
        {"malformed base-addr files",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "");
             m.add_port("parport1", "0x378\n");
             m.add_port("parport2", "888x\t1912\n");
             m.add_port("parport3", "99999999999999999999999\n");
             m.add_port("parport4", "-888\n");
             fs::create_directories(m.proc() + "/parport5");  // no base-addr at all
             m.add_port("parport_pc", "888\t1912\n");         // not a port's entry
         },
         nullptr,
         {"no parallel port at I/O address 888", "parport0 (unreadable base-addr), parport1 (unreadable base-addr), "
                                                 "parport2 (unreadable base-addr), parport3 (unreadable base-addr), "
                                                 "parport4 (unreadable base-addr), parport5 (unreadable base-addr);"}},
        {"device node missing",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "632\t1656\n");
             m.add_port("parport1", "888\t1912\n");
             m.add_port("parport2", "garbage\n");
         },
         "parport1", {"does not exist", "ppdev driver is not loaded", "modprobe ppdev"}},
        {"node the user may not open",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "888\t1912\n");
             write_file(m.node("parport0"), untouched_content);
             fs::permissions(m.node("parport0"), fs::perms::none);
         },
         "parport0", {"permission denied", "group lp", "log in again"}, true, "parport0"},
        {"character device of another driver",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "888\t1912\n");
             m.add_null_device("parport0");
         },
         "parport0", {"not a ppdev device", "PPCLAIM", "Inappropriate ioctl", "modprobe ppdev"}},
        {"regular file",
         [](const Fake_Machine& m) {
             m.add_port("parport0", "888\t1912\n");
             write_file(m.node("parport0"), untouched_content);
         },
         "parport0", {"not a ppdev device", "not a character device", "modprobe ppdev"}, false, "parport0"},
    };
    for (const Error_Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Fake_Machine machine;
        row.set_up(machine);
        const std::string message =
            row.unprivileged ? first_write_error_unprivileged(machine.paths()) : first_write_error(machine.paths());
        ASSERT_FALSE(message.empty()) << "the first write succeeded";
        expect_words(message, row.words);
        expect_words(message, {"888", row.device ? machine.node(row.device) : machine.proc()});
        if (row.untouched) {
            fs::permissions(machine.node(row.untouched), fs::perms::owner_read);
            EXPECT_EQ(read_file(machine.node(row.untouched)), untouched_content);
        }
    }
}

// parport0 at 888 whose node is a real character device; its ppdev ioctls go to the stand-in.
class PpdevWithStandIn : public testing::Test {
protected:
    PpdevWithStandIn()
    {
        machine.add_port("parport0", "888\t1912\n");
        machine.add_null_device("parport0");
    }

    static std::vector<std::string> trace(const std::vector<Ioctl_Call>& calls)
    {
        std::vector<std::string> lines;
        for (const Ioctl_Call& call : calls)
            lines.push_back(ppdev_test::request_name(call.request) +
                            (call.byte >= 0 ? " " + std::to_string(call.byte) : ""));
        return lines;
    }

    Fake_Machine machine;
    Ppdev_Stand_In stand_in;
};

TEST_F(PpdevWithStandIn, ClaimsOnceWritesEachLowByteInOrderAndReleasesWithoutWriting)
{
    struct Write {
        std::int16_t value;
        int byte;
    };
    const Write writes[] = {{255, 255}, {0, 0}, {170, 170}, {0x0155, 0x55}, {-1, 255}, {256, 0}};
    const std::string skipped = stand_in.run([&] {
        port::Ppdev_Port port(machine.paths());
        for (const Write& write : writes)
            port.Out32(lpt1, write.value);
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;

    std::vector<std::string> expected{"PPCLAIM"};
    for (const Write& write : writes)
        expected.push_back("PPWDATA " + std::to_string(write.byte));
    expected.push_back("PPRELEASE");
    EXPECT_EQ(trace(stand_in.calls), expected);
    for (const Ioctl_Call& call : stand_in.calls)
        EXPECT_EQ(call.fd, stand_in.calls.front().fd) << "the port was opened more than once";
}

TEST_F(PpdevWithStandIn, LaterWriteThatCannotReachThePortThrows)
{
    struct Case {
        const char* name;
        std::int16_t address;
        int second_write_errno;
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"another address", 632, 0, {"632 (0x278)", "888 (0x378)", "refusing"},
         {"PPCLAIM", "PPWDATA 255", "PPRELEASE"}},
        {"the driver fails the write", lpt1, EIO, {"cannot write 0", "Input/output error"},
         {"PPCLAIM", "PPWDATA 255", "PPWDATA 0", "PPRELEASE"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        int data_writes = 0;
        driver.answer = [&](const Ioctl_Call& call) {
            return call.request == PPWDATA && ++data_writes == 2 ? row.second_write_errno : 0;
        };
        std::string message;
        const std::string skipped = driver.run([&] {
            port::Ppdev_Port port(machine.paths());
            port.Out32(lpt1, 255);
            try {
                port.Out32(row.address, 0);
            } catch (const port::Port_Error& error) {
                message = error.what();
            }
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        ASSERT_FALSE(message.empty()) << "the second write did not throw";
        expect_words(message, row.words);
        expect_words(message, {machine.node("parport0")});
        EXPECT_EQ(trace(driver.calls), row.expected);
    }
}

int alarms_to_the_program = 0;
void program_alarm_handler(int)
{
    ++alarms_to_the_program;
}

TEST_F(PpdevWithStandIn, FailedClaimThrowsAndLeavesTheSignalStateAsFound)
{
    struct Case {
        const char* name;
        int claim_answer;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"held by another program", ppdev_test::hold, {"busy", "held by another program", "0.2 s"}},
        {"held exclusively by another program", ENXIO, {"exclusively", "another program", "close that program"}},
        {"not ppdev's ioctl", EINVAL, {"not a ppdev device", "modprobe ppdev"}},
    };
    // The program's own alarm handler, with SA_RESTART, which would have PPCLAIM sleep on.
    struct sigaction program_action {};
    program_action.sa_handler = program_alarm_handler;
    program_action.sa_flags = SA_RESTART;
    sigemptyset(&program_action.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(sigaction(SIGALRM, &program_action, &original), 0);

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        driver.answer = [&](const Ioctl_Call& call) { return call.request == PPCLAIM ? row.claim_answer : 0; };
        std::string message;
        bool still_blocked = false;
        bool left_pending = true;
        const std::string skipped = driver.run([&] {
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            try {
                port::Ppdev_Port port(machine.paths(), std::chrono::milliseconds(200));
                port.Out32(lpt1, 255);
            } catch (const port::Port_Error& error) {
                message = error.what();
            }
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            still_blocked = sigismember(&now, SIGALRM) == 1;
            sigpending(&now);
            left_pending = sigismember(&now, SIGALRM) == 1;
        });
        if (!skipped.empty()) {
            sigaction(SIGALRM, &original, nullptr);
            GTEST_SKIP() << skipped;
        }
        EXPECT_FALSE(driver.stuck) << "the claim was never interrupted";
        ASSERT_FALSE(message.empty()) << "the first write succeeded";
        expect_words(message, row.words);
        expect_words(message, {machine.node("parport0"), "888"});
        EXPECT_EQ(trace(driver.calls), std::vector<std::string>{"PPCLAIM"});

        struct sigaction now {};
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, program_alarm_handler);
        EXPECT_EQ(now.sa_flags & SA_RESTART, SA_RESTART);
        EXPECT_TRUE(still_blocked) << "the thread's signal mask was not restored";
        EXPECT_FALSE(left_pending) << "an alarm of the claim timer was left pending";
    }
    EXPECT_EQ(alarms_to_the_program, 0);
    sigaction(SIGALRM, &original, nullptr);
}

}  // namespace
