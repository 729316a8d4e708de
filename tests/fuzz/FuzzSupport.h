#pragma once

// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput (and
// LLVMFuzzerInitialize when it needs set-up); it checks its properties with
// FUZZ_CHECK, which aborts so that libFuzzer, the sanitizers and the corpus
// runner all see the failure.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at its NUL bytes into at most `count` parts; the last part keeps
// any further NULs. Missing parts are empty. Seed files stay readable this way.
inline QList<QByteArray> fuzzParts(const QByteArray& input, int count)
{
    QList<QByteArray> parts;
    qsizetype start = 0;
    while (parts.size() + 1 < count) {
        const qsizetype nul = input.indexOf('\0', start);
        if (nul < 0)
            break;
        parts.append(input.mid(start, nul - start));
        start = nul + 1;
    }
    parts.append(input.mid(start));
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

// A small deterministic generator for choices a target derives from its input.
class FuzzRandom
{
public:
    explicit FuzzRandom(quint32 seed) : m_state(seed * 2654435761u + 1) {}
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<quint32>(bound)); }

private:
    quint32 m_state;
};
