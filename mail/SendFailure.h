#pragma once

#include "FailureTexts.h"
#include "MailOutcome.h"

#include <QByteArray>
#include <QString>

class TCustomSmtpClient;
struct MailSettings;

// Sorts how the client's last Open or Mail failed into the cause the user is
// told: by the socket error, the client's own failure texts, or the server's
// reply number (and its enhanced code) in the step it answered.
[[nodiscard]] FailureCause failureCauseOf(const TCustomSmtpClient& client);

// The server's reply the client failed on, as the user may see it: one line of
// printable text, bounded, with the password and its encoded forms masked.
// Empty when the failure was the client's own (a socket error, a time-out).
[[nodiscard]] QByteArray shownServerReply(const TCustomSmtpClient& client, const MailSettings& settings);

// The failed outcome for a cause: `code` (the reply or error number) decides
// whether a later attempt may mend it; the reason is the cause's text for the
// user (failureText), with `item` and the server's `reply` (may be empty), in
// GBK as the run results keep it.
MailOutcome failureOutcome(FailureCause cause, int code, const MailSettings& settings, const QString& item = {},
                           const QByteArray& reply = {});

// The failed outcome of the client's last Open or Mail: its cause
// (failureCauseOf), the server, the port and what the cause concerns (the
// sender, the refused recipients, the certificate file) from the client and
// `settings`, and the server's reply (shownServerReply).
[[nodiscard]] MailOutcome clientFailureOutcome(const TCustomSmtpClient& client, const MailSettings& settings, int code);
