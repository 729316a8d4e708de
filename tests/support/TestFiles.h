#pragma once

#include <QByteArray>
#include <QString>

// Small helpers for tests that look at files byte for byte.
QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// A fixture from tests/data.
QByteArray fixture(const QString& name);
QString fixturePath(const QString& name);
