#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Texts are held and stored as GBK bytes; these two calls are the only way
// between those bytes and the strings that widgets show and take.
QString fromGbk(QByteArrayView bytes);
QByteArray toGbk(QStringView text);

// The first `count` bytes of `bytes` (all of it when shorter). The cut may fall
// between the two bytes of a character: byte rules count bytes, not characters.
inline QByteArray leftBytes(const QByteArray& bytes, qsizetype count)
{
    return bytes.size() <= count ? bytes : bytes.left(count);
}
