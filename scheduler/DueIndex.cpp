#include "DueIndex.h"

#include "DayRules.h"
#include "LocalMinutes.h"
#include "TaskRule.h"

#include "store/Words.h"

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 MinutesADay = 24 * 60;

bool sameRow(const TaskRow& a, const TaskRow& b)
{
    // The status is left out: its changes are not told.
    return a.taskNumber == b.taskNumber && a.numberValid == b.numberValid && a.nextTimeText == b.nextTimeText &&
           a.frequency == b.frequency && a.caption == b.caption && a.action == b.action;
}

} // namespace

DueIndex::~DueIndex()
{
    if (m_list && m_list->watcher() == this)
        m_list->setWatcher(nullptr);
}

qint64 DueIndex::keyOf(const QDate& day, const QTime& minute)
{
    return day.toJulianDay() * MinutesADay + minute.hour() * 60 + minute.minute();
}

void DueIndex::watch(TaskList& list, const QDateTime& floor, const HolidayCalendar* holidays)
{
    if (m_list && m_list != &list && m_list->watcher() == this)
        m_list->setWatcher(nullptr);
    m_list = &list;
    m_list->setWatcher(this);
    m_floor = floor;
    m_floorKey = keyOf(floor.date(), floor.time());
    rebuild(holidays);
}

void DueIndex::rebuild(const HolidayCalendar* holidays)
{
    m_holidays = holidays;
    if (m_list)
        listReset(*m_list);
}

void DueIndex::clearAll()
{
    m_slots.clear();
    m_byNumber.clear();
    m_heap.clear();
    m_lastOrder = 0;
}

void DueIndex::listReset(const TaskList& list)
{
    ++m_changes;
    clearAll();
    m_slots.reserve(size_t(list.size()));
    m_heap.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        addRow(list.row(i), double(i));
}

void DueIndex::addRow(const TaskRow& row, double order)
{
    ++m_changes;
    const quint64 id = m_nextId++;
    Slot& slot = m_slots[id];
    slot.row = row;
    slot.minute = ruleMinute(timeTextOf(row.nextTimeText));
    slot.order = order;
    m_lastOrder = std::max(m_lastOrder, order);
    m_byNumber[row.taskNumber].append(id);
    if (slot.minute.isValid())
        schedule(id, m_floorKey);
}

void DueIndex::schedule(quint64 id, qint64 fromKey)
{
    const Slot& slot = m_slots.at(id);
    const qint64 fromDay = fromKey / MinutesADay;
    const int minuteOfDay = slot.minute.hour() * 60 + slot.minute.minute();
    // The run of the day of `fromKey` is past when its minute is.
    const QDate first = QDate::fromJulianDay(fromDay + (minuteOfDay < fromKey % MinutesADay ? 1 : 0));
    const QDate until = first.addDays(AheadDays);
    const QDate day = firstFittingDay(slot.row.frequency, slot.row.nextTimeText, first, until, m_holidays);
    const Item item = day.isValid() ? Item{keyOf(day, slot.minute), slot.order, id, false}
                                    : Item{until.addDays(1).toJulianDay() * MinutesADay, slot.order, id, true};
    m_heap.push_back(item);
    std::push_heap(m_heap.begin(), m_heap.end(), std::greater<>());
}

quint64 DueIndex::findId(const TaskRow& row) const
{
    const auto it = m_byNumber.constFind(row.taskNumber);
    if (it == m_byNumber.cend())
        return 0;
    for (const quint64 id : *it) {
        if (sameRow(m_slots.at(id).row, row))
            return id;
    }
    return 0;
}

double DueIndex::orderAt(const TaskList& list, qsizetype i) const
{
    const quint64 id = findId(list.row(i));
    return id ? m_slots.at(id).order : double(i);
}

void DueIndex::rowAdded(const TaskList& list, qsizetype i)
{
    double order = m_lastOrder + 1;
    if (i + 1 < list.size()) {
        // Put back in the middle (an undone deletion): between its neighbours.
        const double after = orderAt(list, i + 1);
        const double before = i > 0 ? orderAt(list, i - 1) : after - 1;
        order = (before + after) / 2;
    }
    addRow(list.row(i), order);
}

void DueIndex::rowRemoved(const TaskRow& row)
{
    ++m_changes;
    const quint64 id = findId(row);
    if (!id)
        return;
    QList<quint64>& ids = m_byNumber[row.taskNumber];
    ids.removeOne(id);
    if (ids.isEmpty())
        m_byNumber.remove(row.taskNumber);
    m_slots.erase(id); // its items in the heap are passed over when they come up
}

void DueIndex::rowChanged(const TaskList& list, qsizetype i, const TaskRow& before)
{
    const quint64 id = findId(before);
    const double order = id ? m_slots.at(id).order : m_lastOrder + 1;
    rowRemoved(before);
    addRow(list.row(i), order);
}

QList<DueIndex::Due> DueIndex::take(const QDateTime& from, const QDateTime& last)
{
    if (!m_list || last < from)
        return {};
    const qint64 fromKey = keyOf(from.date(), from.time());
    if (from < m_floor) {
        // The clock went back: the runs since `from` are looked at again (the
        // run ledger knows which of them ran).
        m_floor = from;
        m_floorKey = fromKey;
        listReset(*m_list);
    }
    qint64 lastKey = keyOf(last.date(), last.time());
    // Where the clock went back within the span (summer time ends), the
    // minutes before the change read later than the span's last minute: the
    // keys are taken up to the latest reading, and what lies past the span
    // waits (below).
    if (const int back = from.offsetFromUtc() - last.offsetFromUtc(); back > 0)
        lastKey += (back + 59) / 60;
    // The moment of each day and minute is found once: many rows share one.
    QHash<qint64, QDateTime> moments;
    QList<Due> found;
    QList<double> orders;
    std::vector<Item> later;
    while (!m_heap.empty() && m_heap.front().key <= lastKey) {
        std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<>());
        const Item item = m_heap.back();
        m_heap.pop_back();
        const auto it = m_slots.find(item.id);
        if (it == m_slots.end())
            continue; // the row has changed or gone since
        if (item.recheck) {
            schedule(item.id, item.key);
            continue;
        }
        const QDate day = QDate::fromJulianDay(item.key / MinutesADay);
        auto moment = moments.constFind(item.key);
        if (moment == moments.cend())
            moment = moments.insert(item.key, dueMoment(day, it->second.minute));
        const QDateTime& at = *moment;
        if (at > last) {
            later.push_back(item); // moved past the span by a daylight-saving gap
            continue;
        }
        if (at >= from) {
            found.append({at, it->second.row});
            orders.append(item.order);
            schedule(item.id, keyOf(day.addDays(1), QTime(0, 0)));
        } else {
            // Before the span (the span skipped a long gap): from its start on.
            schedule(item.id, std::max(fromKey, keyOf(day.addDays(1), QTime(0, 0))));
        }
    }
    for (const Item& item : later) {
        m_heap.push_back(item);
        std::push_heap(m_heap.begin(), m_heap.end(), std::greater<>());
    }
    m_floor = last.addSecs(60);
    m_floorKey = keyOf(m_floor.date(), m_floor.time());

    // In time order, the rows of one minute in list order.
    QList<qsizetype> sequence(found.size());
    for (qsizetype i = 0; i < sequence.size(); ++i)
        sequence[i] = i;
    std::sort(sequence.begin(), sequence.end(), [&](qsizetype a, qsizetype b) {
        return found[a].at != found[b].at ? found[a].at < found[b].at : orders[a] < orders[b];
    });
    QList<Due> ordered;
    ordered.reserve(found.size());
    for (const qsizetype i : std::as_const(sequence))
        ordered.append(found[i]);
    return ordered;
}

QList<DueIndex::Due> DueIndex::oneOffsIn(const QDateTime& from, const QDateTime& before) const
{
    struct Found
    {
        Due due;
        double order;
    };
    std::vector<Found> found;
    // A day's margin on the wall-clock key: a daylight-saving change moves a
    // moment by less than that.
    const qint64 limitKey = keyOf(before.date(), before.time()) + MinutesADay;
    const qint64 fromKey = from.isValid() ? keyOf(from.date(), from.time()) - MinutesADay : 0;
    // Each date text read and each minute's moment found once: many rows
    // share them, and a moment in local time is dear to find.
    QHash<QByteArray, QDate> dates;
    QHash<qint64, QDateTime> moments;
    for (const auto& [id, slot] : m_slots) {
        const TaskRow& row = slot.row;
        if (row.frequency != Words::once() || !row.numberValid || !slot.minute.isValid())
            continue;
        const QByteArray dateText = splitNextTimeText(row.nextTimeText).dateText;
        auto read = dates.constFind(dateText);
        if (read == dates.cend())
            read =
                dates.insert(dateText, QDate::fromString(QString::fromLatin1(dateText), QStringLiteral("yyyy-MM-dd")));
        const QDate date = *read;
        if (!date.isValid() || keyOf(date, slot.minute) > limitKey || keyOf(date, slot.minute) < fromKey)
            continue;
        auto moment = moments.constFind(keyOf(date, slot.minute));
        if (moment == moments.cend())
            moment = moments.insert(keyOf(date, slot.minute), dueMoment(date, slot.minute));
        const QDateTime at = *moment;
        if (at < before && (!from.isValid() || at >= from))
            found.push_back({{at, row}, slot.order});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.order < b.order; });
    QList<Due> list;
    list.reserve(qsizetype(found.size()));
    for (const Found& f : found)
        list.append(f.due);
    return list;
}
