// Where a start fails with no window at all (no display could be opened), the user who started
// the program from a menu sees no standard error: the desktop's notifications show it instead,
// where the session has a notification service (org.freedesktop.Notifications).
#pragma once

#include <string>

namespace toolkit::qt {

// Shows the message (fatal_message.h's "Headline\n\nDetail") as a desktop notification, where
// the session bus has a notification service; else does nothing. Waits at most a few seconds.
void notify_desktop(const std::string& message);

}  // namespace toolkit::qt
