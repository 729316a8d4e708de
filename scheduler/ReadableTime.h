#pragma once

#include <QByteArray>
#include <QString>

// The time column of the task lists as a person says it, from a row's
// frequency and NextTimeText (GBK bytes):
//   一次  2026-12-17 星期** 15:02  ->  2026-12-17 15:02
//   每天  ****-**-** 星期** 15:02  ->  每天 15:02
//   每周  ****-**-** 星期四 15:02  ->  每周四 15:02
//   每月  ****-**-17 星期** 15:02  ->  每月 17 日 15:02
//   每年  ****-12-17 星期** 15:02  ->  每年 12-17 15:02
// A row whose texts do not have the form its frequency uses (an unknown
// frequency, wildcards where a value belongs, a time that is no time of day;
// lines that older versions wrote) is shown exactly as stored.
QString readableTime(const QByteArray& frequency, const QByteArray& nextTimeText);
