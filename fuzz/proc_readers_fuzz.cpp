// The readers of the kernel's port list on a made-up tree: the input's NUL-separated parts are
// pairs of an entry's name and its base-addr text, and a last odd part is the text of every
// devices/active. Each entry's device node is /dev/null (a character device, but not ppdev), so
// the port is found, opened and refused. The first byte chooses the port as --port would and
// whether the offer of other ports takes the first. Whatever the tree, the first write ends in
// a message, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/port_library.h"
#include "port/ppdev_port.h"

namespace {

namespace fs = std::filesystem;

// In $TMPDIR, which fuzz/run empties afterwards (libFuzzer ends without running exit handlers).
const fs::path& tree()
{
    static const fs::path root = [] {
        std::string folder = (fs::temp_directory_path() / "lptpanel-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        return fs::path(folder);
    }();
    return root;
}

void write(const fs::path& file, std::string_view text)
{
    std::ofstream out(file, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned choice_kind = data[0] % 4;
    const bool take_first = data[0] & 0x10;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= input.size() && parts.size() < 17;) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    std::error_code error;
    const fs::path proc = tree() / "parport", dev = tree() / "dev";
    fs::remove_all(proc, error);
    fs::remove_all(dev, error);
    fs::create_directories(proc);
    fs::create_directories(dev);
    const std::string_view active = parts.size() % 2 ? parts.back() : std::string_view("none\n");
    std::string first_name;
    for (std::size_t at = 0; at + 1 < parts.size(); at += 2) {
        std::string name(parts[at]);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > 64)
            continue;
        fs::create_directories(proc / name / "devices", error);
        if (error)
            continue;
        write(proc / name / "base-addr", parts[at + 1]);
        write(proc / name / "devices" / "active", active);
        fs::create_symlink("/dev/null", dev / name, error);
        if (first_name.empty())
            first_name = name;
    }

    port::Ppdev_Choice choice;
    if (choice_kind == 1)
        choice.address = 0x278;
    else if (choice_kind == 2)
        choice.device = (dev / (first_name.empty() ? "parport0" : first_name)).string();
    else if (choice_kind == 3)
        choice.device = "/dev/null";
    port::Ppdev_Port ppdev(choice, port::Ppdev_Paths{proc.string(), dev.string()}, std::chrono::milliseconds(0));
    ppdev.offer_other_ports([&](const std::string& message, const std::vector<port::Offered_Port>& ports)
                                -> std::optional<std::size_t> {
        if (message.empty() || ports.empty())
            std::abort();
        return take_first ? std::optional<std::size_t>(0) : std::nullopt;
    });
    try {
        ppdev.Out32(888, 255);
    } catch (const port::Port_Error& refused) {
        if (std::string_view(refused.what()).empty())
            std::abort();
        return 0;
    }
    std::abort();  // /dev/null is no port
}
