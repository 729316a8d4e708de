#include "RunResult.h"

namespace {

// The word on disk and the completed list's texts of each result. A run that
// did not reach everyone is never "已经完成".
struct ResultWords
{
    RunResult result;
    const char* word;
    const char16_t* status; // nullptr: not shown by a text of its own
    const char16_t* shown;
};

constexpr ResultWords ResultTable[] = {
    {RunResult::Started, "started", nullptr, nullptr},
    {RunResult::Handed, "handed", nullptr, nullptr},
    {RunResult::Retry, "retry", nullptr, nullptr},
    {RunResult::Retrying, "retrying", u"未完成", u"等待重试"},
    {RunResult::Sent, "sent", u"已经完成", u"已发送"},
    {RunResult::Partial, "partial", u"部分完成", u"部分发送"},
    {RunResult::Failed, "failed", u"未完成", u"发送失败"},
    {RunResult::Interrupted, "interrupted", u"待确认", u"可能已发送（程序中断）"},
    {RunResult::Reminder, "reminder", u"已经完成", u"已提醒"},
    {RunResult::Nothing, "nothing", u"未完成", u"无收件人"},
    {RunResult::Skipped, "skipped", u"已跳过", u"已跳过"},
};

const ResultWords* wordsOf(RunResult result)
{
    for (const ResultWords& words : ResultTable) {
        if (words.result == result)
            return &words;
    }
    return nullptr;
}

QString textOr(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

} // namespace

QByteArray resultWord(RunResult result)
{
    const ResultWords* words = wordsOf(result);
    return words ? QByteArray(words->word) : QByteArray();
}

RunResult resultOfWord(QByteArrayView word)
{
    for (const ResultWords& words : ResultTable) {
        if (word == QByteArrayView(words.word))
            return words.result;
    }
    return RunResult::Unknown;
}

QString resultStatusText(RunResult result)
{
    const ResultWords* words = wordsOf(result);
    return words ? textOr(words->status) : QString();
}

QString resultShownText(RunResult result)
{
    const ResultWords* words = wordsOf(result);
    return words ? textOr(words->shown) : QString();
}
