/*
 * Reads the kernel's parport directory into a list of ports and picks one by its I/O address.
 * list_ports keeps the entries named like ports, sorts them and reads each one's base-addr file,
 * recording failures in the list instead of throwing. find_port builds that list afresh on each
 * call and returns the port whose base matches; otherwise it puts the ports with a usable address
 * to the offer and throws if none is taken.
 */
#include "ppdev_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "port_library.h"
#include "ppdev_messages.h"

namespace port {

namespace {

// The first number of a base-addr file ("888\t1912\n": base, then base_hi).
std::optional<unsigned long> first_number(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    unsigned long number = 0;
    const auto [rest, error] = std::from_chars(begin, end, number);
    // The number must end at the text's end or at white space: "888\t1912\n" gives 888, while
    // "888x", an empty text or a number too large for unsigned long gives none.
    if (error != std::errc() || (rest != end && *rest != '\t' && *rest != ' ' && *rest != '\n'))
        return std::nullopt;
    return number;
}

}  // namespace

// A /proc file's text, or the errno of why it can't be read (a directory, say). A file of the
// kernel's is short; what is beyond a page is no number anyway.
int read_small_file(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // errno is saved here because close may overwrite it.
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (got > 0)
        text.assign(buffer, static_cast<std::size_t>(got));
    return error;
}

bool is_port_entry(std::string_view name)
{
    constexpr std::string_view prefix = "parport";
    // At least one digit must follow the prefix, since all_of is true for an empty range:
    // "parport0" passes, "parport" does not.
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ppdev_node(const struct stat& node)
{
    constexpr unsigned ppdev_major = 99;
    return S_ISCHR(node.st_mode) && major(node.st_rdev) == ppdev_major;
}

std::string base_addr_file(const std::string& proc_dir, const std::string& name)
{
    return proc_dir + "/" + name + "/base-addr";
}

bool has_io_address(const Known_Port& known)
{
    return known.base && *known.base >= 1 && *known.base <= 0xFFFF;
}

Port_List list_ports(const std::string& proc_dir)
{
    Port_List list;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(proc_dir.c_str()), ::closedir);
    if (!entries) {
        if (errno == ENOENT)
            list.proc_missing = true;
        else
            list.read_error = errno;
        return list;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries.get()))
        if (is_port_entry(entry->d_name))
            names.push_back(entry->d_name);
    // Shorter names go first, so parport2 precedes parport10, which plain text order would
    // reverse.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        std::string text;
        const int read_error = read_small_file(base_addr_file(proc_dir, name), text);
        // A port whose file can't be read stays in the list, without a base and with its errno.
        list.ports.push_back({name, read_error ? std::nullopt : first_number(text), read_error});
    }
    return list;
}

Known_Port find_port(const Ppdev_Paths& paths, Io_Address address, const Port_Offer& offer)
{
    const Port_List list = list_ports(paths.parport_proc_dir);
    for (const Known_Port& known : list.ports)
        if (known.base && *known.base == address)
            return known;
    const std::string error = no_port_at_address_message(address, list, paths);
    std::vector<Offered_Port> offered;
    // Runs parallel to offered, so the index the offer returns selects the same port here; the
    // pointers hold because list is const and outlives them.
    std::vector<const Known_Port*> offered_ports;
    for (const Known_Port& known : list.ports)
        if (has_io_address(known)) {
            offered.push_back({known.name, static_cast<Io_Address>(*known.base)});
            offered_ports.push_back(&known);
        }
    // An empty offer must not be called, as std::function would throw bad_function_call; an index
    // out of range counts as a refusal.
    if (offer && !offered.empty())
        if (const auto taken = offer(error, offered); taken && *taken < offered.size())
            return *offered_ports[*taken];
    throw Port_Error(error);
}

}  // namespace port
