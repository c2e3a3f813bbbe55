// lptpanel's service on the user's session bus, through libdbus: no desktop library, so that the
// lptctl package needs none. libdbus is loaded only where a session bus is there: linked, it and
// the eight libraries it brings cost every start more than the rest of a set (bench/README.md).
// Where a panel can run, libdbus is installed: Qt's D-Bus module depends on it.
#include "panel_client.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <new>
#include <stdexcept>
#include <string>

#include "messages/messages.h"

namespace ctl {

namespace {

// libdbus's functions, looked up once; none where the library cannot be loaded.
struct Libdbus {
    decltype(&::dbus_bus_register) bus_register;
    decltype(&::dbus_connection_close) connection_close;
    decltype(&::dbus_connection_open_private) connection_open_private;
    decltype(&::dbus_connection_send_with_reply_and_block) connection_send_with_reply_and_block;
    decltype(&::dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
    decltype(&::dbus_connection_unref) connection_unref;
    decltype(&::dbus_error_free) error_free;
    decltype(&::dbus_error_has_name) error_has_name;
    decltype(&::dbus_error_init) error_init;
    decltype(&::dbus_message_append_args) message_append_args;
    decltype(&::dbus_message_get_args) message_get_args;
    decltype(&::dbus_message_iter_append_basic) message_iter_append_basic;
    decltype(&::dbus_message_iter_close_container) message_iter_close_container;
    decltype(&::dbus_message_iter_init_append) message_iter_init_append;
    decltype(&::dbus_message_iter_open_container) message_iter_open_container;
    decltype(&::dbus_message_new_method_call) message_new_method_call;
    decltype(&::dbus_message_set_auto_start) message_set_auto_start;
    decltype(&::dbus_message_unref) message_unref;
};
// Null until load_libdbus has succeeded. The code below calls through it without a check, so no
// Error, Message or Bus_Panel may be made before then.
const Libdbus* libdbus = nullptr;

// The cast takes its type from the table's field, so nothing checks that name is the same
// function: a field paired with another function's name would compile and be called with the wrong
// signature.
template <typename Function>
bool look_up(void* library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

bool load_libdbus()
{
    // The initializer of a local static runs once, so a failed load is remembered as well: later
    // calls return false without trying the library again.
    static const Libdbus* const loaded_once = []() -> const Libdbus* {
        void* library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static Libdbus loaded;
        const auto load = [&](auto& function, const char* name) { return look_up(library, function, name); };
        // All or nothing: the first name not found ends the chain, and the table's address is
        // handed out only when every function is there.
        if (load(loaded.bus_register, "dbus_bus_register")
            && load(loaded.connection_close, "dbus_connection_close")
            && load(loaded.connection_open_private, "dbus_connection_open_private")
            && load(loaded.connection_send_with_reply_and_block, "dbus_connection_send_with_reply_and_block")
            && load(loaded.connection_set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect")
            && load(loaded.connection_unref, "dbus_connection_unref")
            && load(loaded.error_free, "dbus_error_free")
            && load(loaded.error_has_name, "dbus_error_has_name")
            && load(loaded.error_init, "dbus_error_init")
            && load(loaded.message_append_args, "dbus_message_append_args")
            && load(loaded.message_get_args, "dbus_message_get_args")
            && load(loaded.message_iter_append_basic, "dbus_message_iter_append_basic")
            && load(loaded.message_iter_close_container, "dbus_message_iter_close_container")
            && load(loaded.message_iter_init_append, "dbus_message_iter_init_append")
            && load(loaded.message_iter_open_container, "dbus_message_iter_open_container")
            && load(loaded.message_new_method_call, "dbus_message_new_method_call")
            && load(loaded.message_set_auto_start, "dbus_message_set_auto_start")
            && load(loaded.message_unref, "dbus_message_unref"))
            return &loaded;
        ::dlclose(library);
        return nullptr;
    }();
    libdbus = loaded_once;
    return libdbus != nullptr;
}

// libdbus's own default; a pulse waits this much beyond its width.
constexpr int reply_timeout_ms = 25'000;

struct Message_Deleter {
    void operator()(DBusMessage* message) const { libdbus->message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, Message_Deleter>;

// A DBusError must be initialized before libdbus may fill it, and freed afterwards for the strings
// it may own. Copying is barred because two copies would free the same strings.
struct Error {
    Error() { libdbus->error_init(&error); }
    ~Error() { libdbus->error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError error;
};

// Takes over the connection and talks over it synchronously: a request blocks until the reply, an
// error or the timeout, so no main loop is needed.
class Bus_Panel final : public Panel_Client {
public:
    explicit Bus_Panel(DBusConnection* connection) : connection_(connection) {}
    ~Bus_Panel() override
    {
        // A private connection has to be closed before its last reference goes; libdbus treats
        // dropping an open one as a programming error.
        libdbus->connection_close(connection_);
        libdbus->connection_unref(connection_);
    }
    Bus_Panel(const Bus_Panel&) = delete;
    Bus_Panel& operator=(const Bus_Panel&) = delete;

    // The panel's answer, or none with the error where it gave one (or the bus did).
    Message call(Message request, Error& error, int timeout_ms = reply_timeout_ms)
    {
        // An error reply comes back as null with error filled in, just as a timeout does, so a
        // non-null result is a real method return. The request is released once the call is over.
        return Message(libdbus->connection_send_with_reply_and_block(connection_, request.get(), timeout_ms, &error.error));
    }

    static Message request(const char* member)
    {
        Message message(libdbus->message_new_method_call(port::panel_bus_name, port::panel_object_path,
                                                     port::panel_interface, member));
        if (!message)
            throw std::bad_alloc();
        // A panel that is not running is not started for the request.
        libdbus->message_set_auto_start(message.get(), FALSE);
        return message;
    }

    // The reply, else the panel's message as a port failure.
    Message answer(Message request, int timeout_ms = reply_timeout_ms)
    {
        Error error;
        Message reply = call(std::move(request), error, timeout_ms);
        if (reply)
            return reply;
        // The failures are told apart by the error's name. The panel's own port error carries its
        // message and is passed on as it is; a timeout, a vanished panel or another error gets the
        // general headline, with the detail after the blank line that report() turns into ": ".
        if (libdbus->error_has_name(&error.error, port::panel_port_error))
            throw port::Port_Error(error.error.message);
        throw port::Port_Error(messages::sentence("lptpanel, which holds the port, did not answer") + "\n\n" +
                               (error.error.message ? error.error.message : ""));
    }

    port::Held_Port held() override { return held_; }

    // Whether a panel answers at all, and which port it holds.
    bool ask_held()
    {
        Error error;
        Message reply = call(request("HeldPort"), error);
        dbus_bool_t simulated = FALSE;
        const char* device = nullptr;
        dbus_uint16_t address = 0;
        // message_get_args also checks the types and their order, so a reply of another shape
        // counts as no panel. The string it yields lies inside reply and is valid only while reply
        // lives.
        if (!reply || !libdbus->message_get_args(reply.get(), &error.error, DBUS_TYPE_BOOLEAN, &simulated,
                                             DBUS_TYPE_STRING, &device, DBUS_TYPE_UINT16, &address,
                                             DBUS_TYPE_INVALID))
            return false;
        held_.simulated = simulated;
        held_.device = device;
        if (address != 0)
            held_.base = address;
        return true;
    }

    void Out32(std::uint16_t port_address, std::int16_t value) override
    {
        // The other registers' writes go whole (set_pins), never register by register.
        if (port_address != 888)
            throw std::logic_error("only the data register is written through the panel");
        Message message = request("SetData");
        // Keeps the low eight bits, also of a negative value: -1 becomes 0xFFFF, then 255.
        const auto byte = static_cast<unsigned char>(static_cast<std::uint16_t>(value) & 0xFFu);
        libdbus->message_append_args(message.get(), DBUS_TYPE_BYTE, &byte, DBUS_TYPE_INVALID);
        // Waiting for the reply, though its content is not used, makes a refused write throw here,
        // before the caller goes on to its next step.
        answer(std::move(message));
    }

    std::int16_t Inp32(std::uint16_t port_address) override
    {
        const char* member = port_address == 888   ? "GetData"
                             : port_address == 889 ? "GetStatus"
                             : port_address == 890 ? "GetControl"
                                                   : nullptr;
        if (!member)
            return Port_Library::Inp32(port_address);
        Message reply = answer(request(member));
        unsigned char byte = 0;
        Error error;
        if (!libdbus->message_get_args(reply.get(), &error.error, DBUS_TYPE_BYTE, &byte, DBUS_TYPE_INVALID))
            throw port::Port_Error(messages::sentence("lptpanel, which holds the port, did not answer") + "\n\n" +
                                   error.error.message);
        return byte;
    }

    void set_pins(const std::vector<std::pair<port::Connector_Pin, int>>& levels) override
    {
        Message message = request("SetPins");
        DBusMessageIter arguments;
        DBusMessageIter array;
        libdbus->message_iter_init_append(message.get(), &arguments);
        // The arguments are one array of byte pairs, signature a(yy): pin 2 high and pin 14 low go
        // as [(2,1), (14,0)]. The element type is given up front because an empty array could not
        // show it.
        libdbus->message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "(yy)", &array);
        for (const auto& [pin, level] : levels) {
            DBusMessageIter pair;
            const auto number = static_cast<unsigned char>(pin.number);
            const auto byte = static_cast<unsigned char>(level);
            // A struct takes no signature: its fields define it. While pair is open, array must
            // not be appended to, so each pair is closed before the next begins, and array before
            // the message is sent.
            libdbus->message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &pair);
            libdbus->message_iter_append_basic(&pair, DBUS_TYPE_BYTE, &number);
            libdbus->message_iter_append_basic(&pair, DBUS_TYPE_BYTE, &byte);
            libdbus->message_iter_close_container(&array, &pair);
        }
        libdbus->message_iter_close_container(&arguments, &array);
        answer(std::move(message));
    }

    void pulse(std::uint8_t value, std::chrono::microseconds width) override
    {
        Message message = request("Pulse");
        const unsigned char byte = value;
        const dbus_uint64_t micros = static_cast<dbus_uint64_t>(width.count());
        libdbus->message_append_args(message.get(), DBUS_TYPE_BYTE, &byte, DBUS_TYPE_UINT64, &micros, DBUS_TYPE_INVALID);
        // The reply timeout has to outlast the hold: 1.5 s gives 1500 + 25000 = 26500 ms. Widths
        // under a millisecond round down to 0, which leaves the 25000. A day gives 86425000, which
        // still fits a 32-bit int.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(width).count() + reply_timeout_ms;
        answer(std::move(message), static_cast<int>(wait));
    }

private:
    DBusConnection* connection_;
    port::Held_Port held_;
};

}  // namespace

std::unique_ptr<Panel_Client> running_panel()
{
    const auto address = port::session_bus_address();
    if (!address || !load_libdbus())
        return nullptr;
    Error error;
    // Private, so that no other user of libdbus in the process shares it and the destructor may
    // close it.
    DBusConnection* connection = libdbus->connection_open_private(address->c_str(), &error.error);
    if (!connection)
        return nullptr;
    // A bus that goes away must not end the program: the call fails and says so.
    libdbus->connection_set_exit_on_disconnect(connection, FALSE);
    // From here the object owns the connection, so the early return below closes it too.
    auto panel = std::make_unique<Bus_Panel>(connection);
    // The order matters: the bus accepts no other message from a connection before it has
    // registered. ask_held is the test for a running panel; without one the caller gets null and
    // can open the port itself.
    if (!libdbus->bus_register(connection, &error.error) || !panel->ask_held())
        return nullptr;
    return panel;
}

}  // namespace ctl
