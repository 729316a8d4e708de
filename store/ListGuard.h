#pragma once

#include <functional>

// Changes that the user asks for to the pending list wait while a due pass
// runs: the pass reads and settles rows by index, so the list must not change
// beneath it. A pass is short (it never waits for a mail); it lasts longer
// only while a box it opened is shown.
class ListGuard
{
public:
    virtual ~ListGuard() = default;
    // A pass is under way.
    virtual bool busy() const = 0;
    // Runs `change` at once when no pass is under way, otherwise right after
    // the pass has ended (changes run in the order they were asked for).
    virtual void whenIdle(std::function<void()> change) = 0;
};

// For code that runs without a scheduler: every change runs at once.
class NoListGuard : public ListGuard
{
public:
    bool busy() const override { return false; }
    void whenIdle(std::function<void()> change) override { change(); }
};
