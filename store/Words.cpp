#include "Words.h"

#include "platform/TextCodec.h"

#define VL_WORD(name, text)                                                                                            \
    const QByteArray& name()                                                                                           \
    {                                                                                                                  \
        static const QByteArray word = toGbk(text);                                                                    \
        return word;                                                                                                   \
    }

namespace Words {

VL_WORD(statusWaiting, u"等待执行")
VL_WORD(statusNotToday, u"本日无效")
VL_WORD(statusDone, u"已经执行")
VL_WORD(statusCompleted, u"已经完成")
VL_WORD(once, u"一次")
VL_WORD(daily, u"每天")
VL_WORD(weekly, u"每周")
VL_WORD(monthly, u"每月")
VL_WORD(yearly, u"每年")
VL_WORD(workday, u"工作日")
VL_WORD(actionMail, u"邮件")
VL_WORD(actionReminder, u"提醒")
VL_WORD(weekPrefix, u"星期")

} // namespace Words
