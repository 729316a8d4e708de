// Strict base64 decoding of a CRAM-MD5 challenge
// (TCustomSmtpClient::Base64DecodeText), on any text.
//
// Properties: it accepts exactly the texts a small reference decoder written
// here accepts (whole groups of four, the base64 alphabet, "=" only as one or
// two places of padding at the end) and gives the same bytes; where it accepts,
// Qt's own decoder in its aborting mode agrees; and every encoded text decodes
// back to its bytes.

#include "FuzzSupport.h"

#include "mail/SmtpProt.h"

#include <optional>

namespace {

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<QByteArray> referenceDecode(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    QByteArray out;
    for (qsizetype group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        int padding = 0;
        quint32 bits = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[group + i];
            int value = sextet(c);
            if (value < 0) {
                // "=" only at the end of the last group, in its last one or two places.
                if (c != '=' || !last || i < 2 || (i == 2 && text[group + 3] != '='))
                    return std::nullopt;
                value = 0;
                ++padding;
            } else if (padding) {
                return std::nullopt;
            }
            bits = (bits << 6) | static_cast<quint32>(value);
        }
        out.append(static_cast<char>((bits >> 16) & 0xFF));
        if (padding < 2)
            out.append(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1)
            out.append(static_cast<char>(bits & 0xFF));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzzBytes(data, size);

    QByteArray decoded("\x01untouched");
    const bool accepted = TCustomSmtpClient::Base64DecodeText(text, decoded);
    const std::optional<QByteArray> reference = referenceDecode(text);
    FUZZ_CHECK(accepted == reference.has_value());
    if (accepted) {
        FUZZ_CHECK(decoded == *reference);
        const auto qt = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        FUZZ_CHECK(qt.decodingStatus == QByteArray::Base64DecodingStatus::Ok);
        FUZZ_CHECK(qt.decoded == decoded);
    } else {
        FUZZ_CHECK(decoded == "\x01untouched"); // a refused text leaves the output alone
    }

    // Any bytes, encoded the way the client encodes, decode back.
    QByteArray back;
    FUZZ_CHECK(TCustomSmtpClient::Base64DecodeText(TCustomSmtpClient::Base64EncodeText(text), back));
    FUZZ_CHECK(back == text);
    return 0;
}
