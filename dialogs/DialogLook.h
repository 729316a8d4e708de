#pragma once

#include <Qt>

// The window flags of the program's dialogs: a title bar with only the close box.
inline Qt::WindowFlags dialogFlags()
{
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
}
