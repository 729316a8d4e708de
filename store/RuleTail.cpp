#include "RuleTail.h"

#include "platform/TextCodec.h"

namespace {

enum Word
{
    Every,
    Days,
    Weeks,
    Until,
    Left,
    Times,
    Pause,
    Skip,
};

const QByteArray& gbkWord(Word which)
{
    static const QByteArray words[] = {toGbk(u"隔"), toGbk(u"天"), toGbk(u"周"),   toGbk(u"至"),
                                       toGbk(u"余"), toGbk(u"次"), toGbk(u"暂停"), toGbk(u"跳过")};
    return words[which];
}

QByteArray dateText(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
}

} // namespace

QDate ruleDateOf(QByteArrayView text)
{
    if (text.size() != 10)
        return {};
    const QDate date = QDate::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() && dateText(date) == text ? date : QDate();
}

int ruleCountOf(QByteArrayView text, int high)
{
    if (text.isEmpty() || text.size() > 6 || text[0] == '0')
        return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= high ? value : 0;
}

bool readRuleTail(QByteArrayView tail, RuleTail* out)
{
    RuleTail rule;
    bool seen[5] = {};
    while (!tail.isEmpty()) {
        if (tail[0] != ';')
            return false;
        tail = tail.sliced(1);
        const qsizetype end = tail.indexOf(';');
        const QByteArrayView item = end < 0 ? tail : tail.first(end);
        tail = end < 0 ? QByteArrayView() : tail.sliced(end);
        int which = -1;
        if (item.startsWith(gbkWord(Every)) && item.size() > 4) {
            which = 0;
            const QByteArrayView unit = item.last(2);
            if (unit != gbkWord(Days) && unit != gbkWord(Weeks))
                return false;
            rule.weeks = unit == gbkWord(Weeks);
            if (!(rule.every = ruleCountOf(item.sliced(2, item.size() - 4), 9999)))
                return false;
        } else if (item.startsWith(gbkWord(Until))) {
            which = 1;
            if (!(rule.until = ruleDateOf(item.sliced(2))).isValid())
                return false;
        } else if (item.startsWith(gbkWord(Left)) && item.endsWith(gbkWord(Times)) && item.size() > 4) {
            which = 2;
            if (!(rule.remaining = ruleCountOf(item.sliced(2, item.size() - 4), 999999)))
                return false;
        } else if (item == gbkWord(Pause)) {
            which = 3;
            rule.paused = true;
        } else if (item.startsWith(gbkWord(Skip))) {
            which = 4;
            if (!(rule.skip = ruleDateOf(item.sliced(4))).isValid())
                return false;
        }
        if (which < 0 || seen[which])
            return false;
        seen[which] = true;
    }
    *out = rule;
    return true;
}

QByteArray formatRuleTail(const RuleTail& rule)
{
    QByteArray tail;
    if (rule.every > 0)
        tail += ';' + gbkWord(Every) + QByteArray::number(rule.every) + gbkWord(rule.weeks ? Weeks : Days);
    if (rule.until.isValid())
        tail += ';' + gbkWord(Until) + dateText(rule.until);
    if (rule.remaining > 0)
        tail += ';' + gbkWord(Left) + QByteArray::number(rule.remaining) + gbkWord(Times);
    if (rule.paused)
        tail += ';' + gbkWord(Pause);
    if (rule.skip.isValid())
        tail += ';' + gbkWord(Skip) + dateText(rule.skip);
    return tail;
}
