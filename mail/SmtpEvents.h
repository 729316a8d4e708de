#pragma once

#include "SmtpTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

// The SMTP client family's events: each On* member holds one of these, raised
// by the Fire* operation of the same name.

// Event types. sender is the client that raises the event.
using TSmtpDisplay = std::function<void(QObject* sender, const QByteArray& msg)>;
// Supplies a further body line (at most maxLen bytes; longer text is cut);
// more = false ends the supply.
using TSmtpGetDataEvent =
    std::function<void(QObject* sender, int lineNum, QByteArray& msgLine, int maxLen, bool& more)>;
// May rewrite a header line as it is sent; size is the nominal line buffer (1024).
// A header line longer than that is offered whole.
using TSmtpHeaderLineEvent = std::function<void(QObject* sender, QByteArray& msg, int size)>;
using TSmtpProcessHeaderEvent = std::function<void(QObject* sender, QList<QByteArray>& hdrLines)>;
using TSmtpRequestDone = std::function<void(QObject* sender, TSmtpRequest rqType, quint16 errorCode)>;
using TSessionConnected = std::function<void(QObject* sender, quint16 error)>;
using TSessionClosed = std::function<void(QObject* sender, quint16 error)>;
using TSmtpStateChange = std::function<void(QObject* sender)>;
using TSmtpHandOver = std::function<void(QObject* sender)>;
using TSmtpAttachmentContentType =
    std::function<void(QObject* sender, int fileNumber, QByteArray& fileName, QByteArray& contentType)>;
using TSmtpAttachHeader =
    std::function<void(QObject* sender, int fileNumber, const QByteArray& fileName, QList<QByteArray>& hdrLines)>;
