/*
 * Turns each way that reaching or using a ppdev port can fail into the text the user reads.
 * Ppdev_Port and the claim's timer pass in the facts (node, error number, reason, port list) and
 * throw the returned string as a Port_Error. A function picks whole sentences by case, and by
 * program where the advice names a command, then joins headline and detail through message().
 * Where the advice depends on the ports present, no_ports_detail is asked first, and choices_text
 * lists them only when it finds nothing to say. Nothing is stored between calls, so the order of
 * calls is free.
 */
#include "ppdev_messages.h"

#include <cstdio>
#include <cstring>

#include "messages/messages.h"

namespace port {

namespace {

using messages::sentence;
using messages::translated;
using messages::shown;

// The number comes in as an argument and errno is not read here: building a message makes other
// calls that may change errno, so callers pass the value from the failed call.
std::string errno_text(int error)
{
    return messages::error_text(error);
}

// lptctl's advice names its own commands; the panel's reads as it always has.
bool for_lptctl()
{
    // Any program other than lptctl gets the panel's wording.
    return messages::program() == messages::Program::lptctl;
}

// The detail may hold single line breaks of its own, as the port lists do, so it is the first
// blank line that divides the two parts.
std::string message(const std::string& headline, const std::string& detail)
{
    return headline + "\n\n" + detail;
}

// "It is the parallel port at 888 (0x378). " where the address is known: a sentence of its own
// before the detail.
std::string it_is(const Ppdev_Node& node)
{
    // The trailing space belongs to the result, so callers append their detail directly. Without
    // an address the empty string lets the detail start the text.
    return node.base ? sentence("It is the parallel port at {1}.", address_text(*node.base)) + " " : std::string();
}

// One line per listed port with the --port that chooses it: by address where it has one that
// --port takes, else by its device.
std::string choices_text(const Port_List& list, const Ppdev_Paths& paths)
{
    std::string text;
    for (const Known_Port& known : list.ports) {
        const std::string device = paths.device_dir + "/" + known.name;
        // A port can have a base that --port does not take as an address. Its line then still
        // shows that base but advises the device, such as /dev/parport1 for a device_dir of /dev.
        // The dereference relies on has_io_address being true only where base is set.
        const std::string option = has_io_address(known) ? hex_text(*known.base) : device;
        // The break goes before each line but the first, so the text has no break at its end: the
        // callers' sentences add their own after {1}. An empty list gives an empty string, which
        // not_ppdev_message tests for.
        if (!text.empty())
            text += '\n';
        // Only what is displayed goes through shown(); the device and base-addr paths are built
        // from the raw name.
        const std::string name = shown(known.name);
        // A known address comes first, then the error that kept it from being read. The last form
        // covers a port with neither, where there is no reason to quote.
        if (known.base)
            text += for_lptctl()
                        ? sentence("- {1} at {2}: lptctl --port {3} get", name, address_text(*known.base), shown(option))
                        : sentence("- {1} at {2}: lptpanel --port {3}", name, address_text(*known.base), shown(option));
        else if (known.read_error)
            text += for_lptctl() ? sentence("- {1} (cannot read {2}: {3}): lptctl --port {4} get", name,
                                            shown(base_addr_file(paths.parport_proc_dir, known.name)),
                                            errno_text(known.read_error), shown(option))
                                 : sentence("- {1} (cannot read {2}: {3}): lptpanel --port {4}", name,
                                            shown(base_addr_file(paths.parport_proc_dir, known.name)),
                                            errno_text(known.read_error), shown(option));
        else
            text += for_lptctl() ? sentence("- {1} (its base-addr cannot be read): lptctl --port {2} get", name,
                                            shown(option))
                                 : sentence("- {1} (its base-addr cannot be read): lptpanel --port {2}", name,
                                            shown(option));
    }
    return text;
}

// The drivers cannot help a USB adapter's owner: say so before they spend an evening on them.
std::string usb_adapter_note()
{
    // Both texts end in a line break, because try_without_port's line is appended straight after
    // them.
    return for_lptctl() ? translated("A USB-to-parallel adapter is a USB printer (/dev/usb/lp0), with no parport or "
                                     "ppdev device: lptctl cannot switch its lines.\n")
                        : translated("A USB-to-parallel adapter is a USB printer (/dev/usb/lp0), with no parport or "
                                     "ppdev device: lptpanel cannot switch its lines.\n");
}

// The advice's last line where no port is listed: the program without a port.
std::string try_without_port()
{
    return for_lptctl() ? translated("To try lptctl without a port: lptctl --simulate get")
                        : translated("To try the panel without a port: lptpanel --simulate");
}

// Where no port is listed: which drivers would find one. Else: none.
std::optional<std::string> no_ports_detail(const Port_List& list, const Ppdev_Paths& paths)
{
    const std::string proc_dir = shown(paths.parport_proc_dir);
    // The three causes are tested from the outermost in: no parport directory at all, a directory
    // that cannot be read, and one that was read but lists nothing.
    if (list.proc_missing)
        return sentence("The kernel's parport driver is not loaded ({1} does not exist). If this machine has a "
                        "parallel port, load the drivers: sudo modprobe parport_pc ppdev.\n",
                        proc_dir) +
               usb_adapter_note() + try_without_port();
    // This has to come before the test for an empty list, since an empty list shows that there is
    // no port only if the directory could be read. No driver is advised here, as a failed read
    // says nothing about the drivers.
    if (list.read_error)
        return for_lptctl()
                   ? sentence("Cannot read {1}: {2}.\nTo try lptctl without a port: lptctl --simulate get", proc_dir,
                              errno_text(list.read_error))
                   : sentence("Cannot read {1}: {2}.\nTo try the panel without a port: lptpanel --simulate", proc_dir,
                              errno_text(list.read_error));
    if (list.ports.empty())
        return sentence("{1} lists no parallel port. If this machine has one, load the drivers: sudo modprobe "
                        "parport_pc ppdev.\n",
                        proc_dir) +
               usb_adapter_note() + try_without_port();
    // Reaching this point means at least one port is listed, so a caller that gets no detail can
    // count on choices_text returning at least one line.
    return std::nullopt;
}

// %g drops trailing zeros: 3000 ms gives "3", 2500 ms gives "2.5" and 50 ms gives "0.05". It keeps
// six significant digits, so 1234567 ms gives "1234.57", and a million seconds or more turns to
// exponent form.
std::string seconds_text(std::chrono::milliseconds timeout)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000.0);
    return text;
}

}  // namespace

// The address is not compared with the list here. The caller must already have found no port at
// it, or the words "at other addresses" would be untrue.
std::string no_port_at_address_message(Io_Address address, const Port_List& list, const Ppdev_Paths& paths)
{
    const std::string headline = sentence("No parallel port at {1}", address_text(address));
    if (const auto detail = no_ports_detail(list, paths))
        return message(headline, *detail);
    const std::string choices = choices_text(list, paths);
    return message(headline, for_lptctl() ? sentence("This machine has parallel ports at other addresses:\n"
                                                     "{1}\nTo try lptctl without a port: lptctl --simulate get",
                                                     choices)
                                          : sentence("This machine has parallel ports at other addresses:\n"
                                                     "{1}\nTo try the panel without a port: lptpanel --simulate",
                                                     choices));
}

// Differs from the message for an address in how it introduces the list: the user named a device,
// so any listed port may be the one they meant, whatever its address.
std::string device_missing_message(const std::string& device, const Port_List& list, const Ppdev_Paths& paths)
{
    const std::string headline = sentence("{1} does not exist", shown(device));
    if (const auto detail = no_ports_detail(list, paths))
        return message(headline, *detail);
    const std::string choices = choices_text(list, paths);
    return message(headline, for_lptctl() ? sentence("This machine has these parallel ports. Choose one with --port:\n"
                                                     "{1}\nTo try lptctl without a port: lptctl --simulate get",
                                                     choices)
                                          : sentence("This machine has these parallel ports. Choose one with --port:\n"
                                                     "{1}\nTo try the panel without a port: lptpanel --simulate",
                                                     choices));
}

std::string ppdev_not_loaded_message(const Ppdev_Node& node)
{
    // The address is worked into the sentence itself, so it_is is not put in front; it would say
    // the same thing twice.
    const std::string detail =
        node.base ? sentence("{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. Load "
                             "the driver: sudo modprobe ppdev",
                             shown(node.device), address_text(*node.base))
                  : sentence("{1} does not exist: it is made by the ppdev driver. Load the driver: sudo modprobe ppdev",
                             shown(node.device));
    return message(sentence("The ppdev driver is not loaded"), detail);
}

std::string no_permission_message(const Ppdev_Node& node, const Permission_Refusal& refusal)
{
    using Reason = Permission_Refusal::Reason;
    // A mode of 0 is the struct's default and is left as empty text. Only the last four reasons
    // below put the mode in their sentence.
    const std::string mode = refusal.mode ? mode_text(refusal.mode) : std::string();
    std::string detail;
    // There is no default branch, so a compiler that checks switches over enumerations can point
    // out a reason added later. Such a reason would otherwise leave the detail empty.
    switch (refusal.reason) {
    case Reason::unknown:
        detail = sentence("Permission denied for this user.");
        break;
    case Reason::joined_since_login:
        detail = sentence("Members of the group {1} may use it. The user {2} has joined it since this session "
                          "began, and a session gets its groups at login: log in again.",
                          shown(refusal.group), shown(refusal.user));
        break;
    case Reason::not_in_ports_group:
        // The -a matters: usermod -G without it replaces the user's other supplementary groups.
        // $USER is literal text for the user's own shell to expand, and {1} appears twice for the
        // same group.
        detail = sentence("Members of the group {1} may use it (permission denied for this user). Add yourself to "
                          "the group: sudo usermod -aG {1} $USER, then log in again.",
                          shown(refusal.group));
        break;
    case Reason::mode_allows:
        detail = sentence("It belongs to {1}:{2} (mode {3}), and its mode lets this user read and write it, but the "
                          "system refused all the same (an access control list, a security module, or a file "
                          "system mounted nodev).",
                          shown(refusal.owner), shown(refusal.group), mode);
        break;
    // Linux applies only the first class that matches the user: owner, then group, then others. An
    // ordinary owner is therefore refused under mode 0066 although everyone else may read and
    // write, and a group member under 0606 although others may. This is why the next three reasons
    // are told apart.
    case Reason::owner_may_not:
        detail = sentence("It belongs to {1}:{2} (mode {3}), and its owner may not read and write it.", shown(refusal.owner),
                          shown(refusal.group), mode);
        break;
    case Reason::group_may_not:
        detail = sentence("It belongs to {1}:{2} (mode {3}), and the user {4} is in its group, which may not read "
                          "and write it.",
                          shown(refusal.owner), shown(refusal.group), mode, shown(refusal.user));
        break;
    case Reason::neither_owner_nor_group:
        detail = sentence("It belongs to {1}:{2} (mode {3}), and the user {4} is neither its owner nor in its group.",
                          shown(refusal.owner), shown(refusal.group), mode, shown(refusal.user));
        break;
    }
    return message(sentence("No permission to use {1}", shown(node.device)), it_is(node) + detail);
}

// The text has two independent halves: what is wrong, chosen by why, and the remedy, chosen by who
// picked the node. error is used only for refuses_claim and no_driver; for the other two kinds its
// value does not matter, and the caller passes 0 for a file that is not a character device.
std::string not_ppdev_message(const Ppdev_Node& node, Not_Ppdev why, int error, const Port_List& list,
                              const Ppdev_Paths& paths)
{
    std::string what;
    // it_is is not used here, as it would state that the node is the port, while these sentences
    // say that it only stands for one.
    if (node.base) {
        const std::string address = address_text(*node.base);
        switch (why) {
        case Not_Ppdev::directory:
            what = sentence("It stands for the parallel port at {1}, but it is a directory.", address);
            break;
        case Not_Ppdev::not_character_device:
            what = sentence("It stands for the parallel port at {1}, but it is not a character device.", address);
            break;
        case Not_Ppdev::refuses_claim:
            what = sentence("It stands for the parallel port at {1}, but it refuses ppdev's PPCLAIM ({2}).", address,
                            errno_text(error));
            break;
        case Not_Ppdev::no_driver:
            what = sentence("It stands for the parallel port at {1}, but it has no driver behind it ({2}).", address,
                            errno_text(error));
            break;
        }
    } else {
        switch (why) {
        case Not_Ppdev::directory:
            what = sentence("It is a directory.");
            break;
        case Not_Ppdev::not_character_device:
            what = sentence("It is not a character device.");
            break;
        case Not_Ppdev::refuses_claim:
            what = sentence("It refuses ppdev's PPCLAIM ({1}).", errno_text(error));
            break;
        case Not_Ppdev::no_driver:
            what = sentence("It has no driver behind it ({1}).", errno_text(error));
            break;
        }
    }
    // A device the user named may be any file; the node the kernel's port list led to should be ppdev's.
    std::string fix;
    // list is consulted only for a device the user chose. If it yields no lines, for whatever
    // reason, the requirement is given alone, without a heading over an empty list.
    if (!node.chosen_by_user)
        fix = sentence("The port's node must be the ppdev device (a character device of major 99): remove what is "
                       "there and load the driver: sudo modprobe ppdev");
    else if (const std::string choices = choices_text(list, paths); !choices.empty())
        fix = sentence("--port needs the ppdev device of a parallel port (a character device of major 99). This "
                       "machine has these parallel ports:\n{1}",
                       choices);
    else
        fix = sentence("--port needs the ppdev device of a parallel port (a character device of major 99).");
    return message(sentence("{1} is not a ppdev device", shown(node.device)), what + " " + fix);
}

// Ppdev_Port uses this for ENXIO or ENODEV on opening a listed port's node or a real ppdev node. A
// user's unlisted device of another kind gets not_ppdev_message with Not_Ppdev::no_driver instead,
// because loading parallel-port drivers would not help there.
std::string no_driver_message(const Ppdev_Node& node, int error)
{
    return message(sentence("No driver behind {1}", shown(node.device)),
                   it_is(node) + sentence("Its device node has no driver behind it ({1}); load the drivers: sudo "
                                          "modprobe parport_pc ppdev.",
                                          errno_text(error)));
}

// Takes the errors that have no advice of their own, so the detail is just the system's reason,
// with the full stop added here. The step changes only the headline.
std::string failed_message(const Ppdev_Node& node, Failed_Step step, int error)
{
    std::string headline;
    switch (step) {
    case Failed_Step::open:
        headline = sentence("Cannot open {1}", shown(node.device));
        break;
    case Failed_Step::examine:
        headline = sentence("Cannot examine {1}", shown(node.device));
        break;
    case Failed_Step::claim:
        headline = sentence("Cannot claim {1}", shown(node.device));
        break;
    }
    return message(headline, it_is(node) + errno_text(error) + ".");
}

// held_for is the timeout the claim was given, not a measured time: a timeout of 2500 ms is
// reported as 2.5 s.
std::string busy_message(const Ppdev_Node& node, std::chrono::milliseconds held_for)
{
    const std::string seconds = seconds_text(held_for);
    // lptctl --wait 0 asked for no wait: "held for 0 s" would say nothing true.
    if (for_lptctl() && held_for <= std::chrono::milliseconds::zero())
        return message(sentence("{1} is busy", shown(node.device)),
                       it_is(node) + sentence("It is held by another program (lptpanel, another lptctl, or a print "
                                              "job). Close that program and run lptctl again, or let it wait for "
                                              "the port with --wait."));
    return message(sentence("{1} is busy", shown(node.device)),
                   it_is(node) + (for_lptctl() ? sentence("It has been held by another program (lptpanel, another "
                                                          "lptctl, or a print job) for {1} s. Close that program and "
                                                          "run lptctl again, or let it wait longer with --wait.",
                                                          seconds)
                                               : sentence("It has been held by another program (another lptpanel, "
                                                          "or a print job) for {1} s. Close that program and start "
                                                          "lptpanel again.",
                                                          seconds)));
}

// Meant for a claim that fails with ENXIO or ENODEV after the node opened. claim() also returns
// ENODEV itself when the node was replaced during the wait, so the number cannot tell the two
// causes apart and the text names both. No waiting time is given, since this result ends the wait
// at once.
std::string held_exclusively_message(const Ppdev_Node& node, int error)
{
    return message(sentence("{1} is held by another program", shown(node.device)),
                   it_is(node) + (for_lptctl() ? sentence("Another program holds it exclusively, or the port has "
                                                          "gone away ({1}). Close that program and run lptctl again.",
                                                          errno_text(error))
                                               : sentence("Another program holds it exclusively, or the port has "
                                                          "gone away ({1}). Close that program and start lptpanel "
                                                          "again.",
                                                          errno_text(error))));
}

std::string write_failed_message(const Ppdev_Node& node, unsigned char byte, int error)
{
    // std::to_string takes the byte as an integer, so 0xFF is shown as 255 and not as a character.
    return message(sentence("Cannot write to {1}", shown(node.device)),
                   it_is(node) + sentence("Writing {1} to its data register failed: {2}.", std::to_string(byte),
                                          errno_text(error)));
}

// The presence of byte decides between the read and the write wording, so a written 0 must be
// passed as a value and not left out.
std::string register_access_failed_message(const Ppdev_Node& node, Register which, std::optional<unsigned char> byte,
                                           int error)
{
    const std::string reason = errno_text(error);
    if (!byte) {
        const std::string detail =
            which == Register::data     ? sentence("Reading its data register failed: {1}.", reason)
            : which == Register::status ? sentence("Reading its status register failed: {1}.", reason)
                                        : sentence("Reading its control register failed: {1}.", reason);
        return message(sentence("Cannot read {1}", shown(node.device)), it_is(node) + detail);
    }
    const std::string value = std::to_string(*byte);
    // With a byte, whatever is not the status register is worded as control, so a failed data
    // write must go to write_failed_message. The control value is the one sent after Out32 cleared
    // bit 0x20: a caller's 47 (0x2F) is reported as 15 (0x0F). A status write arrives with EROFS,
    // which Out32 supplies without trying the device.
    const std::string detail =
        which == Register::status
            ? sentence("Writing {1} to its status register failed: {2}. The status lines are inputs.", value, reason)
            : sentence("Writing {1} to its control register failed: {2}.", value, reason);
    return message(sentence("Cannot write to {1}", shown(node.device)), it_is(node) + detail);
}

// Thrown from the constructor of the claim's timer, so it leaves claim() as an exception and skips
// the handling of claim's error numbers. The timer does not know which port it serves, so no
// device is named.
std::string claim_timer_message(Claim_Timer_Step step, int error)
{
    std::string detail;
    switch (step) {
    case Claim_Timer_Step::install_handler:
        detail = sentence("cannot install the timeout's signal handler: {1}", errno_text(error));
        break;
    case Claim_Timer_Step::create:
        detail = sentence("cannot create the timer: {1}", errno_text(error));
        break;
    // Covers two calls: setting the timer and unblocking its signal for the thread. Either failure
    // means that a sleeping claim could not be interrupted.
    case Claim_Timer_Step::arm:
        detail = sentence("cannot arm the timer: {1}", errno_text(error));
        break;
    }
    return message(sentence("Cannot wait for the parallel port"), detail);
}

}  // namespace port
