#pragma once

#include <QIcon>

// The program's pictures, drawn in code so that the program file needs no
// files beside it.
namespace Artwork {

// A clock over an envelope, at 16, 24, 32, 48, 64 and 128 pixels.
QIcon programIcon();

// A bell: the picture of a reminder's window and tray message.
QIcon reminderIcon();

enum class ToolbarPicture
{
    NewTask,
    DeleteTask,
    Settings,
    Help,
    About,
};
// A toolbar picture; the icon's disabled look is derived from it.
QIcon toolbarIcon(ToolbarPicture picture);

} // namespace Artwork
