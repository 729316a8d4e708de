// A minimal SMTP sink for the mail benchmark: listens on 127.0.0.1 (a free
// port unless one is given), answers every command, reads a message to its
// "CRLF . CRLF" and throws it away. One connection at a time; it runs until
// it is killed. Prints the port on the first line of its output. With LOG,
// appends "connect <ms>" for every connection and "message <ms>" for every
// message taken (wall clock, milliseconds since the epoch) to that file.
//
//   smtp_sink [port [LOG]]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t ReadSize = 1 << 20;
FILE* logFile = nullptr;

void logEvent(const char* what)
{
    if (!logFile)
        return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::fprintf(logFile, "%s %lld\n", what, static_cast<long long>(ms));
    std::fflush(logFile);
}

bool sendAll(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool startsWithNoCase(const std::string& line, const char* word)
{
    return ::strncasecmp(line.c_str(), word, std::strlen(word)) == 0;
}

void serve(int fd)
{
    std::vector<char> buffer(ReadSize);
    std::string pending; // command bytes not yet ended by CRLF
    bool inData = false;
    // The last bytes seen in DATA, so that the end mark is found across reads.
    // "\r\n" at the start: a message may be just ".".
    std::string tail = "\r\n";
    static const char EndMark[] = "\r\n.\r\n";

    if (!sendAll(fd, "220 sink ESMTP ready\r\n"))
        return;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const char* data = buffer.data();
        size_t size = static_cast<size_t>(n);
        while (size > 0) {
            if (inData) {
                // The end mark straddling the previous read and this one.
                std::string joint = tail + std::string(data, std::min<size_t>(size, 4));
                const size_t atJoint = joint.find(EndMark);
                const char* end = nullptr;
                if (atJoint != std::string::npos && atJoint < tail.size()) {
                    end = data + (atJoint + 5 - tail.size());
                } else {
                    const void* found = ::memmem(data, size, EndMark, 5);
                    if (found)
                        end = static_cast<const char*>(found) + 5;
                }
                if (!end) {
                    const size_t keep = std::min<size_t>(size, 4);
                    tail = (tail + std::string(data + size - keep, keep));
                    tail = tail.substr(tail.size() - std::min<size_t>(tail.size(), 4));
                    size = 0;
                    break;
                }
                size -= static_cast<size_t>(end - data);
                data = end;
                inData = false;
                tail = "\r\n";
                logEvent("message");
                if (!sendAll(fd, "250 OK message discarded\r\n"))
                    return;
                continue;
            }
            const void* lf = std::memchr(data, '\n', size);
            if (!lf) {
                pending.append(data, size);
                if (pending.size() > 65536)
                    return;
                size = 0;
                break;
            }
            const size_t len = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
            pending.append(data, len);
            data += len;
            size -= len;
            std::string line = pending;
            pending.clear();
            const char* reply = "250 OK\r\n";
            if (startsWithNoCase(line, "EHLO"))
                reply = "250-sink\r\n250 8BITMIME\r\n";
            else if (startsWithNoCase(line, "DATA")) {
                reply = "354 End data with <CR><LF>.<CR><LF>\r\n";
                inData = true;
            } else if (startsWithNoCase(line, "QUIT")) {
                sendAll(fd, "221 Bye\r\n");
                return;
            }
            if (!sendAll(fd, reply))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc > 2 && !(logFile = std::fopen(argv[2], "a"))) {
        std::perror(argv[2]);
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("socket");
        return 1;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            std::perror("accept");
            return 1;
        }
        logEvent("connect");
        serve(fd);
        ::close(fd);
    }
}
