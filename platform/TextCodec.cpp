/*
 * Converts GBK bytes to strings and back, with converters kept per thread and no state carried
 * between calls.
 */
#include "TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

QString fromGbk(QByteArrayView bytes)
{
    thread_local QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray toGbk(QStringView text)
{
    thread_local QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}
