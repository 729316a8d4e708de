#pragma once

// A message read back by Python's email package with its default policy
// (tests/mail/parse_mail.py), for tests that check what a recipient's reader
// makes of what we send.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

using Mailboxes = QList<QPair<QString, QString>>; // display name, address

// The reading of `raw`, or an object with "error".
QJsonObject parseWithPython(const QByteArray& raw);
// An address list of that reading: [[name, address], ...].
Mailboxes pythonMailboxes(const QJsonValue& value);
