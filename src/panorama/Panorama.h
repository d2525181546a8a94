// The automatic panorama of many overlapping photographs: features at the work resolution,
// pairwise matching, the largest connected set of photos, camera rotations by bundle adjustment,
// wave correction, the chosen projection, exposure compensation, seams and multi-band blending at
// the compose resolution. Progress is reported and cancel answered after every photo read and
// composed, every few pairs matched, every pair of seams cut, and after each stage in between. No
// Qt; one call runs on the caller's thread (photos read and their features found in parallel).
#pragma once

#include "JobProgress.h"
#include "RasterImage.h"

#include <string>
#include <vector>

class COptions;

// The parameters as the settings hold them as text.
struct CPanoramaParams {
    double m_dWorkMegapix = 5.0;       // feature finding; <= 0: full size
    std::string m_strFeatures = "orb"; // "orb"; "surf" is served by SIFT
    double m_dMatchConf = 0.35;
    std::string m_strWarp = "spherical"; // "spherical", "cylindrical", "plane"
    double m_dComposeMegapix = 10.0;     // the result; <= 0: full size
};

// The parameters of the settings; an unparsable value takes its default and adds a message.
CPanoramaParams PanoramaParamsFrom(const std::string& strWorkMegapix, const std::string& strFeatures,
                                   const std::string& strMatchConf, const std::string& strWarp,
                                   const std::string& strComposeMegapix, std::vector<std::string>& messages);
CPanoramaParams PanoramaParamsFrom(const COptions& options, std::vector<std::string>& messages);

enum PanoramaResultCode : int {
    PANORAMA_OK = 0,
    PANORAMA_CANCELLED = 1,
    PANORAMA_TOO_FEW = 2, // fewer than two photos belong together
    PANORAMA_CANT_READ = 3,
    PANORAMA_FAILED = 4, // the camera estimation or the blending failed
};

struct CPanoramaResult {
    int m_nCode = PANORAMA_FAILED;
    std::vector<size_t> m_used;     // indices of the photos in the panorama, ascending
    CRasterImage m_image;           // 24 bpp; alpha 0 and mask bit 0 where no photo covers
    std::string m_strError;         // the unreadable file, or what failed
    std::vector<std::string> m_log; // one line per stage
};

// Stitches the photos at `paths`. progress gets 0..100 and returns 0 to cancel.
void MakePanorama(const std::vector<std::string>& paths, const CPanoramaParams& params,
                  const JobProgressFn& progress, CPanoramaResult& result);
