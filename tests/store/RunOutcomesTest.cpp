#include "store/RunOutcomes.h"

#include "platform/TextCodec.h"

#include <gtest/gtest.h>

// What the completed list's result column says for a run: words that cannot
// be misread (one mail sent on its second attempt is not "sent twice").
TEST(RunOutcomesTest, TheResultReadsAsWhatHappened)
{
    struct Row
    {
        const char* result;
        int attempts;
        const char16_t* reason;
        const char16_t* shown;
    };
    const Row rows[] = {
        {"sent", 1, u"", u"已发送"},
        {"sent", 2, u"", u"第 2 次尝试成功"},
        {"failed", 1, u"附件“a.txt”不存在。", u"发送失败 附件“a.txt”不存在。"},
        {"failed", 4, u"邮件服务器没有应答。", u"发送失败（已尝试 4 次） 邮件服务器没有应答。"},
        {"reminder", 1, u"", u"已提醒"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.shown).toStdString());
        RunOutcomes::Entry entry;
        entry.result = row.result;
        entry.attempts = row.attempts;
        entry.reason = toGbk(QString::fromUtf16(row.reason));
        EXPECT_EQ(RunOutcomes::shownResult(entry), QString::fromUtf16(row.shown));
    }
}
