// The panel's port on the user's D-Bus session bus: org.lptpanel.lptpanel, one object, one
// interface. The session bus admits only the user who runs it; each call's sender is checked
// to be that user all the same. No system bus, no network.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "panel_service.h"
#include "toolkit/application.h"

namespace app {

namespace {

const QString bus_name = QString::fromLatin1(port::panel_bus_name);
const QString object_path = QString::fromLatin1(port::panel_object_path);
const QString interface_name = QString::fromLatin1(port::panel_interface);

const char* const introspection = R"xml(  <interface name="org.lptpanel.lptpanel.Port">
    <!-- The data register becomes value: one write; the panel's boxes follow it. -->
    <method name="SetData"><arg name="value" type="y" direction="in"/></method>
    <!-- (pin, level) pairs, levels electrical (1 high): data pins 2-9, control pins 1, 14, 16, 17. -->
    <method name="SetPins"><arg name="levels" type="a(yy)" direction="in"/></method>
    <!-- value for microseconds, then the data byte before it: two writes. -->
    <method name="Pulse"><arg name="value" type="y" direction="in"/><arg name="microseconds" type="t" direction="in"/></method>
    <method name="GetData"><arg name="value" type="y" direction="out"/></method>
    <method name="GetStatus"><arg name="value" type="y" direction="out"/></method>
    <method name="GetControl"><arg name="value" type="y" direction="out"/></method>
    <!-- The port the panel holds: simulated, its device, its I/O base address (0: not known). -->
    <method name="HeldPort"><arg name="simulated" type="b" direction="out"/><arg name="device" type="s" direction="out"/><arg name="address" type="q" direction="out"/></method>
    <!-- The data byte, each time it changes. -->
    <signal name="DataChanged"><arg name="value" type="y"/></signal>
  </interface>
)xml";

class Bus_Service final : public QDBusVirtualObject, public Panel_Service {
public:
    Bus_Service(Form1& form, Watched_Port& port, const port::Held_Port& held, QDBusConnection connection)
        : port_(port), script_port_(form, port, held.simulated), held_(held), connection_(std::move(connection))
    {
        // Told once the handler that wrote is done, with the byte it left: the writes of a click
        // or a group command go out without waiting for the bus.
        port.on_data_change([this](std::uint8_t value) {
            data_ = value;
            if (announcing_)
                return;
            announcing_ = true;
            QTimer::singleShot(0, this, [this] { announce(); });
        });
    }

    ~Bus_Service() override
    {
        port_.on_data_change({});
        connection_.unregisterObject(object_path);
        connection_.unregisterService(bus_name);
    }

    QString introspect(const QString&) const override { return QString::fromLatin1(introspection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != interface_name && !message.interface().isEmpty())
            return false;  // Introspectable, Peer and Properties: Qt's own
        if (!from_this_user(message, connection)) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QString()));
            return true;
        }
        // The panel's own error is showing: the port is no one's any more (which port it is, a
        // script may still ask, so as not to take it).
        if (toolkit::ending_on_error() && message.member() != QLatin1String("HeldPort")) {
            connection.send(message.createErrorReply(QString::fromLatin1(port::panel_port_error),
                                                     QString::fromStdString(ending_text())));
            return true;
        }
        try {
            connection.send(answer(message));
        } catch (const Request_Error& error) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QString::fromStdString(error.what())));
        } catch (const port::Port_Error& error) {
            // The script hears of it first; then the panel ends on it as on any failed write.
            connection.send(message.createErrorReply(QString::fromLatin1(port::panel_port_error),
                                                     QString::fromStdString(error.what())));
            // Releasing the name waits for the bus, which has the reply by then: the connection's
            // messages go out in order.
            connection_.unregisterService(bus_name);
            toolkit::report_fatal(error.what());
        }
        return true;
    }

private:
    void announce()
    {
        announcing_ = false;
        if (announced_ == data_)
            return;
        announced_ = data_;
        QDBusMessage changed = QDBusMessage::createSignal(object_path, interface_name, QStringLiteral("DataChanged"));
        changed << QVariant::fromValue(static_cast<uchar>(data_));
        connection_.send(changed);
    }

    // A sender's unique name is never given to another connection while the bus runs: each is
    // asked of the bus once.
    bool from_this_user(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const auto known = senders_.find(message.service());
        if (known != senders_.end())
            return known.value();
        const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
        const bool ours = uid.isValid() && uid.value() == ::getuid();
        senders_.insert(message.service(), ours);
        return ours;
    }

    static QDBusMessage value_reply(const QDBusMessage& message, std::uint8_t value)
    {
        return message.createReply(QVariant::fromValue(static_cast<uchar>(value)));
    }

    QDBusMessage answer(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QString signature = message.signature();
        const QVariantList arguments = message.arguments();
        if (member == QLatin1String("SetData") && signature == QLatin1String("y")) {
            script_port_.set_data(static_cast<std::uint8_t>(arguments[0].value<uchar>()));
            return message.createReply();
        }
        if (member == QLatin1String("SetPins") && signature == QLatin1String("a(yy)")) {
            std::vector<std::pair<int, int>> levels;
            const QDBusArgument array = arguments[0].value<QDBusArgument>();
            array.beginArray();
            while (!array.atEnd()) {
                uchar pin = 0;
                uchar level = 0;
                array.beginStructure();
                array >> pin >> level;
                array.endStructure();
                levels.emplace_back(pin, level);
            }
            array.endArray();
            script_port_.set_pins(levels);
            return message.createReply();
        }
        if (member == QLatin1String("Pulse") && signature == QLatin1String("yt")) {
            script_port_.pulse(static_cast<std::uint8_t>(arguments[0].value<uchar>()),
                               std::chrono::microseconds(std::min<qulonglong>(arguments[1].value<qulonglong>(),
                                                                              qulonglong(1) << 62)));
            return message.createReply();
        }
        if (signature.isEmpty()) {
            if (member == QLatin1String("GetData"))
                return value_reply(message, script_port_.read(port::Register::data));
            if (member == QLatin1String("GetStatus"))
                return value_reply(message, script_port_.read(port::Register::status));
            if (member == QLatin1String("GetControl"))
                return value_reply(message, script_port_.read(port::Register::control));
            if (member == QLatin1String("HeldPort"))
                return message.createReply(QVariantList{
                    held_.simulated, QString::fromStdString(held_.device),
                    QVariant::fromValue(static_cast<ushort>(held_.base && *held_.base <= 0xFFFF ? *held_.base : 0))});
        }
        return message.createErrorReply(QDBusError::UnknownMethod,
                                        QStringLiteral("No method %1(%2) in %3").arg(member, signature, interface_name));
    }

    Watched_Port& port_;
    std::uint8_t data_ = 0;
    std::optional<std::uint8_t> announced_;
    bool announcing_ = false;
    QHash<QString, bool> senders_;
    Script_Port script_port_;
    port::Held_Port held_;
    QDBusConnection connection_;
};

}  // namespace

std::unique_ptr<Panel_Service> start_panel_service(Form1& form, Watched_Port& port, const port::Held_Port& held)
{
    const std::optional<std::string> address = port::session_bus_address();
    if (!address)
        return nullptr;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(*address), QStringLiteral("lptpanel"));
    if (!bus.isConnected())
        return nullptr;
    auto service = std::make_unique<Bus_Service>(form, port, held, bus);
    // A second panel finds the name taken, and serves nobody: its port is another's anyway.
    if (!bus.registerVirtualObject(object_path, service.get()) ||
        bus.interface()->registerService(bus_name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement) !=
            QDBusConnectionInterface::ServiceRegistered)
        return nullptr;
    return service;
}

}  // namespace app
