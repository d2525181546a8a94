// The steps of stitching one pair of image files, shared by the command-line driver and the batch:
// loading an input, the stitch with its result-size check, and the result format of a file name.
// Coordinates are top-down pixels. Functions work on the images they are given and keep nothing.
#pragma once

#include "JobProgress.h"
#include "Options.h"

#include <cstdint>
#include <string>

class CRasterImage;

// The four reference points of one pair: p11, p12 on image 1 and p21, p22 on image 2.
struct CPairPoints {
    int32_t m_nX11, m_nY11, m_nX12, m_nY12, m_nX21, m_nY21, m_nX22, m_nY22;
};

// Outcomes of StitchImagePair.
enum PairStitchResult : int {
    PAIR_STITCHED = 0,
    PAIR_NO_TRANSFORM = 1, // coincident points
    PAIR_NO_RESULT = 2,    // the result could not be created
    PAIR_NOT_SAVABLE = 3,  // the result is too large for the format it is to be saved in
    PAIR_CANCELLED = 4,
};

// Raster format id for the text after the last "." of `path`, lower-cased; 0 when unknown.
uint32_t ResultFormatOf(const std::string& path);

// Loads `path` with format detection into `image`, refusing images over `nPixelLimit` pixels, and
// gives it a full coverage mask. On failure the image is empty and its LastError tells why.
bool LoadStitchInput(CRasterImage& image, const std::string& path, uint64_t nPixelLimit);

// Stitches image1 and image2 into `result` by the stitch job with `options`. A result that fits the
// memory but not the format `nSaveFormat` is refused before the work (PAIR_NOT_SAVABLE, `reason`
// says why). `progress` may be empty; when given, returning 0 from it cancels. On any failure the
// result is empty.
int StitchImagePair(const CRasterImage& image1, const CRasterImage& image2, CRasterImage& result,
                    int nOrientation, const CPairPoints& points, const COptions& options,
                    uint32_t nSaveFormat, std::string& reason, const JobProgressFn& progress = {});
