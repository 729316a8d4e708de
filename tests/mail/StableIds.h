#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// A sent message with its random parts replaced by fixed text, so that a
// transcript can be compared byte for byte: the unique part of the
// Message-ID (the domain stays) and the random tail of the boundary (its
// date stamp stays).
inline QByteArray stableIds(const QByteArray& message)
{
    static const QRegularExpression id(QStringLiteral("Message-ID: <[^@>\\r\\n]*@"));
    static const QRegularExpression boundary(QStringLiteral("(= Multipart Boundary \\d{10})\\.[A-Za-z0-9]{16}"));
    QString text = QString::fromLatin1(message);
    text.replace(id, QStringLiteral("Message-ID: <ID@"));
    text.replace(boundary, QStringLiteral("\\1.RANDOM"));
    return text.toLatin1();
}
