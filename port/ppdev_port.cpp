// Placeholder until the ppdev binding lands.
#include "ppdev_port.h"

port::Ppdev_Port::Ppdev_Port(Paths paths, std::chrono::milliseconds claim_timeout)
    : paths_(std::move(paths)), claim_timeout_(claim_timeout) {}
port::Ppdev_Port::~Ppdev_Port() = default;
void port::Ppdev_Port::Out32(std::int16_t, std::int16_t)
{
    throw Port_Error("ppdev: not built yet");
}
