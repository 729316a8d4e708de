#pragma once

// The SMTP client family in one include: the protocol engine
// (TCustomSmtpClient, CustomSmtpClient.h), the mail composer with MIME
// attachments (TSmtpCli, SmtpCli.h) and blocking calls with a time-out
// (TSyncSmtpCli, SyncSmtpCli.h); their enumerations (SmtpTypes.h), events
// (SmtpEvents.h) and exception (SmtpException.h).

#include "CustomSmtpClient.h"
#include "SmtpCli.h"
#include "SmtpEvents.h"
#include "SmtpException.h"
#include "SmtpTypes.h"
#include "SyncSmtpCli.h"
