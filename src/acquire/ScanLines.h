// Scan lines as a scanner delivers them (samples of 1, 8 or 16 bits, 16-bit ones in host byte
// order, rows packed `nLineBytes` apart) into the rows of a raster image. Plain row kernels: no
// allocation, no state; the source lines and the image rows never overlap.
#pragma once

#include "RowView.h"

#include <cstddef>
#include <cstdint>

// Interleaved red, green, blue samples into a 24-bit image (blue, green, red per pixel), one line
// for each row of `rows`.
void RgbLinesToBgr(const uint8_t* pData, size_t nLineBytes, int nDepth, CRowView rows);

// Single samples into one channel of the rows: nChannel 0 blue, 1 green, 2 red of a 24-bit image
// (nPixelBytes 3), or the 8-bit grey image (nChannel 0, nPixelBytes 1). With bLineArt a set bit
// of a 1-bit line is black (a grey frame's line art); otherwise it is full intensity.
void SampleLinesToChannel(const uint8_t* pData, size_t nLineBytes, int nDepth, bool bLineArt, int nChannel,
                          int nPixelBytes, CRowView rows);
