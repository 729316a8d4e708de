/*
 * Builds a new QFont from family names tried in list order, with a size in pixels rather than
 * points.
 */
#include "ProgramFont.h"

#include <QStringList>

QFont programFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(12);
    return font;
}
