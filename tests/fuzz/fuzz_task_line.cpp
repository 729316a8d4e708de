// A line of a task list, as read from Vorlanttask.ini or Havingtask.ini.
//
// Properties: the seven leading fields hold no "|", each field after the first
// and the subject are at most 255 bytes, an unreadable number is -1, and the
// line the fields are written back as reads as the same fields. The subject
// comes back whole only when the number was readable (then all seven "|" were
// found and the written line is no longer than the read one); otherwise the
// written line carries "-1" and a "|" for every missing field, and the 255-byte
// rule may show the subject a different window of the line.

#include "FuzzSupport.h"

#include "store/TaskEntry.h"

namespace {

bool sameFields(const TaskEntry& a, const TaskEntry& b)
{
    return a.dateText == b.dateText && a.weekdayText == b.weekdayText && a.timeText == b.timeText &&
           a.frequency == b.frequency && a.action == b.action && a.shutdownFlag == b.shutdownFlag &&
           a.taskNumber == b.taskNumber && a.numberValid == b.numberValid && a.subject == b.subject;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line = fuzzBytes(data, size);
    const TaskEntry entry = ParseTaskEntry(line);

    const QByteArray fields[] = {entry.dateText,  entry.weekdayText, entry.timeText,
                                 entry.frequency, entry.action,      entry.shutdownFlag};
    for (const QByteArray& field : fields)
        FUZZ_CHECK(!field.contains('|'));
    for (const QByteArray& field :
         {entry.weekdayText, entry.timeText, entry.frequency, entry.action, entry.shutdownFlag, entry.subject})
        FUZZ_CHECK(field.size() <= 255);
    FUZZ_CHECK(entry.numberValid ? entry.taskNumber >= 0 : entry.taskNumber == -1);
    FUZZ_CHECK(line.startsWith(entry.dateText));

    const QByteArray written = FormatTaskEntry(entry);
    const TaskEntry reread = ParseTaskEntry(written);
    if (entry.numberValid) {
        FUZZ_CHECK(sameFields(reread, entry));
        FUZZ_CHECK(FormatTaskEntry(reread) == written);
    } else {
        TaskEntry sameSubject = reread;
        sameSubject.subject = entry.subject;
        FUZZ_CHECK(sameFields(sameSubject, entry));
    }

    const TaskRow row = MakeTaskRow(entry, "status");
    FUZZ_CHECK(row.taskNumber == entry.taskNumber && row.numberValid == entry.numberValid);
    return 0;
}
