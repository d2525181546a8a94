/*
 * Maps a file extension to a result format, loads a stitch input under a pixel limit with its
 * mask, and stitches two images from their reference points. StitchImagePair plans the canvas
 * first and checks that the result format can hold it. It then runs the stitch and turns the
 * outcome, including memory failures, into PAIR_ codes.
 */
#include "PairStitch.h"

#include "MemoryLimit.h"
#include "Orvaneer.h"
#include "RasterImage.h"

#include <new>

uint32_t ResultFormatOf(const std::string& path) {
    static const struct {
        const char* m_pszExtension;
        uint32_t m_nFormat;
    } table[] = {
        {"bmp", FORMAT_BMP}, {"jpg", FORMAT_JPG}, {"jpeg", FORMAT_JPG},  {"gif", FORMAT_GIF},
        {"png", FORMAT_PNG}, {"ico", FORMAT_ICO}, {"tif", FORMAT_TIF},   {"tiff", FORMAT_TIF},
        {"tga", FORMAT_TGA}, {"pcx", FORMAT_PCX}, {"wbmp", FORMAT_WBMP}, {"wmf", FORMAT_WMF},
        {"emf", FORMAT_WMF}, {"j2k", FORMAT_JP2}, {"jp2", FORMAT_JP2},   {"jpc", FORMAT_J2K},
        {"j2c", FORMAT_J2K}, {"pgx", FORMAT_PGX}, {"pnm", FORMAT_PNM},   {"pgm", FORMAT_PNM},
        {"ppm", FORMAT_PNM}, {"ras", FORMAT_RAS},
    };
    // The extension is everything after the last dot, lowered in ASCII: "photo.JPEG" gives
    // FORMAT_JPG, and a name without a dot gives FORMAT_NONE.
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return FORMAT_NONE;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const auto& entry : table)
        if (extension == entry.m_pszExtension) return entry.m_nFormat;
    return FORMAT_NONE;
}

bool LoadStitchInput(CRasterImage& image, const std::string& path, uint64_t nPixelLimit) {
    // The limit is set before loading so that it applies to this file.
    image.SetPixelLimit(nPixelLimit);
    try {
        // The load and the mask must both succeed, and running out of memory in either counts as a
        // failed load.
        if (image.LoadFile(path) && image.CreateMask()) return true;
    } catch (const std::bad_alloc&) {
        // Reported like any other failed load.
    }
    // Frees anything partly loaded so that a failed input holds no memory.
    image.Destroy(); // keeps LastError
    return false;
}

int StitchImagePair(const CRasterImage& image1, const CRasterImage& image2, CRasterImage& result,
                    int nOrientation, const CPairPoints& points, const COptions& options,
                    uint32_t nSaveFormat, std::string& reason, const JobProgressFn& progress) {
    // Points 1 and 2 of each image become doubles for the stitch.
    const C2DPoint points1[2] = {{double(points.m_nX11), double(points.m_nY11)},
                                 {double(points.m_nX12), double(points.m_nY12)}};
    const C2DPoint points2[2] = {{double(points.m_nX21), double(points.m_nY21)},
                                 {double(points.m_nX22), double(points.m_nY22)}};
    int nResult = STITCH_NO_RESULT;
    try {
        COrvaneer job;
        // The last argument is 1 only when a progress callback is given.
        job.SetUp(&image1, &image2, &result, nOrientation, points1, points2, options, progress,
                  progress ? 1 : 0);
        uint64_t nWidth = 0, nHeight = 0;
        uint32_t nBpp = 0;
        // PlanCanvas gives the canvas size without allocating it; if planning fails, the stitch
        // runs anyway.
        if (job.PlanCanvas(nWidth, nHeight, nBpp)) {
            // A canvas beyond the memory is left to fail as the stitch's own failure below.
            const double dCanvasBytes = double(nWidth) * double(nHeight) * (nBpp > 8 ? 3.0 : 1.0);
            if (dCanvasBytes < 1e18 && CanAllocateBytes(uint64_t(dCanvasBytes)) &&
                !CheckSaveSize(nSaveFormat, 0, nWidth, nHeight, nBpp, reason))
                return PAIR_NOT_SAVABLE;
        }
        nResult = job.Stitch();
    } catch (const std::bad_alloc&) {
        nResult = STITCH_NO_RESULT;
    }
    if (nResult == STITCH_DONE) return PAIR_STITCHED;
    // The result is freed on every outcome except success.
    result.Destroy();
    if (nResult == STITCH_CANCELLED) return PAIR_CANCELLED;
    return nResult == STITCH_NO_TRANSFORM ? PAIR_NO_TRANSFORM : PAIR_NO_RESULT;
}
