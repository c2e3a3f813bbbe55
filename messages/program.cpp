#include "messages.h"

namespace {

// Set once by main before any thread or message: the bindings make their messages far from it.
messages::Program running = messages::Program::lptpanel;

}  // namespace

void messages::set_program(Program program)
{
    running = program;
}

messages::Program messages::program()
{
    return running;
}
