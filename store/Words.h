#pragma once

#include <QByteArray>

// The program's fixed words as they stand in files and rows (GBK bytes).
namespace Words {

const QByteArray& statusWaiting();   // 等待执行
const QByteArray& statusNotToday();  // 本日无效
const QByteArray& statusDone();      // 已经执行
const QByteArray& statusCompleted(); // 已经完成

const QByteArray& once();    // 一次
const QByteArray& daily();   // 每天
const QByteArray& weekly();  // 每周
const QByteArray& monthly(); // 每月
const QByteArray& yearly();  // 每年
// 工作日: every workday of the official holiday calendar
const QByteArray& workday();

const QByteArray& actionMail();     // 邮件
const QByteArray& actionReminder(); // 提醒

const QByteArray& weekPrefix(); // 星期

inline const QByteArray& shutdownOff()
{
    static const QByteArray word("OFF");
    return word;
}
inline const QByteArray& shutdownOn()
{
    static const QByteArray word("ON");
    return word;
}

} // namespace Words
