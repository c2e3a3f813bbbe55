/*
 * Keeps the one installed port library and forwards Module1's writes to it, with defaults for
 * bindings that cannot read or have no interrupt.
 */
#include "module1.h"

#include <thread>
#include <utility>

#include "messages/messages.h"
#include "port_library.h"

namespace {
std::unique_ptr<port::Port_Library>& installed_library()
{
    static std::unique_ptr<port::Port_Library> library;
    return library;
}
}  // namespace

void port::install_port_library(std::unique_ptr<Port_Library> library)
{
    // A library installed earlier is destroyed here; after a null one Out32 throws.
    installed_library() = std::move(library);
}

void Module1::Out32(std::uint16_t port_address, std::int16_t value)
{
    auto& library = installed_library();
    if (!library)
        throw port::Port_Error(messages::sentence("no port library is installed"));
    library->Out32(port_address, value);
}

std::int16_t port::Port_Library::Inp32(std::uint16_t)
{
    throw Port_Error(messages::sentence("This port cannot be read"));
}

bool port::Port_Library::wait_for_interrupt(std::chrono::microseconds timeout)
{
    // The whole timeout is slept, so a caller that waits in a loop does not spin.
    std::this_thread::sleep_for(timeout);
    return false;
}
