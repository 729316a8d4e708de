#pragma once

#include <QByteArray>
#include <QString>

#include "platform/TextCodec.h"

// Small helpers for tests that look at files byte for byte.
QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// A fixture from tests/data.
QByteArray fixture(const QString& name);
QString fixturePath(const QString& name);

// A text as the program stores it (GBK bytes).
inline QByteArray gbk(const char16_t* text)
{
    return toGbk(text);
}
