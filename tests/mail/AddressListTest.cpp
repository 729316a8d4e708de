// Recipient fields as users type them: separators, display names, malformed entries.

#include "mail/AddressList.h"

#include <gtest/gtest.h>

namespace {

struct AddressRow
{
    const char* name;
    const char16_t* text;
    QList<MailAddress> addresses;
    const char16_t* malformed; // nullptr: all entries are addresses
};

MailAddress bare(const char* address)
{
    return {QString(), address};
}

MailAddress named(const char16_t* name, const char* address)
{
    return {QString::fromUtf16(name), address};
}

TEST(AddressList, ReadsEveryFormAndNamesTheFirstBadEntry)
{
    const AddressRow rows[] = {
        {"one address", u"a@x.com", {bare("a@x.com")}, nullptr},
        {"semicolon", u"a@x.com;b@x.com", {bare("a@x.com"), bare("b@x.com")}, nullptr},
        {"comma and blank", u"a@x.com, b@x.com", {bare("a@x.com"), bare("b@x.com")}, nullptr},
        {"full-width separators",
         u"a@x.com，b@x.com；c@x.com",
         {bare("a@x.com"), bare("b@x.com"), bare("c@x.com")},
         nullptr},
        {"blanks only",
         u" a@x.com \t b@x.com\u3000c@x.com ",
         {bare("a@x.com"), bare("b@x.com"), bare("c@x.com")},
         nullptr},
        {"empty entries", u";; a@x.com ;,", {bare("a@x.com")}, nullptr},
        {"nothing", u"  ", {}, nullptr},
        {"display name", u"李四 <a@x.com>", {named(u"李四", "a@x.com")}, nullptr},
        {"display name without blank", u"李四<a@x.com>", {named(u"李四", "a@x.com")}, nullptr},
        {"quoted name with a comma",
         u"\"Wang, Lei\" <a@x.com>, b@x.com",
         {named(u"Wang, Lei", "a@x.com"), bare("b@x.com")},
         nullptr},
        {"quoted name with escaped quotes",
         u"\"Wang \\\"W\\\" Lei\" <a@x.com>",
         {named(u"Wang \"W\" Lei", "a@x.com")},
         nullptr},
        {"two-word name",
         u"Wang Lei <a@x.com>; 张 三 <b@x.com>",
         {named(u"Wang Lei", "a@x.com"), named(u"张 三", "b@x.com")},
         nullptr},
        {"address then named address, blank-separated",
         u"a@x.com 李四 <b@x.com>",
         {bare("a@x.com"), named(u"李四", "b@x.com")},
         nullptr},
        {"brackets without name", u"<a@x.com>", {bare("a@x.com")}, nullptr},
        {"domain in Chinese", u"a@例子.中国", {bare("a@xn--fsqu00a.xn--fiqs8s")}, nullptr},
        {"address literal", u"postmaster@[127.0.0.1]", {bare("postmaster@[127.0.0.1]")}, nullptr},
        {"atext in the local part", u"o'brien+tag@x.com", {bare("o'brien+tag@x.com")}, nullptr},
        {"a name without address", u"a@x.com, 李四", {}, u"李四"},
        {"a name before a bare address", u"李四 a@x.com", {}, u"李四"},
        {"no domain", u"a@", {}, u"a@"},
        {"no local part", u"@x.com", {}, u"@x.com"},
        {"two at signs", u"a@@x.com", {}, u"a@@x.com"},
        {"double dot", u"a..b@x.com", {}, u"a..b@x.com"},
        {"empty label", u"a@x..com", {}, u"a@x..com"},
        {"hyphen at a label's start", u"a@-x.com", {}, u"a@-x.com"},
        {"local part in Chinese", u"用户@x.com", {}, u"用户@x.com"},
        {"unclosed bracket", u"a@x.com, 王五 <c@x.com", {}, u"王五 <c@x.com"},
        {"bad address in brackets", u"王五 <c.x.com>", {}, u"王五 <c.x.com>"},
        {"stray closing bracket", u"a@x.com>", {}, u"a@x.com>"},
        {"unclosed quote", u"\"Wang <a@x.com>", {}, u"\"Wang <a@x.com>"},
    };
    for (const AddressRow& row : rows) {
        SCOPED_TRACE(row.name);
        const AddressList list = parseAddressList(QString::fromUtf16(row.text));
        EXPECT_EQ(list.malformed, row.malformed ? QString::fromUtf16(row.malformed) : QString());
        EXPECT_TRUE(list.addresses == row.addresses) << list.addresses.size();
    }
}

} // namespace
