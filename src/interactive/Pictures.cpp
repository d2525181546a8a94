/*
 * Draws the pictures of the point dialogs and the settings pages with QPainter into new QPixmaps;
 * only the two toolbar pictures come from OwnCommandPicture. DrawScene is the shared building
 * block: a clipped landscape whose content moves left by dx, so two frames can show overlapping
 * parts of one scene. ResultPreview paints one scene into a 96×72 canvas and then hands the
 * painter and frame to a decorator. The Fill corners and Blending previews therefore differ only
 * in what they paint over that scene. The smoothing preview instead builds a magnified grid of
 * pixels.
 */
#include "Pictures.h"

#include "CommandPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <functional>

namespace {

// Opaque white unless a colour is passed; PanoramaPicture passes Qt::transparent so only its two
// frames show.
QPixmap Blank(int nWidth, int nHeight, QColor colour = Qt::white) {
    QPixmap pixmap(nWidth, nHeight);
    pixmap.fill(colour);
    return pixmap;
}

// A numbered marker: a square with the digit beside it.
void DrawMarker(QPainter& painter, QPoint pt, int nPoint, QColor colour) {
    // The 8×8 square is centred on pt and the number sits 6 px right of it and 5 px up, so the
    // digit does not cover the marked spot; pen, brush and font stay set on the painter
    // afterwards.
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(pt.x() - 4, pt.y() - 4, 8, 8);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(pt + QPoint(6, -5), QString::number(nPoint));
}

// A small landscape: sky, hills, a house; shifted by dx so two copies overlap in content.
void DrawScene(QPainter& painter, const QRect& rc, int dx) {
    // save and restore bracket the clip, pen and brush changes, so the next scene drawn with the
    // same painter gets its own clip.
    painter.save();
    painter.setClipRect(rc);
    QLinearGradient sky(rc.topLeft(), rc.bottomLeft());
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(1, QColor(210, 230, 250));
    painter.fillRect(rc, sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 150, 70));
    QPainterPath hills;
    // Every x subtracts dx, so dx = 24 moves hills and house 24 px left inside the frame; the path
    // starts and ends outside rc and the clip trims it.
    hills.moveTo(rc.left() - dx - 40, rc.bottom());
    // Ridge points every 30 px alternate around 55 % of the height: x/30 odd gives 8 px up, even 8
    // px down (x = −40 gives −1, so up).
    for (int x = -40; x <= rc.width() + 120; x += 30)
        hills.lineTo(rc.left() - dx + x, rc.top() + rc.height() * 0.55 + ((x / 30) % 2 ? -8 : 8));
    hills.lineTo(rc.right() + 120, rc.bottom());
    painter.drawPath(hills);
    // A 24×20 house with its top 10 px above mid-height; the roof overhangs 4 px left and 5 px
    // right and peaks 12 px above the house top.
    const QRect house(rc.left() - dx + 60, rc.top() + rc.height() / 2 - 10, 24, 20);
    painter.setBrush(QColor(200, 80, 60));
    painter.drawRect(house);
    painter.setBrush(QColor(110, 60, 40));
    painter.drawPolygon(
        QPolygon({house.topLeft() + QPoint(-4, 0), QPoint(house.center().x(), house.top() - 12),
                  house.topRight() + QPoint(5, 0)}));
    painter.restore();
}

// The result preview of the General page: two tilted images joined along a seam.
QPixmap ResultPreview(const std::function<void(QPainter&, const QRect&)>& decorate) {
    // The scene frame is inset 4 px on each side of the 96×72 canvas, which is the size of the
    // settings pages' picture labels.
    QPixmap pixmap = Blank(96, 72);
    QPainter painter(&pixmap);
    const QRect rc(4, 4, 88, 64);
    DrawScene(painter, rc, 0);
    // The decorator runs after the scene, so whatever it paints lies on top of it.
    decorate(painter, rc);
    return pixmap;
}

} // namespace

QPixmap AutoSearchButtonPicture() {
    // Requested at 26×24, the toolbar button size, so the dialog shows the toolbar's own picture.
    return OwnCommandPicture(QStringLiteral("auto-point")).pixmap(QSize(26, 24));
}

QPixmap PointButtonPicture(int nPoint) {
    // Any value other than 1 selects the point-2 picture.
    return OwnCommandPicture(nPoint == 1 ? QStringLiteral("point-1") : QStringLiteral("point-2"))
        .pixmap(QSize(26, 24));
}

QPixmap PanoramaPicture() {
    QPixmap pixmap = Blank(64, 48, Qt::transparent);
    QPainter painter(&pixmap);
    // The frames start 24 px apart and the second scene is shifted by dx = 24, so in their overlap
    // (x 26 to 37) both show the same content at the same x, offset only 6 px vertically.
    DrawScene(painter, QRect(2, 6, 36, 30), 0);
    DrawScene(painter, QRect(26, 12, 36, 30), 24);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(2, 6, 36, 30);
    painter.drawRect(26, 12, 36, 30);
    return pixmap;
}

QPixmap ReferencePointsIllustration() {
    QPixmap pixmap = Blank(360, 130);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect rc1(10, 10, 160, 110);
    const QRect rc2(190, 10, 160, 110);
    DrawScene(painter, rc1, 0);
    DrawScene(painter, rc2, 40);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rc1);
    painter.drawRect(rc2);
    // The same two features: the roof top and the chimney corner of the house.
    const QPoint roof1(rc1.left() + 72, rc1.top() + 33), door1(rc1.left() + 84, rc1.top() + 65);
    // Maps a spot in frame 1 to the same scene feature in frame 2: the frames are 180 px apart and
    // the second scene is shifted 40 px left, so shift = (190 − 10 − 40, 0) = (140, 0).
    const QPoint shift(rc2.left() - rc1.left() - 40, 0);
    DrawMarker(painter, roof1, 1, Qt::red);
    DrawMarker(painter, door1, 2, Qt::red);
    DrawMarker(painter, roof1 + shift, 1, Qt::red);
    DrawMarker(painter, door1 + shift, 2, Qt::red);
    return pixmap;
}

QPixmap SmoothingPicture(int nSmooth) {
    // A steep edge magnified: staircase without smoothing, softer steps the higher the factor.
    QPixmap pixmap = Blank(96, 72);
    QPainter painter(&pixmap);
    // Twelve by nine cells of 8 px, each filled 7×7 so a 1 px white grid separates the magnified
    // pixels.
    const int nCell = 8;
    for (int y = 0; y < 72 / nCell; ++y)
        for (int x = 0; x < 96 / nCell; ++x) {
            const double dEdge = (x + 0.5) * 0.6 - (y + 0.5); // signed distance to a slanted edge
            double dCover = dEdge > 0 ? 1.0 : 0.0;
            // With a factor, coverage ramps linearly across the edge: dEdge = 0.5 gives 0.5 +
            // 0.5·2/4 = 0.75 at 2X and 1.0 at 4X; without one each cell is fully in or out.
            if (nSmooth > 0) dCover = std::clamp(0.5 + dEdge * nSmooth / 4.0, 0.0, 1.0);
            // Coverage 0 leaves the cell white and coverage 1 gives (55, 55, 255), with
            // proportional mixes in between.
            const int nGrey = int(255 - dCover * 200);
            painter.fillRect(x * nCell, y * nCell, nCell - 1, nCell - 1, QColor(nGrey, nGrey, 255));
        }
    return pixmap;
}

QPixmap FillCornersPicture(bool bOn) {
    return ResultPreview([bOn](QPainter& painter, const QRect& rc) {
        // The uncovered corners of a tilted join: filled from the scene, or background.
        if (bOn) return;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // Two white right triangles, 30 px wide and 22 px tall, cut from the top-left and
        // bottom-right corners of the frame.
        painter.drawPolygon(
            QPolygon({rc.topLeft(), rc.topLeft() + QPoint(30, 0), rc.topLeft() + QPoint(0, 22)}));
        painter.drawPolygon(
            QPolygon({rc.bottomRight(), rc.bottomRight() - QPoint(30, 0), rc.bottomRight() - QPoint(0, 22)}));
    });
}

QPixmap BlendingPicture(bool bOn) {
    return ResultPreview([bOn](QPainter& painter, const QRect& rc) {
        // Image 2 brighter than image 1: a hard step at the seam, or a gradual one.
        const QRect right(rc.center().x(), rc.top(), rc.right() - rc.center().x() + 1, rc.height());
        if (bOn) {
            // The ramp starts 20 px left of the seam and reaches 110 alpha white at the right
            // edge, so the brightening grows across the seam rather than jumping at it.
            QLinearGradient ramp(rc.center().x() - 20, 0, rc.right(), 0);
            ramp.setColorAt(0, QColor(255, 255, 255, 0));
            ramp.setColorAt(1, QColor(255, 255, 255, 110));
            painter.fillRect(QRect(rc.center().x() - 20, rc.top(), rc.width() / 2 + 20, rc.height()), ramp);
        } else {
            // Without blending the whole right half gets the same translucent white, a step at x
            // 47.
            painter.fillRect(right, QColor(255, 255, 255, 110));
        }
    });
}
