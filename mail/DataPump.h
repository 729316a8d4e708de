#pragma once

#include <QByteArray>
#include <QList>

class AsyncSocket;

// The message transfer after DATA's 354: the header lines, then the body's
// lines one at a time from the session, each shown and gathered into one
// output buffer that goes to the connection in pieces of SendChunkSize, the
// most one TLS record carries (RFC 8446 5.1), so that an encrypted connection
// seals each piece as one record without splitting or gathering it. Lines are
// made only while the connection's send buffer holds less than
// SendBufferLimit, so memory stays flat whatever the size of the message; the
// session resumes the pump when bytes have left. Body lines are cut to 1023
// bytes and dot-stuffed (RFC 5321 4.5.2); header lines go out as they are.
//
// The hot path allocates nothing, per line or per piece: the line, its shown
// form and the one output buffer are reused; the connection copies each piece
// into its own reused buffers, which stay in the cache.
class DataPump
{
public:
    static constexpr int MaxLineLength = 1023;
    static constexpr int LineBufferSize = 1024;
    static constexpr qint64 SendBufferLimit = 64 * 1024;
    static constexpr qsizetype SendChunkSize = 16 * 1024;

    // What the pump asks of the session it sends for.
    class Source
    {
    public:
        virtual bool isConnected() const = 0;
        // Connected and still in the body: no reply, closing or abort has ended it.
        virtual bool isSendingBody() const = 0;
        // A header line on its way out, which the host may rewrite.
        virtual void headerLineOut(QByteArray& line) = 0;
        // The body line `number` (from 1) into `line`; `more` false ends the
        // body. May throw: the message then can never be complete (Failed).
        virtual void nextBodyLine(int number, QByteArray& line, bool& more) = 0;
        // "> " and the line, as the display shows it.
        virtual void showDataLine(const QByteArray& shown) = 0;

    protected:
        ~Source() = default;
    };

    enum class Result
    {
        Busy,     // a pump is running already (a handler ran the event loop); it goes on by itself
        Paused,   // the send buffer is full; resume when bytes have left
        Stopped,  // the body was ended by a reply, a closing or an abort; nothing more is sent
        BodyDone, // every line is handed to the connection: the "." is next
        Failed,   // a line could not be made (failure() says why): the message must not end with "."
    };

    explicit DataPump(AsyncSocket& socket) : m_socket(socket) {}

    // A new message: `headerLines` (with the empty line that ends them, or
    // none) go first, then the body lines.
    void start(QList<QByteArray> headerLines);
    // Sends lines until the body is done, the buffer is full or the body was ended.
    [[nodiscard]] Result run(Source& source);
    bool isRunning() const { return m_running; }
    // Why the last run ended Failed (UTF-8).
    const QByteArray& failure() const { return m_failure; }

private:
    Result pump(Source& source);
    bool nextLine(Source& source);
    void cutAndStuff();
    void show(Source& source);
    void gather();
    // Hands every full piece to the connection; with `all`, the rest too.
    void flush(bool all);
    Result stop();

    AsyncSocket& m_socket;
    QList<QByteArray> m_headerLines;
    qsizetype m_headerSent = 0;
    int m_lineNumber = 0;
    bool m_moreLines = false;
    bool m_running = false;
    QByteArray m_failure;
    QByteArray m_line;   // the line being produced; its storage is reused
    QByteArray m_shown;  // "> " + line for the display; reused
    QByteArray m_output; // lines gathered for the connection, m_outputUsed bytes of it; reused
    qsizetype m_outputUsed = 0;
};
