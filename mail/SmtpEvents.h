#pragma once

#include "SmtpTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

// The SMTP client family's events: each On* member holds one of these, raised
// by the Fire* operation of the same name.

// Event types. Sender is the client that raises the event.
using TSmtpDisplay = std::function<void(QObject* Sender, const QByteArray& Msg)>;
// Supplies a further body line (at most MaxLen bytes; longer text is cut);
// More = false ends the supply.
using TSmtpGetDataEvent =
    std::function<void(QObject* Sender, int LineNum, QByteArray& MsgLine, int MaxLen, bool& More)>;
// May rewrite a header line as it is sent; Size is the nominal line buffer (1024).
// A header line longer than that is offered whole.
using TSmtpHeaderLineEvent = std::function<void(QObject* Sender, QByteArray& Msg, int Size)>;
using TSmtpProcessHeaderEvent = std::function<void(QObject* Sender, QList<QByteArray>& HdrLines)>;
using TSmtpRequestDone = std::function<void(QObject* Sender, TSmtpRequest RqType, quint16 ErrorCode)>;
using TSessionConnected = std::function<void(QObject* Sender, quint16 Error)>;
using TSessionClosed = std::function<void(QObject* Sender, quint16 Error)>;
using TSmtpStateChange = std::function<void(QObject* Sender)>;
using TSmtpHandOver = std::function<void(QObject* Sender)>;
using TSmtpAttachmentContentType =
    std::function<void(QObject* Sender, int FileNumber, QByteArray& FileName, QByteArray& ContentType)>;
using TSmtpAttachHeader =
    std::function<void(QObject* Sender, int FileNumber, const QByteArray& FileName, QList<QByteArray>& HdrLines)>;
