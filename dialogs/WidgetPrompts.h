#pragma once

#include "platform/Prompts.h"

// The standard boxes as real message boxes with the program's captions and
// button texts.
class WidgetPrompts : public Prompts
{
public:
    void error(const QString& text) override;
    bool confirm(const QString& text) override;
    void warning(const QString& caption, const QString& text) override;
    void information(const QString& caption, const QString& text) override;
};
