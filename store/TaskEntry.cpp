#include "TaskEntry.h"

namespace {

// Takes the text before the first "|" of `rest` and leaves in `rest` at most
// FieldRestBytes of what follows it.
QByteArray takeField(QByteArray& rest)
{
    const qsizetype bar = rest.indexOf('|');
    QByteArray field = bar < 0 ? QByteArray() : rest.left(bar);
    rest = rest.mid(bar + 1, FieldRestBytes);
    return field;
}

bool parseNumber(const QByteArray& text, int* number)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    *number = text.toInt(&ok, 10);
    return ok;
}

} // namespace

TaskEntry ParseTaskEntry(const QByteArray& line)
{
    TaskEntry entry;
    QByteArray rest = line;
    entry.dateText = takeField(rest);
    entry.weekdayText = takeField(rest);
    entry.timeText = takeField(rest);
    entry.frequency = takeField(rest);
    entry.action = takeField(rest);
    entry.shutdownFlag = takeField(rest);
    const QByteArray number = takeField(rest);
    entry.numberValid = parseNumber(number, &entry.taskNumber);
    if (!entry.numberValid)
        entry.taskNumber = -1;
    entry.subject = rest;
    return entry;
}

QByteArray FormatTaskEntry(const TaskEntry& entry)
{
    QByteArray line;
    line.reserve(entry.dateText.size() + entry.weekdayText.size() + entry.timeText.size() + entry.frequency.size() +
                 entry.action.size() + entry.shutdownFlag.size() + entry.subject.size() + 20);
    line += entry.dateText;
    line += '|';
    line += entry.weekdayText;
    line += '|';
    line += entry.timeText;
    line += '|';
    line += entry.frequency;
    line += '|';
    line += entry.action;
    line += '|';
    line += entry.shutdownFlag;
    line += '|';
    line += QByteArray::number(entry.taskNumber);
    line += '|';
    line += entry.subject;
    return line;
}

TaskRow MakeTaskRow(const TaskEntry& entry, const QByteArray& status)
{
    return TaskRow{entry.subject,        status,           entry.frequency,  entry.action,
                   entry.nextTimeText(), entry.taskNumber, entry.numberValid};
}
