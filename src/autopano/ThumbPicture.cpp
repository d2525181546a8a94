/*
 * Builds the three square pictures of a thumbnail entry. ReadThumbPictures loads a file at reduced
 * size, DrawnPicture shrinks it to the rectangle that ThumbRect computes from the full stored
 * size, and ThumbPictures paints it on white with a silver frame. It then copies that picture
 * twice and stamps the check and warning overlays onto the copies. All drawing goes through
 * QPainter on QImage.
 */
#include "ThumbPicture.h"

#include "RasterImage.h"

#include <QPainter>
#include <QPainterPath>

#include <cstring>

// The ratio height/width picks the branch. For nSize 100, a 400 x 300 image gives r 0.75 and a
// 75-pixel-high strip at y 12; a 300 x 400 image gives r 1.33 and a 75-pixel-wide strip at x 12; a
// square image takes the second branch and fills the square.
QRect ThumbRect(int nSize, uint32_t nWidth, uint32_t nHeight) {
    const float S = float(nSize);
    const float r = float(nHeight) / float(nWidth);
    if (r > 1) {
        const int nDrawn = int(S / r);
        return QRect((nSize - nDrawn) / 2, 0, nDrawn, nSize);
    }
    const int nDrawn = int(S * r);
    return QRect(0, (nSize - nDrawn) / 2, nSize, nDrawn);
}

QImage CheckOverlay() {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 90, 0), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF points[] = {{4, 13}, {10, 19}, {20, 5}};
    painter.drawPolyline(points, 3);
    painter.setPen(QPen(QColor(40, 200, 40), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(points, 3);
    return image;
}

QImage WarningOverlay() {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(12, 1.5);
    triangle.lineTo(22.5, 21.5);
    triangle.lineTo(1.5, 21.5);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(120, 90, 0), 1.5));
    painter.setBrush(QColor(255, 210, 0));
    painter.drawPath(triangle);
    // The exclamation mark: a bar and a dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRect(QRectF(11, 8, 2, 7.5));
    painter.drawEllipse(QPointF(12, 18.2), 1.3, 1.3);
    return image;
}

std::array<QImage, 3> ThumbPictures(int nSize, const QImage& picture, uint32_t fullWidth,
                                    uint32_t fullHeight) {
    QImage plain(nSize, nSize, QImage::Format_RGB32);
    plain.fill(QColor(255, 255, 255));
    {
        QPainter painter(&plain);
        if (!picture.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(ThumbRect(nSize, fullWidth, fullHeight), picture);
        }
        painter.setPen(QColor(0xC0, 0xC0, 0xC0));
        painter.setBrush(Qt::NoBrush);
        // With a one-pixel pen a rectangle covers one pixel more than its width, so nSize - 1
        // keeps the frame inside the image.
        painter.drawRect(0, 0, nSize - 1, nSize - 1);
    }
    QImage checked = plain.copy();
    QImage warned = plain.copy();
    // Each temporary painter ends with its statement; the offsets keep the 24-pixel overlays
    // inside the bottom-right corner.
    QPainter(&checked).drawImage(nSize - 26, nSize - 26, CheckOverlay());
    QPainter(&warned).drawImage(nSize - 25, nSize - 24, WarningOverlay());
    return {plain, checked, warned};
}

namespace {

// The picture of a loaded image shrunk to the drawn rectangle, as a QImage.
QImage DrawnPicture(CRasterImage& image, const QRect& rcDrawn) {
    const uint32_t nWidth = uint32_t(std::max(1, rcDrawn.width()));
    const uint32_t nHeight = uint32_t(std::max(1, rcDrawn.height()));
    // Indexed images are raised to 24 bits first, because rows are then copied at three bytes per
    // pixel.
    if (image.IsIndexed() && !image.IncreaseBpp(24)) return QImage();
    if ((image.Width() != nWidth || image.Height() != nHeight) && !image.ShrinkFast(nWidth, nHeight))
        return QImage();
    QImage picture(int(image.Width()), int(image.Height()), QImage::Format_BGR888);
    const uint32_t nRowBytes = image.Width() * 3;
    for (uint32_t y = 0; y < image.Height(); ++y)
        std::memcpy(picture.scanLine(int(y)), image.RowBits(image.Height() - 1 - y), nRowBytes);
    return picture;
}

} // namespace

bool ReadThumbPictures(const std::string& strPath, int nSize, std::array<QImage, 3>& pictures) {
    CRasterImage image;
    uint32_t fullWidth = 0, fullHeight = 0;
    const uint32_t nMin = uint32_t(std::max(1, nSize));
    if (!image.LoadFileReduced(strPath, nMin, nMin, fullWidth, fullHeight) || !image.IsValid()) return false;
    // The rectangle comes from the full stored size reported by LoadFileReduced, not from the
    // reduced image.
    const QRect rcDrawn = ThumbRect(nSize, fullWidth, fullHeight);
    // A failed DrawnPicture gives a null picture: the entry gets empty frames and true is still
    // returned.
    pictures = ThumbPictures(nSize, DrawnPicture(image, rcDrawn), fullWidth, fullHeight);
    return true;
}
