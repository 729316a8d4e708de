#pragma once

#include <QByteArray>

// The SMTP client family's enumerations and its one result record.

enum TSmtpState
{
    smtpReady,
    smtpDnsLookup,
    smtpConnecting,
    smtpConnected,
    smtpInternalReady,
    smtpWaitingBanner,
    smtpWaitingResponse,
    smtpAbort
};

// smtpAuthAutoSelect picks the strongest mechanism the server offers in its
// EHLO reply: CRAM-MD5, then PLAIN, then LOGIN.
enum TSmtpAuthType
{
    smtpAuthNone,
    smtpAuthPlain,
    smtpAuthLogin,
    smtpAuthCramMD5,
    smtpAuthAutoSelect
};

// How the connection is protected.
// smtpSecurityNone: plain text, a login goes out in clear (the user's choice).
// smtpSecurityAuto: STARTTLS whenever the server offers it; without it the
//   session stays plain and no login is ever sent.
// smtpSecurityStartTls: STARTTLS required (RFC 3207).
// smtpSecurityTls: TLS from the first byte (RFC 8314).
// TLS is 1.2 or newer; the certificate chain and the host name are verified
// against the system's CAs plus caFile. A failed handshake never falls back
// to plain text.
enum TSmtpSecurity
{
    smtpSecurityNone,
    smtpSecurityAuto,
    smtpSecurityStartTls,
    smtpSecurityTls
};

enum TSmtpRequest
{
    smtpRqConnect,
    smtpRqHelo,
    smtpRqMailFrom,
    smtpRqVrfy,
    smtpRqRcptTo,
    smtpRqData,
    smtpRqQuit,
    smtpRqRset,
    smtpRqOpen,
    smtpRqMail,
    smtpRqEhlo,
    smtpRqAuth
};

// What the session is doing; the flow's one state. TSmtpState, the public
// view, follows from it (see the table in SmtpProt.cpp).
enum class SmtpPhase
{
    Idle,
    Between, // between the steps of a sequence
    Lookup,
    Connecting,
    TlsImplicit, // the handshake of a TLS-from-the-first-byte connection
    Greeting,
    Connected,
    Helo,
    Ehlo,
    StartTls,
    TlsUpgrade, // the handshake after the server's 220 to STARTTLS
    AuthPlain,
    AuthLogin,
    AuthLoginUser,
    AuthLoginPassword,
    AuthCram,
    AuthCramAnswer,
    Vrfy,
    MailFrom,
    RcptTo,
    DataCommand,
    DataBody,
    DataEnd,
    Quit,
    Rset,
    Aborting
};

// The server's reply to one RCPT TO: the entry as sent (trimmed), the reply
// number (0 when the connection ended before a reply) and the reply's last line.
struct TSmtpRcptResult
{
    QByteArray address;
    int code;
    QByteArray reply;
};
