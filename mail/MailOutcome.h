#pragma once

#include "FailureTexts.h"

#include <QByteArray>
#include <QList>

// Header-only, so that the scheduler, which files outcomes but never sends,
// needs nothing else of the mail library.

// How one send of a task's mail ended: for the status line, the failure
// notice, the run record and the decision to try again. No text in it ever
// holds a credential.
struct MailOutcome
{
    enum class Kind
    {
        Nothing, // no recipient: nothing was sent
        Sent,    // the server kept the mail for every recipient
        Partial, // the server kept the mail for some recipients and refused the others
        Failed,  // nothing was delivered
    };
    Kind kind = Kind::Nothing;
    // A failure that may pass by itself (no connection, a time-out, a dropped
    // connection, a 4xx reply): worth another attempt later.
    bool transient = false;
    // Why it failed, for the headline of the box (failureHeadline).
    FailureCause cause = FailureCause::None;
    // The server's reply number, or the local error number; 0 when sent.
    int code = 0;
    // What the user reads about the failure: the cause's text, then the
    // server's own reply where there is one (failureText). GBK.
    QByteArray reason;
    // Recipients the server refused, each with the server's reply:
    // "<address>: <reply>". Set for Partial, and for Failed when every
    // recipient was refused.
    QList<QByteArray> refused;
    // Of a Partial send: the refused addresses whose refusal may pass (4xx),
    // worth another attempt for them alone.
    QList<QByteArray> retryTo;

    bool sent() const { return kind == Kind::Sent; }
    // The mail reached the server for at least one recipient: sending it again
    // would repeat it for those.
    bool delivered() const { return kind == Kind::Sent || kind == Kind::Partial; }
};

// True for the outcomes a later attempt may mend: a 4xx reply, 426 (the
// client's time-out or abort) and the socket error numbers (10000 and up).
// A TLS or certificate failure and a missing STARTTLS end with 500: they
// need the user (or the server's admin), not another attempt.
inline bool isTransientFailure(int code)
{
    return (code >= 400 && code < 500) || code >= 10000;
}
