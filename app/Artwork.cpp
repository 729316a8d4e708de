#include "Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <initializer_list>

namespace Artwork {

namespace {

// An icon with a picture of each of `sizes` pixels, which `draw` paints
// smoothed on a transparent square `grid` units wide.
QIcon drawnIcon(std::initializer_list<int> sizes, qreal grid, const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (const int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        {
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(size / grid, size / grid);
            draw(p);
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

// On a 64-unit square.
void drawProgramIcon(QPainter& p)
{
    // The envelope, lower left.
    const QRectF envelope(4, 26, 44, 32);
    p.setPen(QPen(QColor(40, 70, 120), 2.5));
    p.setBrush(QColor(250, 246, 230));
    p.drawRoundedRect(envelope, 3, 3);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft() + QPointF(1, 1));
    flap.lineTo(envelope.center().x(), envelope.top() + 18);
    flap.lineTo(envelope.topRight() + QPointF(-1, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    // The clock, upper right, over the envelope.
    const QPointF centre(42, 22);
    p.setPen(QPen(QColor(150, 20, 20), 3));
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(centre, 19, 19);
    p.setPen(QPen(QColor(30, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, centre + QPointF(0, -12));
    p.drawLine(centre, centre + QPointF(9, 4));
    p.setBrush(QColor(150, 20, 20));
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 2.5, 2.5);
}

// On a 24-unit square.
void drawToolbarPicture(QPainter& p, ToolbarPicture picture)
{
    switch (picture) {
    case ToolbarPicture::NewTask:
        p.setPen(QPen(QColor(40, 70, 120), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 3, 13, 17));
        p.setPen(QPen(QColor(20, 140, 40), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17, 12), QPointF(17, 22));
        p.drawLine(QPointF(12, 17), QPointF(22, 17));
        break;
    case ToolbarPicture::DeleteTask:
        p.setPen(QPen(QColor(190, 30, 30), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case ToolbarPicture::Settings: {
        p.setPen(QPen(QColor(70, 70, 70), 3, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, 6), QPointF(0, 10));
            p.restore();
        }
        p.setBrush(QColor(180, 180, 180));
        p.drawEllipse(QPointF(12, 12), 6, 6);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 2, 2);
        break;
    }
    case ToolbarPicture::Help: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 90, 170));
        p.drawEllipse(QPointF(12, 12), 10, 10);
        QFont font;
        font.setPixelSize(15);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case ToolbarPicture::About:
        // An "i" on a round green face, beside the help's blue "?".
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 140, 90));
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 7), 1.8, 1.8);
        p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
        break;
    }
}

// A bell on a round amber face, on a 32-unit square: a reminder, told apart
// from warnings at a glance.
void drawReminderPicture(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 170, 30));
    p.drawEllipse(QPointF(16, 16), 15, 15);
    QPainterPath bell;
    bell.moveTo(9, 21);
    bell.cubicTo(11, 19, 10, 9, 16, 8.5);
    bell.cubicTo(22, 9, 21, 19, 23, 21);
    bell.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(bell);
    p.drawRoundedRect(QRectF(8, 20.5, 16, 2.5), 1.2, 1.2);
    p.drawEllipse(QPointF(16, 25), 2.2, 2.2);
    p.drawEllipse(QPointF(16, 7.5), 1.5, 1.5);
}

} // namespace

QIcon programIcon()
{
    static const QIcon icon = drawnIcon({16, 24, 32, 48, 64, 128}, 64, drawProgramIcon);
    return icon;
}

QIcon reminderIcon()
{
    static const QIcon icon = drawnIcon({16, 24, 32, 48, 64}, 32, drawReminderPicture);
    return icon;
}

QIcon toolbarIcon(ToolbarPicture picture)
{
    return drawnIcon({16, 24, 32}, 24, [picture](QPainter& p) { drawToolbarPicture(p, picture); });
}

} // namespace Artwork
