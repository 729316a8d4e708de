#pragma once

#include <QString>

// The standard message boxes, as logic code asks for them. The widget
// implementation shows real boxes with the program's captions and button
// texts; tests answer them with a fake.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // Error box: caption "错误", button "确定".
    virtual void error(const QString& text) = 0;
    // Confirmation box: caption "确认", buttons "是[&Y]" and "否[&N]"; true for Yes.
    virtual bool confirm(const QString& text) = 0;
    // Warning box with the given caption and an OK button, owned by no window.
    // Modal: returns when the user closes it; timers keep running meanwhile.
    virtual void warning(const QString& caption, const QString& text) = 0;
    // Information box with the given caption and an OK button, over the
    // active window: a success the user asked to hear about.
    virtual void information(const QString& caption, const QString& text) = 0;
};
