#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// One mailbox of a recipient list: an optional display name and the address
// in the ASCII form that goes into RCPT TO and the header (a domain written
// in another script is given in its ACE form, "xn--...").
struct MailAddress
{
    QString name;
    QByteArray address;

    friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

// What a recipient field holds: the mailboxes in order, or the first entry
// that is no address, as typed.
struct AddressList
{
    QList<MailAddress> addresses;
    QString malformed;

    [[nodiscard]] bool ok() const { return malformed.isEmpty(); }
};

// Reads a recipient field as the user typed it (untrusted): addresses
// separated by "," ";" "，" "；" or blanks, each either a bare address or a
// display name followed by the address in angle brackets ("李四 <a@x.com>",
// "\"Wang, Lei\" <b@x.com>"). Empty entries are skipped. An address is
// local-part@domain with the characters RFC 5322 allows in a dot-atom; a
// quoted local part or a local part outside ASCII is refused.
[[nodiscard]] AddressList parseAddressList(QStringView text);

// The address in its ASCII form, or an empty array when `text` (an address
// without name or angle brackets) is no valid address.
[[nodiscard]] QByteArray normalizedAddress(QStringView text);
