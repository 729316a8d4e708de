#include "DataPump.h"

#include "platform/AsyncSocket.h"

#include <algorithm>
#include <cstring>

void DataPump::start(QList<QByteArray> headerLines)
{
    m_headerLines = std::move(headerLines);
    m_headerSent = 0;
    m_lineNumber = 0;
    m_moreLines = true;
    m_failure.clear();
}

DataPump::Result DataPump::run(Source& source)
{
    // A handler that runs the event loop must not start a second pump inside
    // the first; the running one goes on by itself.
    if (m_running)
        return Result::Busy;
    m_running = true;
    try {
        const Result result = pump(source);
        m_running = false;
        return result;
    } catch (...) {
        m_running = false;
        m_outputUsed = 0;
        throw;
    }
}

DataPump::Result DataPump::pump(Source& source)
{
    for (;;) {
        if (!source.isSendingBody())
            return stop();
        if (!nextLine(source)) {
            if (!m_failure.isEmpty()) {
                m_outputUsed = 0;
                return Result::Failed;
            }
            if (!source.isConnected())
                return stop();
            flush(true);
            return Result::BodyDone;
        }
        show(source);
        if (!source.isSendingBody())
            return stop();
        gather();
        if (m_outputUsed >= SendChunkSize) {
            flush(false);
            if (m_socket.bufferedBytes() >= SendBufferLimit)
                return Result::Paused;
        }
    }
}

// The next line into m_line; false when the body has no more.
bool DataPump::nextLine(Source& source)
{
    if (m_headerSent < m_headerLines.size()) {
        m_line = m_headerLines[m_headerSent++];
        source.headerLineOut(m_line);
        return true;
    }
    if (m_moreLines) {
        ++m_lineNumber;
        try {
            source.nextBodyLine(m_lineNumber, m_line, m_moreLines);
        } catch (const std::exception& e) {
            // An attachment that cannot be read to its end, or a failing line
            // source: what was sent must never be taken for the whole message.
            m_moreLines = false;
            m_failure = e.what();
            if (m_failure.isEmpty())
                m_failure = "The message could not be composed";
        } catch (...) {
            m_moreLines = false;
            m_failure = "The message could not be composed";
        }
    }
    if (!m_moreLines)
        return false;
    cutAndStuff();
    return true;
}

void DataPump::cutAndStuff()
{
    if (m_line.size() > MaxLineLength)
        m_line.truncate(MaxLineLength);
    if (m_line.startsWith('.'))
        m_line.prepend('.');
}

void DataPump::show(Source& source)
{
    if (m_shown.size() != 2 + m_line.size() || !m_shown.isDetached())
        m_shown.resize(2 + m_line.size());
    char* shown = m_shown.data();
    shown[0] = '>';
    shown[1] = ' ';
    std::memcpy(shown + 2, m_line.constData(), static_cast<size_t>(m_line.size()));
    source.showDataLine(m_shown);
}

void DataPump::gather()
{
    // Below one piece before each line, so one line of any length fits.
    const qsizetype room = SendChunkSize + m_line.size() + 2;
    if (m_output.size() < room)
        m_output.resize(std::max(room, SendChunkSize + 2 * LineBufferSize));
    char* out = m_output.data() + m_outputUsed;
    std::memcpy(out, m_line.constData(), static_cast<size_t>(m_line.size()));
    out[m_line.size()] = '\r';
    out[m_line.size() + 1] = '\n';
    m_outputUsed += m_line.size() + 2;
}

void DataPump::flush(bool all)
{
    const char* data = m_output.constData();
    qsizetype sent = 0;
    while (m_outputUsed - sent >= SendChunkSize) {
        m_socket.send(data + sent, SendChunkSize);
        sent += SendChunkSize;
    }
    if (all && sent < m_outputUsed) {
        m_socket.send(data + sent, m_outputUsed - sent);
        sent = m_outputUsed;
    }
    // The part of a line beyond the last piece starts the next one.
    if (sent > 0 && sent < m_outputUsed)
        std::memmove(m_output.data(), data + sent, static_cast<size_t>(m_outputUsed - sent));
    m_outputUsed -= sent;
}

// What was not handed over yet is dropped, as nothing more belongs on the wire.
DataPump::Result DataPump::stop()
{
    m_outputUsed = 0;
    return Result::Stopped;
}
