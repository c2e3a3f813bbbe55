/*
 * Posts an error text through the session bus in two blocking calls. The first asks what the
 * notification server can do, which also shows that one answers; the second sends the text, split
 * into summary and body. Without a bus or a valid first reply it returns silently.
 */
#include "qt_desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>
#include <memory>

#include "qt_application.h"
#include "toolkit/fatal_message.h"

namespace toolkit::qt {

namespace {

// Per call: with two calls the wait can reach 6000 ms.
constexpr int reply_timeout_ms = 3000;

QDBusMessage notifications_call(const char* method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(method));
}

}  // namespace

void notify_desktop(const std::string& message)
{
    // Qt's D-Bus needs an application object; there may be none yet, or one being made.
    std::unique_ptr<QCoreApplication> own_application;
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char program_name[] = "lptpanel";
        static char* argv[] = {program_name, nullptr};
        own_application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusReply<QStringList> capabilities = bus.call(notifications_call("GetCapabilities"), QDBus::Block, reply_timeout_ms);
    if (!capabilities.isValid())
        return;
    const Fatal_Message parts = split_fatal_message(message);
    const QString summary = QString::fromStdString(parts.headline.empty() ? std::string("lptpanel") : parts.headline);
    QString body = QString::fromStdString(parts.detail);
    // A server that reads markup in the body would take a "<" of the message for a tag.
    if (capabilities.value().contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktop_entry_name));
    // uchar travels as a D-Bus byte, the type this hint has; an int would go as INT32.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));  // critical: it stays until read
    QDBusMessage notify = notifications_call("Notify");
    // Order and types form the method's signature: 0u (unsigned) replaces no earlier notification,
    // -1 leaves the expiry to the server.
    notify << QStringLiteral("lptpanel") << 0u << QString::fromLatin1(desktop_entry_name) << summary << body
           << QStringList() << hints << -1;
    // The reply is ignored.
    bus.call(notify, QDBus::Block, reply_timeout_ms);
}

}  // namespace toolkit::qt
