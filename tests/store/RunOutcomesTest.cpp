#include "store/RunOutcomes.h"

#include "platform/TextCodec.h"

#include <gtest/gtest.h>

// What the completed list's status and result columns say for a run: words
// that cannot be misread (one mail sent on its second attempt is not "sent
// twice", a mail that did not go out is not "已经完成").
TEST(RunOutcomesTest, TheStatusAndResultReadAsWhatHappened)
{
    const QDateTime retryAt(QDate(2024, 5, 16), QTime(10, 40));
    struct Row
    {
        const char* result;
        int attempts;
        const char16_t* reason;
        QDateTime retryAt;
        const char16_t* status;
        const char16_t* shown;
    };
    const Row rows[] = {
        {"sent", 1, u"", {}, u"已经完成", u"已发送"},
        {"sent", 2, u"", {}, u"已经完成", u"第 2 次尝试成功"},
        {"failed", 1, u"附件“a.txt”不存在。", {}, u"未完成", u"发送失败 附件“a.txt”不存在。"},
        {"failed", 4, u"邮件服务器没有应答。", {}, u"未完成", u"发送失败（已尝试 4 次） 邮件服务器没有应答。"},
        {"retrying", 1, u"连接中断。", retryAt, u"未完成", u"等待重试（10:40） 连接中断。"},
        {"retrying", 3, u"", retryAt, u"未完成", u"等待重试（10:40）（已尝试 3 次）"},
        {"retrying", 1, u"", {}, u"未完成", u"等待重试"},
        {"partial", 1, u"b@x.test: 550 no", {}, u"部分完成", u"部分发送 b@x.test: 550 no"},
        {"interrupted", 1, u"", {}, u"待确认", u"可能已发送（程序中断）"},
        {"interrupted", 1, u"451", {}, u"待确认", u"可能已发送（连接中断） 451"},
        {"nothing", 1, u"", {}, u"未完成", u"无收件人"},
        {"skipped", 1, u"", {}, u"已跳过", u"已跳过"},
        {"reminder", 1, u"", {}, u"已经完成", u"已提醒"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.shown).toStdString());
        RunOutcomes::Entry entry;
        entry.result = resultOfWord(row.result);
        entry.attempts = row.attempts;
        entry.reason = toGbk(QString::fromUtf16(row.reason));
        entry.retryAt = row.retryAt;
        EXPECT_EQ(RunOutcomes::shownStatus(entry), QString::fromUtf16(row.status));
        EXPECT_EQ(RunOutcomes::shownResult(entry), QString::fromUtf16(row.shown));
    }
}
