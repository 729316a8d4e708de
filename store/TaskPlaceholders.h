#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

struct CurrentTask;

// The placeholders that a task's subject and message text may hold, each
// filled with the time the run is for (not the moment it is sent, so a run
// made late still names its own day):
//   {日期} 2026-12-17   {时间} 09:00   {星期} 星期四
//   {年} 2026   {月} 12   {日} 17   {昨天} 2026-12-16   {上月} 2026-11
// Anything else in braces stays as it is.
QString fillPlaceholders(const QString& text, const QDateTime& scheduled);
// The subject and message lines of `task` filled for a run at `scheduled`.
// Texts without a placeholder keep their bytes exactly.
void fillPlaceholders(CurrentTask& task, const QDateTime& scheduled);
// The placeholders with what each gives at `example`, in the order above,
// for the editor to list.
QList<QPair<QString, QString>> placeholderList(const QDateTime& example);
