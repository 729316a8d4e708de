#pragma once

#include "store/TaskEntry.h"
#include "store/TaskList.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTime>
#include <unordered_map>
#include <vector>

class HolidayCalendar;

// The coming runs of the pending list, ordered by time: for every row the
// first minute at or after the index's floor on which the day rules let it
// run. A pass takes the runs up to its minute from the front, so it costs the
// runs it finds, not the length of the list. The index follows every change
// of the list it watches (add, edit, delete, roll-forward, reload).
//
// It gives the runs a walk over every day and every row would give: the days
// the row's rules fit (fitsDay), each at dueMoment() of its minute.
class DueIndex : public TaskListWatcher
{
public:
    // How far ahead a row's next day is looked for at once; a row with none
    // in that span (paused, ended, a 29 February) is looked at again then.
    static constexpr int AheadDays = 400;

    struct Due
    {
        QDateTime at;
        TaskRow row;
    };

    DueIndex() = default;
    ~DueIndex() override;
    DueIndex(const DueIndex&) = delete;
    DueIndex& operator=(const DueIndex&) = delete;

    // Indexes `list` from `floor` on and watches it from now on; the list
    // must outlive the index or be unwatched first. `holidays` decides the
    // workdays (nullptr: Monday to Friday).
    void watch(TaskList& list, const QDateTime& floor, const HolidayCalendar* holidays);
    // Indexes the watched list again (the calendar was read anew).
    void rebuild(const HolidayCalendar* holidays);
    bool watching() const { return m_list != nullptr; }
    const QDateTime& floor() const { return m_floor; }

    // The runs from `from` to `last` (both minutes included) in time order,
    // rows of one minute in list order; the floor moves past `last`. A span
    // that starts before the floor (a clock set back) is indexed anew from
    // `from`.
    QList<Due> take(const QDateTime& from, const QDateTime& last);

    // The one-off rows whose minute is before `before` and not before `from`
    // (invalid: no lower bound), in list order.
    QList<Due> oneOffsIn(const QDateTime& from, const QDateTime& before) const;
    // Whether the list still holds the row.
    bool holds(const TaskRow& row) const { return findId(row) != 0; }
    // Moves on with every change of the list told to the index.
    quint64 changes() const { return m_changes; }

    // TaskListWatcher
    void rowAdded(const TaskList& list, qsizetype i) override;
    void rowRemoved(const TaskRow& row) override;
    void rowChanged(const TaskList& list, qsizetype i, const TaskRow& before) override;
    void listReset(const TaskList& list) override;

private:
    struct Slot
    {
        TaskRow row;
        QTime minute;
        double order = 0; // the row's place in the list
    };
    struct Item
    {
        qint64 key; // day and minute as days * 1440 + minutes, in wall-clock order
        double order;
        quint64 id;   // an item whose slot is gone is passed over
        bool recheck; // no run was found up to this day: look again from here
        bool operator>(const Item& other) const { return key != other.key ? key > other.key : order > other.order; }
    };

    static qint64 keyOf(const QDate& day, const QTime& minute);
    void clearAll();
    void addRow(const TaskRow& row, double order);
    // Pushes the slot's first run on or after `fromKey` (a recheck when none
    // is near).
    void schedule(quint64 id, qint64 fromKey);
    quint64 findId(const TaskRow& row) const;
    double orderAt(const TaskList& list, qsizetype i) const;

    TaskList* m_list = nullptr;
    const HolidayCalendar* m_holidays = nullptr;
    QDateTime m_floor;
    qint64 m_floorKey = 0;
    quint64 m_nextId = 1;
    quint64 m_changes = 0;
    double m_lastOrder = 0;
    std::unordered_map<quint64, Slot> m_slots;
    QHash<int, QList<quint64>> m_byNumber;
    std::vector<Item> m_heap; // a min-heap, one item for each row with a minute
};
