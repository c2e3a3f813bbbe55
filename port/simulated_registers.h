// A simulated port whose three registers outlive the program: they are kept in a file, so that
// one run's set is the next run's get, and the status lines can be driven by writing the status
// register (nothing else can). Each write is also one line on the trace, as Simulated_Port
// prints it. Linux: the file is $XDG_RUNTIME_DIR/lptctl/simulated-port, where that is unset
// /tmp/lptctl-UID/simulated-port; the folder is made mode 0700, and refused unless it is the
// user's own and no one else's to enter; the file is never a link and mode 0600. The file's
// text: "data=255\nstatus=120\ncontrol=4\n" (every pin high) until written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "port_library.h"

namespace port {

class Simulated_Registers final : public Port_Library {
public:
    // base: the address of its data register; the status and control registers follow.
    Simulated_Registers(std::string file, std::FILE* trace, std::uint16_t base = 888)
        : file_(std::move(file)), trace_(trace), base_(base) {}

    void Out32(std::uint16_t port_address, std::int16_t value) override;
    std::int16_t Inp32(std::uint16_t port_address) override;

    // The user's register file; makes and checks its folder. Throws Port_Error.
    static std::string users_file();

    const std::string& file() const { return file_; }

private:
    unsigned offset_of(std::uint16_t port_address) const;
    // The register's byte after the access: a read (no value) or a write.
    unsigned access(std::uint16_t port_address, std::optional<std::uint8_t> value);

    std::string file_;
    std::FILE* trace_;
    std::uint16_t base_;
};

}  // namespace port
