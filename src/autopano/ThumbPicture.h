// The pictures of the thumbnail list: where an image goes inside a square thumbnail, the two
// overlays (a green check mark, a yellow warning triangle, 24 x 24) and the three pictures of one
// entry. Pure functions over QImage; safe on any thread (no QPixmap, no fonts).
#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <string>

class CRasterImage;

// The rectangle (thumbnail pixels) an image of nWidth x nHeight is drawn into inside an nSize
// square: the longer side fills the square, the other keeps the ratio, centred.
QRect ThumbRect(int nSize, uint32_t nWidth, uint32_t nHeight);

QImage CheckOverlay();
QImage WarningOverlay();

// Plain, with the check overlay, with the warning overlay: nSize square, white, the picture
// stretched into ThumbRect of the stored size fullWidth x fullHeight, a silver frame. A null
// picture gives the empty frames of a thumbnail still being read.
std::array<QImage, 3> ThumbPictures(int nSize, const QImage& picture, uint32_t fullWidth,
                                    uint32_t fullHeight);

// Reads the file at the reduced size a thumbnail needs (a JPEG through DCT scaling) and builds its
// three pictures. False when the file is not a readable image.
bool ReadThumbPictures(const std::string& strPath, int nSize, std::array<QImage, 3>& pictures);
