#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>

// What may follow the minute in a task line's TimeText, each item after a
// ";", in this order (GBK words):
//   隔N天 / 隔N周     every N days or weeks from the line's date
//   至yyyy-mm-dd      the last day the task may run
//   余N次             the runs left
//   暂停              paused
//   跳过yyyy-mm-dd    that day's run is skipped
// "08:00;至2027-06-30;暂停" is a paused task that ends on 30 June 2027.
struct RuleTail
{
    int every = 0; // 0: none
    bool weeks = false;
    QDate until;       // invalid: none
    int remaining = 0; // 0: no count
    bool paused = false;
    QDate skip; // invalid: none

    bool isEmpty() const { return every == 0 && !until.isValid() && remaining == 0 && !paused && !skip.isValid(); }
    bool operator==(const RuleTail&) const = default;
};

// Reads the text after the five bytes of the minute ("" gives an empty tail).
// False for anything else than the items above, each at most once.
bool readRuleTail(QByteArrayView tail, RuleTail* out);
// The text for `tail`, the items in the order above; empty for an empty tail.
QByteArray formatRuleTail(const RuleTail& tail);

// A date written yyyy-mm-dd exactly; invalid otherwise.
QDate ruleDateOf(QByteArrayView text);
// A decimal number from 1 to `high` without sign or leading zero; 0 otherwise.
int ruleCountOf(QByteArrayView text, int high);
