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
#include <sys/inotify.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "port/port_registers.h"
#include "port/ppdev_port.h"
#include "ppdev_stand_in.h"
#include "tests/support/test_language.h"

namespace {

namespace fs = std::filesystem;
using ppdev_test::Ioctl_Call;
using ppdev_test::Ppdev_Stand_In;

// The address the tests hand to Out32, 888 or 0x378, which add_port also writes as parport0's base
// address in the fixture. It stays 888 even where a test chooses a port at 632 or 57360: it is the
// panel's address, and the choice decides which node the bytes reach.
constexpr std::int16_t lpt1 = 888;

// A file that cannot be opened gives an empty string, not an error, so a comparison with
// untouched_content also fails when the node has been removed.
std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text has left its buffer
    // before the caller goes on. set_holder depends on that: it renames the file straight
    // afterwards.
    std::ofstream(path) << text;
}

// What the kernel would show in a temporary directory: proc/parportN/base-addr and dev/parportN.
class Fake_Machine {
public:
    // A new machine has an empty proc and an empty dev, which is the state "driver loaded, no port
    // listed". Tests add to it from there, or remove proc for a kernel without the parport driver.
    Fake_Machine()
    {
        // An array and not a pointer to a literal, because mkdtemp overwrites the six X characters
        // in place with the name it made.
        char name[] = "/tmp/lptpanel-ppdev-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        root_ = name;
        // mkdtemp makes the directory with mode 0700. Without search permission here, the child
        // running as nobody would be refused at this directory, and the test would no longer be
        // about the node's own mode.
        fs::permissions(root_, fs::perms(0755));  // also for the unprivileged child
        fs::create_directories(proc());
        fs::create_directories(dev());
    }
    ~Fake_Machine()
    {
        // The overload with an error code reports a failed removal without throwing. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would share root_, and the first of the two to be destroyed would delete the
    // directory under the other.
    Fake_Machine(const Fake_Machine&) = delete;
    Fake_Machine& operator=(const Fake_Machine&) = delete;

    std::string proc() const { return root_ + "/proc"; }
    std::string dev() const { return root_ + "/dev"; }
    std::string node(const std::string& name) const { return dev() + "/" + name; }
    // Handed to Ppdev_Port so that it looks for ports and nodes in the temporary directory and not
    // in the machine's real /proc and /dev.
    port::Ppdev_Paths paths() const { return {proc(), dev()}; }

    // Lists a port without making its node in dev, so add_port alone gives the state "ppdev not
    // loaded". base_addr is written as it stands, with no check, which lets a test store malformed
    // text. The port starts out free.
    void add_port(const std::string& name, const std::string& base_addr) const
    {
        fs::create_directories(proc() + "/" + name + "/devices");
        write_file(proc() + "/" + name + "/base-addr", base_addr);
        set_holder(name, "none");
    }

    // What the port's devices/active reads: the holding device's name, or "none". Replaced whole,
    // as a reader never sees a half-written file.
    void set_holder(const std::string& port, const std::string& holder) const
    {
        // The new text goes to a second file in the same directory, because rename replaces its
        // target in one step only within a filesystem. A reader such as the waiting binding gets
        // the old holder or the new one, not an empty file.
        const std::string active = proc() + "/" + port + "/devices/active";
        write_file(active + ".new", holder + "\n");
        fs::rename(active + ".new", active);
    }

    // A character device no driver serves (a major number for local use): its open fails with
    // ENXIO, as a terminal's does where there is none. Root only; else no node at all.
    void add_driverless_device(const std::string& name) const
    {
        constexpr unsigned local_major = 240;
        if (::geteuid() == 0)
            ::mknod(node(name).c_str(), S_IFCHR | 0666, makedev(local_major, 0));
    }

    // A character device the kernel serves with another driver: /dev/null's.
    void add_null_device(const std::string& name) const
    {
        // As root this makes a node with an inode of its own, so a test can tell by inode which
        // port was opened. Opening it succeeds, and a real PPCLAIM on it fails with ENOTTY, since
        // the null driver does not know that request.
        struct stat null_device {};
        if (::geteuid() == 0 && ::stat("/dev/null", &null_device) == 0 &&
            ::mknod(node(name).c_str(), S_IFCHR | 0666, null_device.st_rdev) == 0)
            return;
        // The fallback where no node could be made, be it for lack of root or because mknod was
        // refused. All such links lead to the same /dev/null and share its inode, so tests that
        // tell nodes apart ask for root first.
        fs::create_symlink("/dev/null", node(name));
    }

private:
    std::string root_;
};

// The message of the first write's Port_Error; empty when it succeeded.
std::string first_write_error(const port::Ppdev_Paths& paths, const port::Ppdev_Choice& choice = {})
{
    try {
        // The 500 ms limit is what "<0.5>" and "0.5 s" in the expected messages stand for, and
        // what the stop-and-continue test measures against. Change them together.
        port::Ppdev_Port port(choice, paths, std::chrono::milliseconds(500));
        port.Out32(lpt1, 255);
    } catch (const port::Port_Error& error) {
        // Only a Port_Error becomes a result. An exception of another type goes on to the test,
        // which then fails instead of comparing a message that was not meant for the user.
        return error.what();
    }
    return {};
}

// Runs work in a child process and returns what it wrote, or none where it did not end
// well. meanwhile runs in the parent while the child works.
std::optional<std::string> output_of_child(const std::function<std::string()>& work,
                                           const std::function<void(pid_t)>& meanwhile = {})
{
    // The child's answer comes back through this pipe, since its memory is a copy: a variable set
    // or an expectation failed in the child would not be seen by the parent.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return std::nullopt;
    // Parent and child each close the pipe end they do not use. The parent's copy of the writing
    // end matters most: while it is open, the read loop below would not see the end of the output
    // and would wait for good.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string output = work();
        // A short or failed write counts as failure through the exit status. An empty output is no
        // failure: 0 bytes written equals a size of 0, so the caller gets an empty string and not
        // nullopt. _exit then leaves without running the parent's copied exit handlers or flushing
        // its copied stdio buffers.
        const bool sent = ::write(channel[1], output.data(), output.size()) == static_cast<ssize_t>(output.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    // Runs before the output is read, so signals sent from here reach a child that is still at
    // work. What the child writes in the meantime waits in the pipe.
    if (meanwhile)
        meanwhile(child);
    std::string output;
    char chunk[512];
    // Reads up to the end of file before waiting for the child. The other way round, a child with
    // more output than the pipe holds would block in write while the parent blocked in waitpid.
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails the first test, one that could not send its output the
    // second. A stop does not show up here, because waitpid without WUNTRACED returns only when
    // the child has ended.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// The same for a user without root's right to open anything: root runs it in a child
// that drops to nobody.
std::string first_write_error_unprivileged(const port::Ppdev_Paths& paths, const port::Ppdev_Choice& choice)
{
    // Without root the file modes already apply to this process, so the write can run here, with
    // no child.
    if (::geteuid() != 0)
        return first_write_error(paths, choice);
    const auto message = output_of_child([&]() -> std::string {
        constexpr uid_t nobody = 65534;
        // The groups have to go before the user: after setuid the process has lost the right to
        // change them and would keep root's groups. Each step is checked, and a failure comes back
        // as a text that matches no expected headline, so the test fails and shows why.
        return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0
                   ? first_write_error(paths, choice)
                   : "cannot drop to uid 65534";
    });
    return message.value_or("the unprivileged child failed");
}

void expect_words(const std::string& message, const std::vector<std::string>& words)
{
    // Looks for the words anywhere in the message, in no particular order. EXPECT goes on after a
    // miss, so one run reports all the missing words.
    for (const std::string& word : words)
        EXPECT_NE(message.find(word), std::string::npos) << "missing \"" << word << "\" in: " << message;
}

// A message is "Headline\n\nDetail": one short line, then the rest.
std::string headline_of(const std::string& message)
{
    // Without a blank line, find gives npos and substr returns the whole message. The helper then
    // still returns something to compare, and the failure is reported by the next check.
    const auto blank = message.find("\n\n");
    EXPECT_NE(blank, std::string::npos) << "no headline in: " << message;
    const std::string headline = message.substr(0, blank);
    EXPECT_EQ(headline.find('\n'), std::string::npos) << "a headline of more than one line: " << message;
    return headline;
}

port::Ppdev_Choice at_address(std::uint16_t address)
{
    // Address given, device left empty. The tests for parse_ppdev_choice expect the same shape for
    // a number: "888" gives address 888 and device "".
    return {address, {}};
}

using test_language::Language;

using test_language::same;
using test_language::Text;

// One row of the error table. The test calls set_up on a new machine, then choice, then makes the
// first write and compares the message. choice gets the machine because a device path contains the
// temporary directory, which is not known when the table is built.
struct Error_Case {
    const char* name;
    std::function<void(const Fake_Machine&)> set_up;
    std::function<port::Ppdev_Choice(const Fake_Machine&)> choice;
    Text headline;                // with "<dev>" and "<proc>" for the made-up /dev and /proc
    std::vector<Text> words;      // in the whole message, the same way; "<ENOTTY>" and so on: strerror's
    // These texts are searched for as they are, without the replacement of "<dev>" and the like
    // that headline and words get. A placeholder here would not be found in a message, and the
    // check would pass without testing anything.
    std::vector<Text> absent{};   // advice that would be wrong here
    bool unprivileged = false;
    // The name of a node in the machine's dev, not a path. The file must hold untouched_content
    // before the write; reading it back afterwards shows that the binding did not write its byte
    // into a file that is no port.
    const char* untouched = nullptr;  // a node whose content must stay as it was
    bool needs_root = false;          // for a device node of its own
};

const std::string untouched_content = "not a port\n";

port::Ppdev_Choice default_choice(const Fake_Machine&)
{
    return {};
}

// A time as the program writes it, in the locale's way (0,5 in German).
std::string seconds(double value)
{
    char text[32];
    // %g drops trailing zeros, so 0.5 gives "0.5" and not "0.500000". The decimal sign comes from
    // the locale in force now, so the language has to be set before this is called.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The made-up folders, strerror's text (in the language set) for <ENOENT>, <ENOTTY>, ..., and
// <0.5> as the program writes the time.
std::string with_dev(std::string text, const Fake_Machine& machine)
{
    // Built anew on each call because strerror and the decimal sign follow the current language.
    // Each strerror text is copied into a string at once, since a later call may reuse its buffer.
    const std::pair<std::string, std::string> fields[] = {
        {"<dev>", machine.dev()},
        {"<proc>", machine.proc()},
        {"<ENOENT>", std::strerror(ENOENT)},
        {"<EISDIR>", std::strerror(EISDIR)},
        {"<ENOTTY>", std::strerror(ENOTTY)},
        {"<ENXIO>", std::strerror(ENXIO)},
        {"<0.5>", seconds(0.5)},
    };
    // Replaces every occurrence, searching from the start again each time: "<dev>//parport1"
    // becomes the temporary dev path followed by "//parport1". The loop ends because no value
    // contains its own placeholder; one that did would be found again forever.
    for (const auto& [field, value] : fields)
        for (std::size_t at; (at = text.find(field)) != std::string::npos;)
            text.replace(at, field.size(), value);
    return text;
}

void port_at_888(const Fake_Machine& m)
{
    // The messages and the choice by address use the first number, here 888. The second one
    // follows after a tab, as in the other well-formed entries of these tests.
    m.add_port("parport0", "888\t1912\n");
}

const Text no_port_at_888{"No parallel port at {1}", {"888 (0x378)"}};
const Text not_ppdev_parport0{"{1} is not a ppdev device", {"<dev>/parport0"}};
const Text port_at_888_named{"It is the parallel port at {1}.", {"888 (0x378)"}};
// Where no port is listed: the drivers to load, then that they cannot help a USB adapter's owner.
Text no_ports_advice(Text drivers)
{
    // The three parts are joined with nothing between them, so the drivers text has to bring its
    // own newline, as both callers' texts do.
    return Text::same("{1}{2}{3}",
                      {drivers,
                       Text{"A USB-to-parallel adapter is a USB printer (/dev/usb/lp0), with no parport or ppdev "
                            "device: lptpanel cannot switch its lines.\n"},
                       Text{"To try the panel without a port: lptpanel --simulate"}});
}
const Text stands_for_888_no_character_device{"It stands for the parallel port at {1}, but it is not a character device.",
                                              {"888 (0x378)"}};
// Wanted where the program itself picked the node by address, and listed as absent where the user
// named the device: then the path may be a terminal or a file of notes, and telling the user to
// remove it would be wrong.
const Text node_must_be_ppdev{"The port's node must be the ppdev device (a character device of major 99): remove what "
                              "is there and load the driver: sudo modprobe ppdev"};

// Why a node of mode 0000, made by this test, cannot be opened: as root, the test tries as
// nobody; else as its owner.
Text unreadable_node()
{
    // Has to agree with the row that makes the node and sets its mode to none, and with
    // first_write_error_unprivileged, which makes the same geteuid decision about who tries the
    // open.
    const std::string mode = "0000, ----------";
    if (::geteuid() == 0)
        return {"It belongs to {1}:{2} (mode {3}), and the user {4} is neither its owner nor in its group.",
                {"root", "root", mode, "nobody"}};
    // getpwuid and getgrgid return null for an id without an entry, as can happen in a container.
    // The "?" below takes the name's place then.
    const passwd* user = ::getpwuid(::geteuid());
    const group* own_group = ::getgrgid(::getegid());
    return {"It belongs to {1}:{2} (mode {3}), and its owner may not read and write it.",
            {user ? user->pw_name : "?", own_group ? own_group->gr_name : "?", mode}};
}

// The lines of the list of ports that a message offers.
Text::Field port_list(std::initializer_list<Text> lines)
{
    std::string fields;
    std::vector<Text::Field> texts;
    for (const Text& line : lines) {
        // The number is taken before the text is appended, so it starts at 1. Three lines give the
        // pattern "{1}\n{2}\n{3}", each filled with a Text of its own that is put into the current
        // language separately.
        fields += (fields.empty() ? "{" : "\n{") + std::to_string(texts.size() + 1) + "}";
        texts.emplace_back(line);
    }
    return Text::same(fields, texts);
}

TEST(PpdevFirstWrite, FailsWithHeadlineChosenPortCauseAndFix)
{
    // Three ports, none at 888. The last one checks the width of the comparison: 66424 - 65536 =
    // 888, so an address cut to 16 bits would match by mistake.
    const auto ports_elsewhere = [](const Fake_Machine& m) {
        m.add_port("parport0", "956\t1980\n");
        m.add_port("parport1", "57360\t57364\n");  // a PCIe card's, 0xE010
        m.add_port("parport3", "66424\t1656\n");   // 888 + 65536 is not 888
    };
    // The advice uses the address where --port accepts it, as for 0x3BC and 0xE010. 0x10378 is
    // above the limit of 65535, so parport3 has to be offered by its device path.
    const Text::Field ports_elsewhere_list =
        port_list({{"- {1} at {2}: lptpanel --port {3}", {"parport0", "956 (0x3BC)", "0x3BC"}},
                   {"- {1} at {2}: lptpanel --port {3}", {"parport1", "57360 (0xE010)", "0xE010"}},
                   {"- {1} at {2}: lptpanel --port {3}", {"parport3", "66424 (0x10378)", "<dev>/parport3"}}});
    // Each row names the whole situation, so a new case needs no new code. The absent texts matter
    // as much as the words: advising modprobe, for instance, would mislead a user whose drivers
    // are loaded and whose port is merely at another address.
    const Error_Case cases[] = {
        {"parport driver not loaded", [](const Fake_Machine& m) { fs::remove_all(m.proc()); }, default_choice,
         no_port_at_888,
         {no_ports_advice({"The kernel's parport driver is not loaded ({1} does not exist). If this machine has a "
                           "parallel port, load the drivers: sudo modprobe parport_pc ppdev.\n",
                           {"<proc>"}})}},
        {"no ports listed", [](const Fake_Machine&) {}, default_choice, no_port_at_888,
         {no_ports_advice({"{1} lists no parallel port. If this machine has one, load the drivers: sudo modprobe "
                           "parport_pc ppdev.\n",
                           {"<proc>"}})}},
        {"ports at other addresses only", ports_elsewhere, default_choice, no_port_at_888,
         {{"This machine has parallel ports at other addresses:\n{1}\nTo try the panel without a port: lptpanel "
           "--simulate",
           {ports_elsewhere_list}}},
         {same("modprobe"), same("/dev/usb/lp0")}},
        {"chosen address without a port", ports_elsewhere, [](const Fake_Machine&) { return at_address(0x278); },
         {"No parallel port at {1}", {"632 (0x278)"}},
         {{"This machine has parallel ports at other addresses:\n{1}\nTo try the panel without a port: lptpanel "
           "--simulate",
           {ports_elsewhere_list}}},
         {same("modprobe"), same("888")}},
        {"malformed base-addr files",
         [](const Fake_Machine& m) {
             // None of these entries may be taken for 888, although two of them come close:
             // "0x378" is 888 in hexadecimal, and "888x" starts with it. The others are an empty
             // file, a number too large for the integer types and a negative one. Each port is
             // still listed, by its device path, so that the user can choose it.
             m.add_port("parport0", "");
             m.add_port("parport1", "0x378\n");
             m.add_port("parport2", "888x\t1912\n");
             m.add_port("parport3", "99999999999999999999999\n");
             m.add_port("parport4", "-888\n");
             // A missing file is told apart from one with bad content: this entry's line names the
             // path and the system's reason, where the five above just say that base-addr cannot
             // be read.
             fs::create_directories(m.proc() + "/parport5");  // no base-addr at all
             m.add_port("parport_pc", "888\t1912\n");         // not a port's entry
         },
         default_choice, no_port_at_888,
         {{"- {1} (its base-addr cannot be read): lptpanel --port {2}", {"parport0", "<dev>/parport0"}},
          {"- {1} (its base-addr cannot be read): lptpanel --port {2}", {"parport1", "<dev>/parport1"}},
          {"- {1} (its base-addr cannot be read): lptpanel --port {2}", {"parport2", "<dev>/parport2"}},
          {"- {1} (its base-addr cannot be read): lptpanel --port {2}", {"parport3", "<dev>/parport3"}},
          {"- {1} (its base-addr cannot be read): lptpanel --port {2}", {"parport4", "<dev>/parport4"}},
          {"- {1} (cannot read {2}: {3}): lptpanel --port {4}",
           {"parport5", "<proc>/parport5/base-addr", "<ENOENT>", "<dev>/parport5"}}},
         {same("parport_pc:"), same("modprobe")}},
        // The file is named, and the other ports are still listed.
        {"a base-addr that is a directory",
         [](const Fake_Machine& m) {
             // A directory can be opened for reading, and it is the read that fails, with EISDIR.
             // The absent "basic_filebuf" makes sure that the user sees the system's reason and
             // not the text of a C++ stream exception.
             fs::create_directories(m.proc() + "/parport0/base-addr");
             m.add_port("parport1", "632\t1656\n");
         },
         default_choice, no_port_at_888,
         {{"- {1} (cannot read {2}: {3}): lptpanel --port {4}",
           {"parport0", "<proc>/parport0/base-addr", "<EISDIR>", "<dev>/parport0"}},
          same("lptpanel --port 0x278")},
         {same("basic_filebuf"), same("modprobe")}},
        {"device node missing",
         [](const Fake_Machine& m) {
             // The port at 888 stands second, between one at another address and one with an
             // unreadable address, so the message must name parport1. Taking the first entry, or
             // giving up at the bad one, would fail this row. No nodes are made, so the open finds
             // nothing.
             m.add_port("parport0", "632\t1656\n");
             m.add_port("parport1", "888\t1912\n");
             m.add_port("parport2", "garbage\n");
         },
         default_choice, {"The ppdev driver is not loaded"},
         {{"{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. Load the driver: sudo "
           "modprobe ppdev",
           {"<dev>/parport1", "888 (0x378)"}}}},
        // The folder compared as paths compare: a doubled slash still names the listed port.
        {"chosen device of a listed port, its folder spelled with a doubled slash",
         [](const Fake_Machine& m) { m.add_port("parport1", "888\t1912\n"); },
         [](const Fake_Machine& m) { return port::Ppdev_Choice{{}, m.dev() + "//parport1"}; },
         {"The ppdev driver is not loaded"},
         {{"{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. Load the driver: sudo "
           "modprobe ppdev",
           {"<dev>//parport1", "888 (0x378)"}}}},
        {"chosen device missing", ports_elsewhere,
         [](const Fake_Machine& m) { return port::Ppdev_Choice{{}, m.node("lp0")}; },
         {"{1} does not exist", {"<dev>/lp0"}},
         {{"This machine has these parallel ports. Choose one with --port:\n{1}\nTo try the panel without a port: "
           "lptpanel --simulate",
           {ports_elsewhere_list}}},
         {same("modprobe")}},
        {"node the user may not open",
         [](const Fake_Machine& m) {
             // The file is written first and closed to everyone second; in the other order a test
             // run without root could not write it. The port is listed at 888, so the message can
             // still say which port the node stands for.
             m.add_port("parport0", "888\t1912\n");
             write_file(m.node("parport0"), untouched_content);
             fs::permissions(m.node("parport0"), fs::perms::none);
         },
         // Its group is not lp: joining lp would not help.
         default_choice, {"No permission to use {1}", {"<dev>/parport0"}},
         {port_at_888_named, unreadable_node()},
         {same("usermod"), {"Members of the group {1} may use it (permission denied for this user). Add yourself to "
                            "the group: sudo usermod -aG {1} $USER, then log in again.",
                            {"lp"}}},
         true, "parport0"},
        {"character device of another driver",
         [](const Fake_Machine& m) {
             port_at_888(m);
             // The open succeeds here and the claim fails, so the message quotes PPCLAIM and
             // ENOTTY. In the next row the node is a plain file, and it is refused for not being a
             // character device.
             m.add_null_device("parport0");
         },
         default_choice, not_ppdev_parport0,
         {{"It stands for the parallel port at {1}, but it refuses ppdev's PPCLAIM ({2}).", {"888 (0x378)", "<ENOTTY>"}},
          node_must_be_ppdev}},
        {"regular file",
         [](const Fake_Machine& m) {
             port_at_888(m);
             write_file(m.node("parport0"), untouched_content);
         },
         default_choice, not_ppdev_parport0, {stands_for_888_no_character_device, node_must_be_ppdev}, {}, false,
         "parport0"},
        // Another program holds the port for the whole wait (0.5 s here).
        {"port held by another device",
         [](const Fake_Machine& m) {
             port_at_888(m);
             m.add_null_device("parport0");
             // The node is really /dev/null, whose PPCLAIM would fail with ENOTTY. That the
             // message says "busy" and not "not a ppdev device" shows that the holder is looked at
             // before the port is claimed.
             m.set_holder("parport0", "lp0");
         },
         default_choice, {"{1} is busy", {"<dev>/parport0"}},
         {port_at_888_named,
          {"It has been held by another program (another lptpanel, or a print job) for {1} s. Close that program and "
           "start lptpanel again.",
           {"<0.5>"}}}},
        // What the user named may be anything: no advice to remove it.
        {"chosen device that is not ppdev",
         [](const Fake_Machine& m) {
             port_at_888(m);
             // A node of the null driver under another name. proc has no entry for ttyS0, so the
             // message cannot give it an address and lists the known port at 888 as the one to
             // choose.
             m.add_null_device("ttyS0");
         },
         [](const Fake_Machine& m) { return port::Ppdev_Choice{{}, m.node("ttyS0")}; },
         {"{1} is not a ppdev device", {"<dev>/ttyS0"}},
         {{"It refuses ppdev's PPCLAIM ({1}).", {"<ENOTTY>"}},
          {"--port needs the ppdev device of a parallel port (a character device of major 99). This machine has these "
           "parallel ports:\n{1}",
           {port_list({{"- {1} at {2}: lptpanel --port {3}", {"parport0", "888 (0x378)", "0x378"}}})}}},
         {node_must_be_ppdev, same("modprobe")}},
        // A device without a driver that is no parallel port (a terminal where there is none):
        // not a matter of the parallel port's drivers.
        {"chosen device without a driver, not a listed port",
         [](const Fake_Machine& m) {
             port_at_888(m);
             m.add_driverless_device("tty");
         },
         [](const Fake_Machine& m) { return port::Ppdev_Choice{{}, m.node("tty")}; },
         {"{1} is not a ppdev device", {"<dev>/tty"}},
         {{"It has no driver behind it ({1}).", {"<ENXIO>"}}, same("lptpanel --port 0x378")},
         {same("modprobe"), same("parport_pc")}, false, nullptr, true},
        {"chosen device that is a regular file", port_at_888,
         [](const Fake_Machine& m) {
             // The file is made here because this row shares port_at_888 as its set_up. That works
             // because the test calls choice after set_up and before the write.
             write_file(m.node("notes"), untouched_content);
             return port::Ppdev_Choice{{}, m.node("notes")};
         },
         {"{1} is not a ppdev device", {"<dev>/notes"}},
         {{"It is not a character device."}, same("lptpanel --port 0x378")}, {node_must_be_ppdev}, false, "notes"},
        {"chosen device of a listed port, another driver's node",
         [](const Fake_Machine& m) {
             // The same plain file as in the row before, but under the name of a listed port. The
             // message therefore gives that port's address, 632, and must not mention 888, which
             // nobody asked for.
             m.add_port("parport1", "632\t1656\n");
             write_file(m.node("parport1"), untouched_content);
         },
         [](const Fake_Machine& m) { return port::Ppdev_Choice{{}, m.node("parport1")}; },
         {"{1} is not a ppdev device", {"<dev>/parport1"}},
         {{"It stands for the parallel port at {1}, but it is not a character device.", {"632 (0x278)"}}},
         {same("888")}, false, "parport1"},
    };
    // The whole table runs once per language, with a new machine for each row, so files and modes
    // left by one row cannot affect the next.
    for (const Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        for (const Error_Case& row : cases) {
            SCOPED_TRACE(row.name);
            // Passes over this one row. GTEST_SKIP would leave the whole test and drop the rows
            // after it.
            if (row.needs_root && ::geteuid() != 0)
                continue;
            const Fake_Machine machine;
            row.set_up(machine);
            const port::Ppdev_Choice choice = row.choice(machine);
            const std::string message = row.unprivileged ? first_write_error_unprivileged(machine.paths(), choice)
                                                         : first_write_error(machine.paths(), choice);
            ASSERT_FALSE(message.empty()) << "the first write succeeded";
            EXPECT_EQ(headline_of(message), with_dev(row.headline.in(language), machine));
            // The placeholders are filled in here and not in the table, because the temporary
            // directory differs from row to row and the system's error texts depend on the
            // language just set.
            for (const Text& word : row.words)
                expect_words(message, {with_dev(word.in(language), machine)});
            for (const Text& word : row.absent)
                EXPECT_EQ(message.find(word.in(language)), std::string::npos)
                    << "\"" << word.in(language) << "\" in: " << message;
            if (row.untouched) {
                // One row leaves its node with mode 0000, which its owner could not read without
                // root. Giving read permission back changes the mode and not the content, so the
                // comparison still holds.
                fs::permissions(machine.node(row.untouched), fs::perms::owner_read);
                EXPECT_EQ(read_file(machine.node(row.untouched)), untouched_content);
            }
        }
    }
    // The language is state of the whole process. Tests further down compare with English words
    // such as "busy" and "Input/output error".
    test_language::use(test_language::english);
}

// lptctl shares these messages: where they advise a command, it is lptctl's, never the panel's.
TEST(PpdevFirstWrite, AdvisesLptctlsOwnCommandsForLptctl)
{
    struct Case {
        const char* name;
        std::function<void(const Fake_Machine&)> set_up;
        std::vector<Text> words;
    };
    const std::vector<Case> cases = {
        {"no ports listed", [](const Fake_Machine&) {},
         {{"A USB-to-parallel adapter is a USB printer (/dev/usb/lp0), with no parport or ppdev device: lptctl "
           "cannot switch its lines.\n"},
          {"To try lptctl without a port: lptctl --simulate get"}}},
        {"ports at other addresses only", [](const Fake_Machine& m) { m.add_port("parport0", "956\t1980\n"); },
         {{"This machine has parallel ports at other addresses:\n{1}\nTo try lptctl without a port: lptctl "
           "--simulate get",
           {port_list({{"- {1} at {2}: lptctl --port {3} get", {"parport0", "956 (0x3BC)", "0x3BC"}}})}}}},
        {"port held by another device",
         [](const Fake_Machine& m) {
             port_at_888(m);
             m.add_null_device("parport0");
             m.set_holder("parport0", "lp0");
         },
         {{"It has been held by another program (lptpanel, another lptctl, or a print job) for {1} s. Close that "
           "program and run lptctl again, or let it wait longer with --wait.",
           {"<0.5>"}}}},
    };
    // Also state of the whole process: from here on, messages advise lptctl's commands. It is set
    // back after the loops, or the tests that expect lptpanel's advice would depend on the order
    // in which they run.
    messages::set_program(messages::Program::lptctl);
    for (const Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            const Fake_Machine machine;
            row.set_up(machine);
            const std::string message = first_write_error(machine.paths());
            // Just parts of the message are compared, as the table above already covers headlines
            // and causes. The rows here are the situations in which the advice contains a command
            // of the program or names it.
            for (const Text& word : row.words)
                expect_words(message, {with_dev(word.in(language), machine)});
            // Looks for the name followed by an option, not for the name alone: the busy message
            // may rightly mention lptpanel as a possible holder of the port.
            EXPECT_EQ(message.find("lptpanel --"), std::string::npos) << message;
        }
    }
    messages::set_program(messages::Program::lptpanel);
    test_language::use(test_language::english);
}

TEST(PpdevChoice, ParsesAddressesAndDevices)
{
    struct Case {
        const char* text;
        std::optional<std::uint16_t> address;
        const char* device;
        const char* problem;  // the complaint, with --port and the text; none: accepted
    };
    // {1} is filled with "--port" and {2} with the text given. This pattern has no {2}, since
    // there is no text to quote when the argument is empty.
    const char* const needs = "{1} needs an I/O address or a device";
    const char* const out_of_range = "{1} {2} is out of range: an I/O address is 1 to 65535 (0xFFFF)";
    const char* const neither = "{1} '{2}' is neither an I/O address (decimal, or hexadecimal with 0x) nor a device (a "
                                "path beginning with /)";
    // Besides plain values, the rows cover both ends of the range (1 and 65535, then 0 and 65536),
    // either case of the hexadecimal prefix and digits, and a number of 23 digits, which has to
    // count as out of range and not as unreadable. A sign or a space, which the C conversion
    // functions would accept, is refused.
    const Case cases[] = {
        {"888", 888, "", nullptr},
        {"0x378", 0x378, "", nullptr},
        {"0XE010", 0xE010, "", nullptr},
        {"0xe010", 0xE010, "", nullptr},
        {"1", 1, "", nullptr},
        {"65535", 65535, "", nullptr},
        {"0xFFFF", 0xFFFF, "", nullptr},
        {"/dev/parport1", {}, "/dev/parport1", nullptr},
        {"/", {}, "/", nullptr},
        {"", {}, "", needs},
        {"0", {}, "", out_of_range},
        {"0x0", {}, "", out_of_range},
        {"65536", {}, "", out_of_range},
        {"0x10000", {}, "", out_of_range},
        {"99999999999999999999999", {}, "", out_of_range},
        {"0x", {}, "", neither},
        {"0x-1", {}, "", neither},
        {"-1", {}, "", neither},
        {"+888", {}, "", neither},
        {" 888", {}, "", neither},
        {"888 ", {}, "", neither},
        {"0378h", {}, "", neither},
        {"dev/parport0", {}, "", neither},
        {"parport0", {}, "", neither},
    };
    for (const Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        for (const Case& row : cases) {
            SCOPED_TRACE(row.text);
            // A new string for each row, so that a complaint from an earlier text cannot satisfy
            // the check of a later one.
            std::string problem;
            const auto choice = port::parse_ppdev_choice(row.text, problem);
            if (row.problem) {
                EXPECT_FALSE(choice);
                expect_words(problem, {Text{row.problem, {"--port", row.text}}.in(language)});
                continue;
            }
            ASSERT_TRUE(choice) << problem;
            // Both fields are compared, so a number must leave the device empty and a path must
            // leave the address unset. "0xE010" has to give 57360.
            EXPECT_EQ(choice->address, row.address);
            EXPECT_EQ(choice->device, row.device);
        }
    }
    test_language::use(test_language::english);
}

// parport0 at 888 whose node is a real character device; its ppdev ioctls go to the stand-in.
class PpdevWithStandIn : public testing::Test {
protected:
    // googletest builds the fixture anew for each test, so each starts with one free port at 888,
    // whatever the test before it did to its holder or its nodes.
    PpdevWithStandIn()
    {
        machine.add_port("parport0", "888\t1912\n");
        machine.add_null_device("parport0");
    }

    // Turns the recorded calls into text such as "PPWDATA 255" or "PPCLAIM", so that a whole
    // sequence can be compared at once and a mismatch can be read. A negative byte marks a request
    // that carries none.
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
    // The driver takes one byte, so the low eight bits count: 0x0155 gives 0x55 (85), -1 has all
    // its bits set and gives 255, and 256 gives 0.
    const Write writes[] = {{255, 255}, {0, 0}, {170, 170}, {0x0155, 0x55}, {-1, 255}, {256, 0}};
    // run returns a reason to skip, or an empty string when the work was done. The port is created
    // inside the work, so its destructor, which sends PPRELEASE, has also run by the time the
    // calls are compared.
    const std::string skipped = stand_in.run([&] {
        port::Ppdev_Port port({}, machine.paths());
        for (const Write& write : writes)
            port.Out32(lpt1, write.value);
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;

    // The expected list ends with PPRELEASE straight after the last PPWDATA. An extra write on
    // closing, which would switch the lines behind the user's back, would show up as an additional
    // entry.
    std::vector<std::string> expected{"PPCLAIM"};
    for (const Write& write : writes)
        expected.push_back("PPWDATA " + std::to_string(write.byte));
    expected.push_back("PPRELEASE");
    EXPECT_EQ(trace(stand_in.calls), expected);
    // Starts at 1 because the first call is the one that brings the file in. Each later call has
    // to come on a file already seen, or the port was opened again between writes.
    for (std::size_t i = 1; i < stand_in.calls.size(); ++i)
        EXPECT_TRUE(stand_in.calls[i].file_seen_before) << "the port was opened more than once";
}

TEST_F(PpdevWithStandIn, TheChosenPortGetsThePanelsWrites)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for device nodes of its own (else every node is /dev/null)";
    machine.add_port("parport1", "632\t1656\n");
    machine.add_null_device("parport1");
    machine.add_null_device("other");
    // stat follows links, and the number is widened to the type that the recorded inode is
    // compared with. Comparing inodes proves which node was used, which the calls alone cannot
    // show, as they are the same for every row.
    const auto inode_of = [&](const std::string& name) {
        struct stat node {};
        ::stat(machine.node(name).c_str(), &node);
        return static_cast<unsigned long long>(node.st_ino);
    };
    struct Case {
        const char* name;
        port::Ppdev_Choice choice;
        const char* node;
    };
    // In each row the writes below go to address 888, the panel's own. With parport1 chosen they
    // must still arrive there, although that port is listed at 632.
    const Case cases[] = {
        {"no choice: the port at the panel's address", {}, "parport0"},
        {"by address", at_address(632), "parport1"},
        {"by address, the panel's own", at_address(888), "parport0"},
        {"by device", {{}, machine.node("parport1")}, "parport1"},
        {"by a device the kernel does not list", {{}, machine.node("other")}, "other"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        const std::string skipped = driver.run([&] {
            port::Ppdev_Port port(row.choice, machine.paths());
            port.Out32(lpt1, 255);
            port.Out32(lpt1, 0);
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        EXPECT_EQ(trace(driver.calls), (std::vector<std::string>{"PPCLAIM", "PPWDATA 255", "PPWDATA 0", "PPRELEASE"}));
        for (const Ioctl_Call& call : driver.calls)
            EXPECT_EQ(call.inode, inode_of(row.node)) << ppdev_test::request_name(call.request);
    }
}

// Where the chosen address has no port, the ports the kernel lists with an address are offered
// before anything is written; the one taken gets every write, the first one 255.
TEST_F(PpdevWithStandIn, AnOfferedPortTakenGetsThePanelsWrites)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for device nodes of its own (else every node is /dev/null)";
    // Of these entries, parport2 has no readable address and must not be offered. parport1 has no
    // node and is offered all the same, as the offer follows the kernel's list and not dev.
    machine.add_port("parport1", "632\t1656\n");
    machine.add_port("parport2", "junk\n");
    machine.add_port("parport3", "57360\t57364\n");
    machine.add_null_device("parport3");
    struct stat chosen_node {};
    ::stat(machine.node("parport3").c_str(), &chosen_node);
    struct Case {
        const char* name;
        // An index into the list of offered ports, not a port number. With parport2 left out,
        // index 2 is parport3, whose inode the calls are checked against.
        std::optional<std::size_t> taken;
        std::vector<std::string> driver_calls;
    };
    const Case cases[] = {
        {"the last taken", 2, {"PPCLAIM", "PPWDATA 255", "PPWDATA 0", "PPRELEASE"}},
        {"none taken", std::nullopt, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        std::vector<std::string> offered;
        std::string offer_message;
        std::string error;
        const std::string skipped = driver.run([&] {
            port::Ppdev_Port port(at_address(0x3BC), machine.paths());
            port.offer_other_ports([&](const std::string& message, const std::vector<port::Offered_Port>& ports) {
                // By this point no ioctl may have been made, neither a claim nor a write: the user
                // has not chosen yet.
                EXPECT_TRUE(driver.calls.empty()) << "nothing written before the choice";
                offer_message = message;
                for (const port::Offered_Port& offered_port : ports)
                    offered.push_back(offered_port.name + " " + std::to_string(offered_port.address));
                return row.taken;
            });
            try {
                port.Out32(lpt1, 255);
                port.Out32(lpt1, 0);
            } catch (const port::Port_Error& failure) {
                error = failure.what();
            }
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        EXPECT_EQ(offered, (std::vector<std::string>{"parport0 888", "parport1 632", "parport3 57360"}));
        EXPECT_EQ(headline_of(offer_message), "No parallel port at 956 (0x3BC)");
        EXPECT_EQ(trace(driver.calls), row.driver_calls);
        for (const Ioctl_Call& call : driver.calls)
            EXPECT_EQ(call.inode, static_cast<unsigned long long>(chosen_node.st_ino));
        // Declining must lose nothing: the error thrown by the write is the very text that the
        // offer showed. When a port was taken there is no error at all.
        EXPECT_EQ(error, row.taken ? std::string() : offer_message) << "not taken: the error as without an offer";
    }
}

// How many files this process has open on a node, by its inode.
int files_open_on(const std::string& node)
{
    // Device and inode number together identify a file. The entries of /proc/self/fd are links,
    // and stat follows them to the open file, so a file reached through another path is counted
    // too. The result is -1 when the node itself cannot be examined.
    struct stat wanted {};
    if (::stat(node.c_str(), &wanted) != 0)
        return -1;
    int open_files = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat file {};
        if (::stat(entry.path().c_str(), &file) == 0 && file.st_dev == wanted.st_dev && file.st_ino == wanted.st_ino)
            ++open_files;
    }
    return open_files;
}

int interruptions = 0;
// A handler has to be installed, whatever it does: by default SIGUSR1 would end the test program
// instead of interrupting the claim.
void count_interruption(int)
{
    ++interruptions;
}

// A stop and continue (Ctrl+Z, fg), a debugger attaching or any handled signal makes PPCLAIM
// return EINTR long before the deadline: the claim goes on.
TEST_F(PpdevWithStandIn, ClaimInterruptedBeforeTheDeadlineWaitsOn)
{
    enum class First { eintr, signal };
    struct Case {
        const char* name;
        First first;
        int later_claims;  // the answer to every PPCLAIM after the first
        bool succeeds;
    };
    const Case cases[] = {
        {"interrupted, then the holder keeps the port", First::eintr, ppdev_test::hold, false},
        {"a signal during the wait, then the holder keeps the port", First::signal, ppdev_test::hold, false},
        {"interrupted, then the holder lets go", First::eintr, 0, true},
    };
    struct sigaction action {};
    action.sa_handler = count_interruption;  // no SA_RESTART: the wait ends with EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &original), 0);
    constexpr auto timeout = std::chrono::milliseconds(400);

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        pthread_t claimer{};
        int claims = 0;
        int most_files_open = 0;
        driver.answer = [&](const Ioctl_Call& call) {
            if (call.request != PPCLAIM)
                return 0;
            // Counted in the middle of a claim, when that claim's own file is open. A result of 1
            // means that the file of the claim before it was already closed.
            most_files_open = std::max(most_files_open, files_open_on(machine.node("parport0")));
            if (++claims > 1)
                return row.later_claims;
            if (row.first == First::eintr)
                return EINTR;
            // Aimed at the claiming thread. A signal sent to the process could be handled by
            // another thread and leave the claim asleep.
            pthread_kill(claimer, SIGUSR1);
            return ppdev_test::hold;
        };
        std::string message;
        std::chrono::steady_clock::duration took{};
        const std::string skipped = driver.run([&] {
            // Set as the first step of the work, since the answer function needs it when the first
            // claim arrives.
            claimer = pthread_self();
            const auto began = std::chrono::steady_clock::now();
            try {
                port::Ppdev_Port port({}, machine.paths(), timeout);
                port.Out32(lpt1, 255);
            } catch (const port::Port_Error& error) {
                message = error.what();
            }
            took = std::chrono::steady_clock::now() - began;
        });
        if (!skipped.empty()) {
            // GTEST_SKIP returns from the test, so the restoring call at its end would not be
            // reached. Signal actions belong to the whole process and must not stay behind for
            // other tests.
            sigaction(SIGUSR1, &original, nullptr);
            GTEST_SKIP() << skipped;
        }
        EXPECT_FALSE(driver.stuck) << "the claim was never interrupted";
        // A claim sleeps briefly: a port taken between the look and the claim is claimed again and again.
        EXPECT_GE(claims, row.succeeds ? 2 : 3) << "the claim was not tried again";
        for (const Ioctl_Call& call : driver.calls) {
            if (call.request == PPCLAIM) {
                // Each claim has to come on a newly opened file, so a claim made on one already
                // seen is a failure.
                EXPECT_FALSE(call.file_seen_before) << "a claim again on the interrupted claim's file";
            }
        }
        // Where the node is one of its own (root), an interrupted claim's file is seen closed by the next claim.
        if (::geteuid() == 0) {
            EXPECT_EQ(most_files_open, 1) << "an interrupted claim's file still open at the next claim";
        }
        if (row.succeeds) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(trace(driver.calls), (std::vector<std::string>{"PPCLAIM", "PPCLAIM", "PPWDATA 255", "PPRELEASE"}));
        } else {
            expect_words(message, {"busy", "0.4 s"});
            EXPECT_GE(took, timeout) << "given up before the deadline";
            // The last call must be the failed claim. A PPWDATA or PPRELEASE after it would mean
            // that the binding acted on a port it did not own.
            EXPECT_EQ(trace(driver.calls).back(), "PPCLAIM") << "a write after a failed claim";
        }
    }
    sigaction(SIGUSR1, &original, nullptr);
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
    // In the first row the second write is refused before it reaches the driver, so no PPWDATA 0
    // is expected. In the second row the driver answers with EIO, and the call is in the trace
    // although it failed. Both end with PPRELEASE: a failed write does not give up the claim
    // early.
    const Case cases[] = {
        {"another address", 632, 0, {"Refusing to write to I/O address 632 (0x278)\n\n", "888 (0x378)"},
         {"PPCLAIM", "PPWDATA 255", "PPRELEASE"}},
        {"the driver fails the write", lpt1, EIO, {"Cannot write to", "Writing 0", "Input/output error"},
         {"PPCLAIM", "PPWDATA 255", "PPWDATA 0", "PPRELEASE"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Ppdev_Stand_In driver;
        int data_writes = 0;
        driver.answer = [&](const Ioctl_Call& call) {
            // The counter goes up for data writes alone, as the claim and the release stop at the
            // first condition. The second PPWDATA gets the row's error, which is 0, or success,
            // where the address is what matters.
            return call.request == PPWDATA && ++data_writes == 2 ? row.second_write_errno : 0;
        };
        std::string message;
        const std::string skipped = driver.run([&] {
            port::Ppdev_Port port({}, machine.paths());
            // Outside the try block on purpose: this write has to succeed, as it makes the claim
            // that the second write relies on.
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

// Must still be 0 at the end of the next test. An alarm that the binding sets for its own claim
// must not reach the handler that the program installed for itself.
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
        {"taken by another program between the look and the claim", ppdev_test::hold,
         {"busy", "held by another program", "0.2 s"}},
        {"held exclusively by another program", ENXIO, {"exclusively", "another program", "Close that program"}},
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
        // Both flags start with the value that fails the test, so they pass only if the work got
        // as far as reading the signal state.
        bool still_blocked = false;
        bool left_pending = true;
        const std::string skipped = driver.run([&] {
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            // The thread starts with SIGALRM blocked, the hardest case for a claim that ends by an
            // alarm: the binding has to let the signal through during the claim and block it again
            // afterwards.
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            try {
                port::Ppdev_Port port({}, machine.paths(), std::chrono::milliseconds(200));
                port.Out32(lpt1, 255);
            } catch (const port::Port_Error& error) {
                message = error.what();
            }
            sigset_t now;
            // With no new set given, the call changes nothing and just reports the current mask.
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            still_blocked = sigismember(&now, SIGALRM) == 1;
            // Overwrites the mask read above, so still_blocked has to be worked out before. An
            // alarm left pending would go off as soon as the program unblocked the signal.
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
        // Whatever the number of attempts, there may be nothing but claims: no byte written and no
        // release of a port that was never held.
        for (const std::string& call : trace(driver.calls))
            EXPECT_EQ(call, "PPCLAIM");

        struct sigaction now {};
        sigaction(SIGALRM, nullptr, &now);
        // Handler and flags are checked separately, because putting back the handler without
        // SA_RESTART would quietly change how the program's other system calls behave after an
        // alarm.
        EXPECT_EQ(now.sa_handler, program_alarm_handler);
        EXPECT_EQ(now.sa_flags & SA_RESTART, SA_RESTART);
        EXPECT_TRUE(still_blocked) << "the thread's signal mask was not restored";
        EXPECT_FALSE(left_pending) << "an alarm of the claim timer was left pending";
    }
    EXPECT_EQ(alarms_to_the_program, 0);
    sigaction(SIGALRM, &original, nullptr);
}

// Counts the binding's looks at a port's holder: the opens of its devices/active.
class Look_Counter {
public:
    // Non-blocking, so that looks() can read until nothing is left and return, instead of waiting
    // for the next event.
    explicit Look_Counter(const std::string& devices_dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Closes too: inotify folds an event into the same one still unread before it.
        if (fd_ < 0 || ::inotify_add_watch(fd_, devices_dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            ADD_FAILURE() << "inotify on " << devices_dir << ": " << std::strerror(errno);
    }
    ~Look_Counter() { ::close(fd_); }
    Look_Counter(const Look_Counter&) = delete;
    Look_Counter& operator=(const Look_Counter&) = delete;

    int looks()
    {
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The events for closing are read and passed over here. The name is compared
                // whole, so the "active.new" that set_holder writes does not count as a look.
                if ((event->mask & IN_OPEN) && event->len > 0 && std::string(event->name) == "active")
                    ++looks_;
                // Events vary in length: len is the size of the name field with its padding, and
                // it is 0 for an event on the directory itself. A fixed step would land in the
                // middle of a record.
                at += sizeof(inotify_event) + event->len;
            }
        return looks_;
    }

private:
    int fd_;
    int looks_ = 0;
};

// While the kernel names another device as the port's holder, no PPCLAIM: the wait is spent
// looking, often enough to answer a freed port within 0.1 s.
TEST_F(PpdevWithStandIn, WaitsWithoutClaimingWhileAnotherDeviceHoldsThePort)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        const char* holder;
        std::optional<milliseconds> freed_after;
        milliseconds timeout;
    };
    const Case cases[] = {
        {"another ppdev user holds it to the end", "ppdev0", std::nullopt, milliseconds(500)},
        {"a print job holds it to the end", "lp0", std::nullopt, milliseconds(500)},
        {"freed during the wait", "ppdev0", milliseconds(300), milliseconds(1500)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        machine.set_holder("parport0", row.holder);
        // Made after set_holder and before the port, so the count covers this row's wait and
        // nothing that came earlier.
        Look_Counter counter(machine.proc() + "/parport0/devices");
        Ppdev_Stand_In driver;
        std::atomic<bool> freed{false};
        bool claimed_while_held = false;
        driver.answer = [&](const Ioctl_Call& call) {
            if (call.request == PPCLAIM && !freed)
                claimed_while_held = true;
            return 0;
        };
        std::thread freeing;
        if (row.freed_after)
            freeing = std::thread([&] {
                std::this_thread::sleep_for(*row.freed_after);
                // Set before the holder is replaced. The other way round, a quick claim between
                // the two steps would find the port free, as it should, and still be recorded as a
                // claim while held.
                freed = true;
                machine.set_holder("parport0", "none");
            });
        std::string message;
        std::chrono::steady_clock::duration took{};
        const std::string skipped = driver.run([&] {
            const auto began = std::chrono::steady_clock::now();
            try {
                port::Ppdev_Port port({}, machine.paths(), row.timeout);
                port.Out32(lpt1, 255);
            } catch (const port::Port_Error& error) {
                message = error.what();
            }
            took = std::chrono::steady_clock::now() - began;
        });
        // Before the possible skip: leaving the loop body with a thread that is still joinable
        // would end the program.
        if (freeing.joinable())
            freeing.join();
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        EXPECT_FALSE(claimed_while_held) << "PPCLAIM while another device held the port";
        const milliseconds waited = row.freed_after.value_or(row.timeout);
        const int looks = counter.looks();
        // At least one look per 0.1 s of waiting: 5 in the rows of 500 ms, 3 in the row freed
        // after 300 ms. The timeout of 1500 ms does not count there, because the looking stops
        // once the port is free.
        EXPECT_GE(looks, waited / milliseconds(100)) << "looked " << looks << " times in " << waited.count() << " ms";
        if (row.freed_after) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(trace(driver.calls), (std::vector<std::string>{"PPCLAIM", "PPWDATA 255", "PPRELEASE"}));
        } else {
            expect_words(message, {"busy", "held by another program", "0.5 s", machine.node("parport0")});
            EXPECT_GE(took, row.timeout) << "given up before the deadline";
            // Not even a claim or a release is expected when the port stayed held to the end.
            EXPECT_EQ(trace(driver.calls), std::vector<std::string>{}) << "an ioctl on a port another device held";
        }
    }
}

// An empty handler and not SIG_IGN: an ignored signal would not interrupt a sleep, and the test
// would pass without testing the wait.
void ignore_signal(int) {}

// Ctrl+Z and fg, or any handled signal, during the wait for a held port: the wait lasts its time.
TEST_F(PpdevWithStandIn, StopAndContinueDuringTheWaitStillWaitsTheFullTime)
{
    machine.set_holder("parport0", "ppdev0");
    constexpr auto timeout = std::chrono::milliseconds(500);
    // The wait runs in a child because SIGSTOP stops a whole process; sent to this one, it would
    // also stop the code that has to send SIGCONT.
    const auto report = output_of_child(
        [&] {
            struct sigaction action {};
            action.sa_handler = ignore_signal;  // no SA_RESTART: a sleep ends early
            sigemptyset(&action.sa_mask);
            sigaction(SIGUSR1, &action, nullptr);
            const auto began = std::chrono::steady_clock::now();
            const std::string message = first_write_error(machine.paths());  // the same timeout
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            // Time and message travel in one string, the milliseconds first and then a newline.
            // The reader splits at the first newline, so the blank line inside the message does no
            // harm.
            return std::to_string(took.count()) + "\n" + message;
        },
        [](pid_t child) {
            const auto pause = [](int milliseconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            };
            // The child is stopped from about 100 to 250 ms and gets its signals at about 290, 330
            // and 370 ms, all inside its 500 ms wait. A wait that took an interrupted sleep for a
            // finished one would end early.
            pause(100);
            ::kill(child, SIGSTOP);
            pause(150);
            ::kill(child, SIGCONT);
            for (int i = 0; i < 3; ++i) {
                pause(40);
                ::kill(child, SIGUSR1);
            }
        });
    ASSERT_TRUE(report) << "the child failed";
    const auto newline = report->find('\n');
    ASSERT_NE(newline, std::string::npos) << *report;
    EXPECT_GE(std::stol(report->substr(0, newline)), timeout.count()) << "given up before the deadline";
    expect_words(report->substr(newline + 1), {"busy", "0.5 s"});
}

// lptctl's path: the three registers through their own ioctls, the pins' inverted bits turned
// back, and the data lines kept outputs.
TEST_F(PpdevWithStandIn, ReadsAndWritesEachRegisterThroughItsIoctl)
{
    // 0xA5 is 1010 0101 in binary. Pin 2 low clears bit 0, and pin 9 high sets bit 7, which is set
    // already: the result is 0xA4, the "PPWDATA 164" in the trace.
    stand_in.data = 0xA5;
    stand_in.status = 0x38;  // pin 10 (bit 6) low, pin 11 (bit 7, inverted) high
    // -1 is neither level, so a reading that did not take place cannot pass for low or high.
    int levels[3] = {-1, -1, -1};
    unsigned control_read = 0;
    std::string refused;
    const std::string skipped = stand_in.run([&] {
        port::Ppdev_Port port({}, machine.paths());
        port::Port_Registers registers(port);
        levels[0] = registers.level(*port::connector_pin(10));
        levels[1] = registers.level(*port::connector_pin(11));
        // Both pins are on the data lines, so one read and one write do for the pair. The pins
        // keep no state in between where one has changed and the other has not.
        registers.set_levels({{*port::connector_pin(2), 0}, {*port::connector_pin(9), 1}});
        // Pin 1 low sets the inverted strobe bit; pin 16 low clears the initialise bit.
        registers.set_levels({{*port::connector_pin(1), 0}, {*port::connector_pin(16), 0}});
        control_read = registers.read(port::Register::control);
        levels[2] = registers.level(*port::connector_pin(17));
        // A direction bit would turn the data lines round: it never reaches the port.
        registers.write(port::Register::control, 0x2C);
        try {
            // The status lines are inputs. The refusal comes before the driver is asked, so the
            // trace has no entry for this write.
            registers.write(port::Register::status, 0);
        } catch (const port::Port_Error& error) {
            refused = error.what();
        }
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[1], 1);
    // The strobe bit, 1, plus the select-in bit, 8, which was already set and must survive the
    // change of the other pins: 9 in all.
    EXPECT_EQ(control_read, 0x09u);
    EXPECT_EQ(levels[2], 0) << "pin 17 is the inverted select-in bit, set by the kernel's claim";
    // Each set_levels shows as a read followed by a write of the same register, which is how the
    // pins not named keep their state. The last write was 0x2C, or 32 + 8 + 4, and arrives as 12
    // because the direction bit, 32, has been taken out.
    EXPECT_EQ(trace(stand_in.calls),
              (std::vector<std::string>{"PPCLAIM", "PPRDATA", "PPRSTATUS", "PPRSTATUS", "PPRDATA", "PPWDATA 164",
                                        "PPRCONTROL", "PPWCONTROL 9", "PPRCONTROL", "PPRCONTROL", "PPWCONTROL 12",
                                        "PPRELEASE"}));
    expect_words(refused, {"Cannot write to", "status register", "The status lines are inputs"});
}

TEST_F(PpdevWithStandIn, AFailedReadSaysWhichRegister)
{
    // Fails the status read and nothing else. The claim and the data read before it succeed, so
    // the message has to name the right one of the three registers.
    stand_in.answer = [](const Ioctl_Call& call) { return call.request == PPRSTATUS ? EIO : 0; };
    std::string message;
    const std::string skipped = stand_in.run([&] {
        port::Ppdev_Port port({}, machine.paths());
        port::Port_Registers registers(port);
        try {
            registers.read(port::Register::status);
        } catch (const port::Port_Error& error) {
            message = error.what();
        }
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    expect_words(message, {"Cannot read", machine.node("parport0"), "888 (0x378)",
                           "Reading its status register failed: Input/output error."});
    // The port is released after the failed read too, when the port object goes out of scope.
    EXPECT_EQ(trace(stand_in.calls), (std::vector<std::string>{"PPCLAIM", "PPRDATA", "PPRSTATUS", "PPRELEASE"}));
}

// watch's wake-up: the interrupts ppdev has counted are taken with PPCLRIRQ; none counted, the
// wait lasts its time (the stand-in's node, /dev/null, is always readable, as ppdev's is not).
TEST_F(PpdevWithStandIn, AnInterruptCountedEndsTheWaitAtOnce)
{
    // Two interrupts are counted before the wait starts. One PPCLRIRQ takes both, so the first
    // wait returns true and the second finds none left.
    stand_in.interrupts = 2;
    // Each flag starts with the opposite of what is expected, so a wait that did not run cannot
    // pass.
    bool first = false;
    bool second = true;
    std::chrono::steady_clock::duration first_took{};
    std::chrono::steady_clock::duration second_took{};
    const std::string skipped = stand_in.run([&] {
        port::Ppdev_Port port({}, machine.paths());
        // This read opens and claims the port, which accounts for the first three calls in the
        // trace and leaves nothing but the waiting to be timed below.
        port::Port_Registers(port).read(port::Register::status);
        auto start = std::chrono::steady_clock::now();
        first = port.wait_for_interrupt(std::chrono::seconds(20));
        first_took = std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        second = port.wait_for_interrupt(std::chrono::milliseconds(200));
        second_took = std::chrono::steady_clock::now() - start;
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_TRUE(first);
    // The first wait may last 20 s, and half of that is allowed here. The wide margin lets a slow
    // machine pass, while a wait that ran its full time would still fail.
    EXPECT_LT(first_took, std::chrono::seconds(10));
    EXPECT_FALSE(second);
    EXPECT_GE(second_took, std::chrono::milliseconds(200));
    // One PPCLRIRQ per wait. The second wait finds no interrupt and then lasts its 200 ms without
    // asking the driver over and over.
    EXPECT_EQ(trace(stand_in.calls), (std::vector<std::string>{"PPCLAIM", "PPRDATA", "PPRSTATUS", "PPCLRIRQ",
                                                                "PPCLRIRQ", "PPRELEASE"}));
}

}  // namespace
