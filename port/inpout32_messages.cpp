/*
 * Builds the texts shown when the port library cannot be found, loaded or used, one function for
 * each way this can fail. Each returns a finished string and shows nothing itself, so the caller
 * decides where it goes. A text is a headline, a blank line and a detail with the cause and
 * usually a remedy; the wording mostly depends on which program is running, read from the messages
 * module at the time of the call. Paths, folders and error codes come from the caller, and nothing
 * is checked or looked up on disk here.
 */
#include "inpout32_messages.h"

#include "messages/messages.h"
#include "win32/windows_system.h"

namespace port {

namespace {

using messages::sentence;

// Joins the two parts with an empty line and adds no newline at the end, so a caller that prints
// the text as a line must add its own. Both parts arrive already worded by sentence; nothing is
// substituted here.
std::string message(const std::string& headline, const std::string& detail)
{
    return headline + "\n\n" + detail;
}

// lptctl's advice names its own program; the panel's reads as it always has.
bool for_lptctl()
{
    // Asked afresh on each call instead of being kept. Until set_program has run, program() gives
    // lptpanel, so a message made that early, or in a process that never sets it, has the panel's
    // wording.
    return messages::program() == messages::Program::lptctl;
}

}  // namespace

std::string no_system_folder_message(unsigned long error)
{
    // Only the headline depends on the program. The detail puts its own full stop after {1}, so
    // the system's text reads best without one.
    return message(for_lptctl() ? sentence("lptctl cannot find the system folder")
                                : sentence("lptpanel cannot find the system folder"),
                   sentence("Windows did not give its path: {1}.", windows::system_message(error)));
}

// The caller has already sorted the failure into a Load_Failure; error serves only to word the
// reason and does not influence which text is chosen. safe_search matters for a missing dependency
// alone and is ignored in the other cases.
std::string load_failed_message(Load_Failure failure, const std::string& file, unsigned long error, bool safe_search)
{
    // Worded once before the switch because each branch needs it. In all of them {1} is the file
    // and {2} this reason; both are strings, so exchanging them would still compile and only
    // garble the text.
    const std::string reason = windows::system_message(error);
    switch (failure) {
    case Load_Failure::not_32_bit:
        return message(sentence("inpout32.dll is not a 32-bit library"),
                       for_lptctl()
                           ? sentence("{1} could not be loaded: {2}.\n"
                                      "lptctl is a 32-bit program and needs the 32-bit inpout32.dll; this file is a "
                                      "64-bit library or no library at all. Replace it with the 32-bit inpout32.dll "
                                      "and run lptctl again.",
                                      file, reason)
                           : sentence("{1} could not be loaded: {2}.\n"
                                      "lptpanel is a 32-bit program and needs the 32-bit inpout32.dll; this file is a "
                                      "64-bit library or no library at all. Replace it with the 32-bit inpout32.dll "
                                      "and start lptpanel again.",
                                      file, reason));
    case Load_Failure::dependency_missing:
        // safe_search has to say how the load was really done. Without it the text claims only
        // that the DLL was not found, since the search may have gone through other folders; with
        // it, the text below can name the two places searched and rule out the current folder and
        // PATH.
        if (!safe_search)
            return message(sentence("A DLL that inpout32.dll needs is missing"),
                           for_lptctl()
                               ? sentence("{1} could not be loaded: {2}.\n"
                                          "inpout32.dll is there, but a DLL it needs was not found. Place what came "
                                          "with your inpout32.dll beside it, or use an inpout32.dll that needs "
                                          "nothing but Windows, and run lptctl again.",
                                          file, reason)
                               : sentence("{1} could not be loaded: {2}.\n"
                                          "inpout32.dll is there, but a DLL it needs was not found. Place what came "
                                          "with your inpout32.dll beside it, or use an inpout32.dll that needs "
                                          "nothing but Windows, and start lptpanel again.",
                                          file, reason));
        return message(sentence("A DLL that inpout32.dll needs is missing"),
                       for_lptctl()
                           ? sentence("{1} could not be loaded: {2}.\n"
                                      "inpout32.dll is there, but a DLL it needs was not found beside it or in the "
                                      "system folder (lptctl takes them from nowhere else, never from the current "
                                      "folder or PATH). Place what came with your inpout32.dll beside it, or use an "
                                      "inpout32.dll that needs nothing but Windows, and run lptctl again.",
                                      file, reason)
                           : sentence("{1} could not be loaded: {2}.\n"
                                      "inpout32.dll is there, but a DLL it needs was not found beside it or in the "
                                      "system folder (lptpanel takes them from nowhere else, never from the current "
                                      "folder or PATH). Place what came with your inpout32.dll beside it, or use an "
                                      "inpout32.dll that needs nothing but Windows, and start lptpanel again.",
                                      file, reason));
    // Leaves the switch for the general text below it, which gives the system's reason but no
    // diagnosis. With no default label, a compiler that warns about unhandled enumerators can
    // point out a new Load_Failure that has no text yet.
    case Load_Failure::other:
        break;
    }
    return message(sentence("inpout32.dll could not be loaded"),
                   for_lptctl() ? sentence("{1} could not be loaded: {2}.\n"
                                           "Replace it with a working copy of the 32-bit inpout32.dll and run lptctl "
                                           "again.",
                                           file, reason)
                                : sentence("{1} could not be loaded: {2}.\n"
                                           "Replace it with a working copy of the 32-bit inpout32.dll and start "
                                           "lptpanel again.",
                                           file, reason));
}

// Here the library did load and only the function is absent, so there is no system error to quote
// and the file's path is the sole detail.
std::string no_out32_message(const std::string& file)
{
    return message(sentence("inpout32.dll has no Out32"),
                   for_lptctl() ? sentence("{1} has no operation Out32, so it is not the inpout32.dll that lptctl "
                                           "needs.\nReplace it with the 32-bit inpout32.dll and run lptctl again.",
                                           file)
                                : sentence("{1} has no operation Out32, so it is not the inpout32.dll that lptpanel "
                                           "needs.\nReplace it with the 32-bit inpout32.dll and start lptpanel again.",
                                           file));
}

// Names lptctl whatever program() says, so it suits only a caller in lptctl. Unlike a missing
// Out32, this leaves writing possible, and the text says so.
std::string no_inp32_message(const std::string& file)
{
    return message(sentence("inpout32.dll has no Inp32"),
                   sentence("{1} has no operation Inp32, so lptctl can write to the port but not read it.\n"
                            "Replace it with an inpout32.dll that has Inp32 and run lptctl again.",
                            file));
}

// Takes no error code: the library loaded, and the text warns that writes would have no effect on
// the lines.
std::string driver_not_running_message(const std::string& file)
{
    // A console program started with "Run as administrator" closes its window at once: the
    // advice for lptctl is an administrator's command prompt.
    return message(sentence("The port driver of inpout32.dll is not running"),
                   for_lptctl()
                       ? sentence("{1} is loaded, but the driver through which it reaches the port is not running: "
                                  "nothing written would reach the port's lines.\n"
                                  "Run lptctl once in a command prompt started with \"Run as administrator\" "
                                  "(right-click Command Prompt) so that the library can install its driver, then run "
                                  "it as usual. On Windows 11, memory integrity (Windows Security, Device security, "
                                  "Core isolation) can block the driver.",
                                  file)
                       : sentence("{1} is loaded, but the driver through which it reaches the port is not running: "
                                  "nothing written would reach the port's lines.\n"
                                  "Start lptpanel once with \"Run as administrator\" (right-click lptpanel.exe) so "
                                  "that the library can install its driver, then start it as usual. On Windows 11, "
                                  "memory integrity (Windows Security, Device security, Core isolation) can block the "
                                  "driver.",
                                  file));
}

std::string library_not_found_message(const std::vector<std::string>& folders)
{
    std::string looked_in;
    // Each folder brings its own line break and indent in front, which is why the texts below have
    // nothing between "in:" and {1} and a newline after it. Folders C:\A and C:\B give "in:", then
    // each on a line of its own, then the advice; an empty list leaves "in:" followed directly by
    // the advice. The order is the caller's, and duplicates are kept.
    for (const std::string& folder : folders)
        looked_in += "\n    " + folder;
    return message(sentence("inpout32.dll not found"),
                   for_lptctl() ? sentence("lptctl looked for the port library inpout32.dll in:{1}\n"
                                           "Place the 32-bit inpout32.dll in the folder of lptctl.exe and run lptctl "
                                           "again.",
                                           looked_in)
                                : sentence("lptpanel looked for the port library inpout32.dll in:{1}\n"
                                           "Place the 32-bit inpout32.dll in the folder of lptpanel.exe and start "
                                           "lptpanel again.",
                                           looked_in));
}

}  // namespace port
