#pragma once

#include <QByteArray>
#include <QString>

// What a failed login or send means, in Chinese, for the replies users of the
// common providers meet most: the server's own text says what happened, not
// what to do about it. One table (ServerReplyHints.cpp), one entry point.
//
// `host`: the SMTP host of the settings; `reply`: the server's reply line as
// received (untrusted; only compared). Returns the explanation, or an empty
// text when no row fits.
QString serverReplyHint(const QByteArray& host, const QByteArray& reply);
