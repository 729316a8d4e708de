#include "platform/LineFile.h"

#include <gtest/gtest.h>

namespace {

TEST(LineFile, SplitsCrLfAndLfAndJoinsWithCrLf)
{
    EXPECT_EQ(splitLines(""), QList<QByteArray>());
    EXPECT_EQ(splitLines("a\r\nb\r\n"), (QList<QByteArray>{"a", "b"}));
    EXPECT_EQ(splitLines("a\nb"), (QList<QByteArray>{"a", "b"}));
    EXPECT_EQ(splitLines("\r\n\r\nx"), (QList<QByteArray>{"", "", "x"}));
    EXPECT_EQ(splitLines("a\rb\r\nc\r"), (QList<QByteArray>{"a\rb", "c"})) << "a cut-off CR LF ends the last line";
    EXPECT_EQ(joinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(joinLines({}), "");
}

TEST(LineFile, EveryCarriageReturnBeforeTheLineFeedEndsTheLine)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        QList<QByteArray> lines;
    } rows[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR CR LF", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"mixed", "a\nb\r\r\r\nc", {"a", "b", "c"}},
        {"cut after the CRs", "a\r\r\nb\r\r", {"a", "b"}},
        {"blank CR CR LF line", "\r\r\nx\r\n", {"", "x"}},
        {"CR inside a line stays", "a\rb\r\n", {"a\rb"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitLines(row.bytes), row.lines);
    }
}

} // namespace
