#pragma once

#include <QString>

// A notice on the desktop through the session's notification service
// (org.freedesktop.Notifications on the session bus). It stays on screen
// after the program has ended, so the exit path uses it for what went wrong
// while nothing waits for the user. Waits at most `timeoutMs` for the
// service's answer; false when there is no session bus or no such service.
bool showDesktopNotice(const QString& summary, const QString& body, int timeoutMs = 2000);
