#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

namespace {

TEST(ProfileFile, ReadsByTheProfileRules)
{
    const ProfileFile file("[A]\r\nkey = value \r\nquoted=\"  x  \"\r\nsingle='y'\r\nempty=\r\n[b]\r\nKEY=other\r\n"
                           "long=" +
                           QByteArray(3000, 'z') + "\r\n");
    EXPECT_EQ(file.readString("a", "KEY", "d"), "value");
    EXPECT_EQ(file.readString("A", "quoted", "d"), "  x  ");
    EXPECT_EQ(file.readString("A", "single", "d"), "y");
    EXPECT_EQ(file.readString("A", "empty", "d"), "");
    EXPECT_EQ(file.readString("A", "missing", "d"), "d");
    EXPECT_EQ(file.readString("B", "key", "d"), "other");
    EXPECT_EQ(file.readString("c", "key", "d"), "d");
    EXPECT_EQ(file.readString("b", "long", "d"), QByteArray(2047, 'z'));
}

TEST(ProfileFile, ReadsIntegers)
{
    struct Row
    {
        QByteArray value;
        int expected;
    };
    const Row rows[] = {
        {"12", 12},    {"-3", -3}, {"+4", 4},  {"0x10", 16}, {"0X1f", 31},       {"0xFFFFFFFF", -1},        {"abc", 99},
        {"12abc", 99}, {"", 99},   {"0x", 99}, {"0x-1", 99}, {"2147483648", 99}, {"-2147483648", INT32_MIN}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.constData());
        const ProfileFile file("[s]\r\nk=" + row.value + "\r\n");
        EXPECT_EQ(file.readInteger("s", "k", 99), row.expected);
    }
}

TEST(ProfileFile, WritesKeepEveryOtherLineAsItWas)
{
    ProfileFile file("; note\r\n[one]\r\nA=1\r\n\r\n[two]\r\nb=2\r\n");
    file.writeString("ONE", "a", "x");   // replaces, whatever the case
    file.writeString("one", "new", "y"); // added at the end of its section, before the blank line
    file.writeString("three", "c", "z"); // section added at the end
    EXPECT_EQ(file.bytes(), "; note\r\n[one]\r\na=x\r\nnew=y\r\n\r\n[two]\r\nb=2\r\n[three]\r\nc=z\r\n");
    ProfileFile empty;
    empty.writeString("s", "k", "v");
    EXPECT_EQ(empty.bytes(), "[s]\r\nk=v\r\n");
}

} // namespace
