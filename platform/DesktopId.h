#pragma once

#include <QLatin1String>

// The program's name on the desktop: the installed menu entry is
// "<DesktopId>.desktop", the installed icon "<DesktopId>" in the hicolor theme,
// and the windows name the entry so that the desktop shows them under it.
inline constexpr QLatin1String DesktopId("example.vorlantis.Vorlantis");
