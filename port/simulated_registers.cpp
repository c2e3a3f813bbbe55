/*
 * Keeps three simulated registers in a small text file, so their values pass from one run or
 * program to the next. Out32 and Inp32 both go through access, which checks the address, opens,
 * checks and locks the file, parses it and, for a write, rewrites it whole and prints the trace
 * line. No register value is held in memory between calls. users_file picks the file's path and
 * must succeed in checking its folder first.
 */
#include "simulated_registers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "messages/messages.h"
#include "port_address.h"
#include "simulated_port.h"

namespace port {

namespace {

using messages::sentence;

// The index here is the register's offset from the base address.
constexpr std::array<std::string_view, 3> names = {"data", "status", "control"};
// Every pin high: D0..D7 high; status 0x78 (pin 11's busy bit inverted); control 0x04 (pins 1,
// 14 and 17 inverted, pin 16 not).
constexpr std::array<unsigned, 3> every_pin_high = {255, 0x78, 0x04};

[[noreturn]] void fail(const std::string& headline, const std::string& detail)
{
    throw Port_Error(headline + "\n\n" + detail);
}

std::string errno_text(int error)
{
    return messages::error_text(error);
}

// A folder of the user's own that no one else may enter, made where missing.
void check_folder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(sentence("The simulated port cannot make its folder {1}", messages::shown(folder)), errno_text(errno) + ".");
    struct stat status {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below even where
    // its target would pass.
    if (::lstat(folder.c_str(), &status) != 0)
        fail(sentence("The simulated port cannot examine its folder {1}", messages::shown(folder)), errno_text(errno) + ".");
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        fail(sentence("The simulated port refuses its folder {1}", messages::shown(folder)),
             sentence("It must be a folder (not a link) of this user's own that no one else may enter (mode 0700). "
                      "Remove it and try again."));
}

// Closes the descriptor on every way out of access, exceptions included, which also releases the
// flock taken on it.
struct Open_File {
    int fd;
    ~Open_File() { ::close(fd); }
};

// Starts from every pin high, so an empty file, as just created, is valid and a missing line keeps
// its default; of repeated lines the last counts.
std::array<unsigned, 3> parse(const std::string& text, const std::string& file)
{
    std::array<unsigned, 3> values = every_pin_high;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        const auto equals = line.find('=');
        std::size_t index = names.size();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (line.substr(0, equals) == names[i])
                index = i;
        // 256 marks a bad value, being just above the range. It stays for a line without "=" and
        // is set again where the digits don't fill the rest of the line, so "status=12x" is
        // refused rather than read as 12.
        unsigned value = 256;
        if (equals != std::string_view::npos) {
            const std::string_view digits = line.substr(equals + 1);
            const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc() || at != digits.data() + digits.size())
                value = 256;
        }
        if (index == names.size() || value > 255)
            fail(sentence("The simulated port's file {1} is damaged", messages::shown(file)),
                 sentence("Its lines are data=, status= and control=, each with a value from 0 to 255. Remove the "
                          "file to start again with every pin high."));
        values[index] = value;
    }
    return values;
}

}  // namespace

std::string Simulated_Registers::users_file()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    // Only an absolute path is taken, as a relative one would depend on the working directory.
    if (runtime && runtime[0] == '/') {
        folder = std::string(runtime) + "/lptctl";
    } else {
        const char* temporary = std::getenv("TMPDIR");
        folder = std::string(temporary && temporary[0] == '/' ? temporary : "/tmp") + "/lptctl-" +
                 std::to_string(::getuid());
    }
    check_folder(folder);
    return folder + "/simulated-port";
}

unsigned Simulated_Registers::offset_of(std::uint16_t port_address) const
{
    const unsigned offset = static_cast<unsigned>(port_address) - base_;
    // The first test catches addresses below the base, where the unsigned subtraction wraps round;
    // with base 888, 890 gives offset 2 and 891 is refused.
    if (port_address < base_ || offset >= names.size())
        throw Port_Error(sentence("Refusing to write to I/O address {1}", address_text(port_address)));
    return offset;
}

// Each access opens, locks, reads and (for a write) rewrites the file, so that two programs on
// the simulated port see each other's writes.
unsigned Simulated_Registers::access(std::uint16_t port_address, std::optional<std::uint8_t> value)
{
    const unsigned offset = offset_of(port_address);
    const Open_File file{::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0)
        fail(sentence("The simulated port cannot open {1}", messages::shown(file_)), errno_text(errno) + ".");
    struct stat status {};
    // The checks use the open descriptor, so they hold for the very file read and written below,
    // whatever the path names by then.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0)
        fail(sentence("The simulated port refuses {1}", messages::shown(file_)),
             sentence("It must be a plain file of this user's own that no one else may read (mode 0600). Remove it "
                      "and try again."));
    // The lock is exclusive for reads too: no other access sees the file between truncation and
    // rewriting, and two writers can't undo each other's registers.
    if (::flock(file.fd, LOCK_EX) != 0)
        fail(sentence("The simulated port cannot lock {1}", messages::shown(file_)), errno_text(errno) + ".");
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(file.fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0)
        fail(sentence("The simulated port cannot read {1}", messages::shown(file_)), errno_text(errno) + ".");
    std::array<unsigned, 3> values = parse(text, file_);
    if (!value)
        return values[offset];
    values[offset] = *value;
    std::string written;
    for (std::size_t i = 0; i < names.size(); ++i)
        written += std::string(names[i]) + "=" + std::to_string(values[i]) + "\n";
    // Truncating first removes the tail a shorter text would leave, as when data=255 becomes
    // data=5; pwrite names offset 0 because the reads have moved the file position.
    if (::ftruncate(file.fd, 0) != 0 || ::pwrite(file.fd, written.data(), written.size(), 0) !=
                                             static_cast<ssize_t>(written.size()))
        fail(sentence("The simulated port cannot write {1}", messages::shown(file_)), errno_text(errno) + ".");
    // This temporary port serves only to print the trace line, its own registers being dropped at
    // once. The file is already rewritten, so a failing trace throws after the register has
    // changed.
    Simulated_Port(trace_).Out32(port_address, *value);
    return *value;
}

void Simulated_Registers::Out32(std::uint16_t port_address, std::int16_t value)
{
    access(port_address, static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFFu));
}

std::int16_t Simulated_Registers::Inp32(std::uint16_t port_address)
{
    return static_cast<std::int16_t>(access(port_address, std::nullopt));
}

}  // namespace port
