/*
 * Reads and writes whole files without reporting errors: a file that cannot be opened reads as
 * empty bytes, just like an empty file, and a write that cannot open its file does nothing.
 */
#include "TestFiles.h"

#include <QFile>

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(VL_TEST_DATA_DIR "/") + name;
}

QByteArray fixture(const QString& name)
{
    return readBytes(fixturePath(name));
}
