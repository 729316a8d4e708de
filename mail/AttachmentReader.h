#pragma once

#include <QByteArray>
#include <QFile>

// An attachment read as base64 lines (RFC 2045 6.8): 60 characters from each
// 45 bytes, the last line shorter, an empty file one empty line. The file is
// read ahead in large pieces into a buffer of the reader, so a line costs no
// read and no allocation. Failures raise SmtpException naming the file (in
// UTF-8), among them a file whose size differs from the one it had when it
// was opened: what goes out is the whole file or nothing.
class AttachmentReader
{
public:
    // Bytes the file is read ahead by.
    static constexpr qsizetype ReadSize = 64 * 1024;
    static constexpr qsizetype BytesPerLine = 45;

    // Opens `path` (GBK bytes, as the file layer takes them) into `file`, which
    // is closed first when open. Only a regular file is taken, and it is opened
    // without waiting: a named pipe or a device would hold the send for good.
    void open(QFile& file, const QByteArray& path);
    // The next line into `line`'s own storage; `more` false after the last one.
    void encodeLine(QFile& file, QByteArray& line, bool& more);
    // Closes the file and frees the read-ahead: an idle client holds none.
    void close(QFile& file);

private:
    bool fill(QFile& file);

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_atEof = false;
    qint64 m_size = 0; // when opened
    qint64 m_read = 0;
    QByteArray m_path; // UTF-8, for the error texts
};
