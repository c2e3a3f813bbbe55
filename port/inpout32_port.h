// Out32 on Windows: the operation Out32 of the port library "inpout32.dll", which the user
// places next to lptpanel.exe. Looked up at the first write and held until the program ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "port_address.h"
#include "port_library.h"

namespace port {

class Inpout32_Port final : public Port_Library {
public:
    // chosen: the I/O address the panel's writes go to; none: the panel's own.
    explicit Inpout32_Port(std::optional<Io_Address> chosen = std::nullopt) : route_(chosen) {}

    // The first call loads the library from the program's own folder or else the system
    // folder and, where the library can say so, checks that its port driver is running. A
    // failure throws Port_Error with a message (UTF-8, "Headline\n\nDetail") that names the
    // file, what went wrong and what to do.
    void Out32(std::uint16_t port_address, std::int16_t value) override;
    // The library's Inp32, loaded as for Out32; a library without it serves writes only.
    std::int16_t Inp32(std::uint16_t port_address) override;

private:
    using Out32_Function = void(__stdcall*)(short port_address, short value);
    using Inp32_Function = short(__stdcall*)(short port_address);

    void load();

    Address_Route route_;
    Out32_Function out32_ = nullptr;
    Inp32_Function inp32_ = nullptr;
    std::string path_;  // the library's, once loaded
};

}  // namespace port
