/*
 * Stitches a list of photo files into one panorama with OpenCV's stitching pieces, and turns the
 * AutoStitch text options into checked parameters, reporting a message for each value it replaces.
 * MakePanorama works in stages. Photos are read reduced in parallel for features and a small seam
 * image. All pairs are matched in batches and only the largest connected group is kept. Cameras
 * are estimated, refined and straightened, and seams and exposure gains are found on the small
 * images. Finally each kept photo is read again at compose size, warped on a helper thread and
 * blended. Progress runs from 0 to 100, and a Report returning false between stages cancels the
 * job.
 */
#include "Panorama.h"

#include "Options.h"
#include "SeamPairs.h"
#include "WarpMaps.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/camera.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#include <opencv2/stitching/warpers.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>

namespace {

using namespace cv::detail;

// Seams are found on small images: their placement needs no detail.
constexpr double kSeamMegapix = 0.1;
// Pairs below this confidence do not join the photos into one set.
constexpr float kConfThresh = 1.0f;

// from_chars accepts neither leading spaces nor a leading "+", so only spaces are skipped. Any
// trailing character fails, so "5.0 " and "5x" are rejected, and an empty string fails too. "inf"
// and "nan" parse but are refused by the finiteness check.
bool ParseReal(const std::string& strText, double& dValue) {
    const char* pBegin = strText.data();
    const char* pEnd = pBegin + strText.size();
    while (pBegin < pEnd && *pBegin == ' ')
        ++pBegin;
    const auto [ptr, ec] = std::from_chars(pBegin, pEnd, dValue);
    return ec == std::errc() && ptr == pEnd && std::isfinite(dValue);
}

// On failure dValue keeps the value it came in with, and the message prints that kept value
// through to_string, with six decimals.
void ParseInto(const char* pszName, const std::string& strText, double& dValue,
               std::vector<std::string>& messages) {
    double dParsed = 0;
    if (ParseReal(strText, dParsed)) {
        dValue = dParsed;
        return;
    }
    messages.push_back(std::string(pszName) + " \"" + strText + "\" is not a number; " +
                       std::to_string(dValue) + " is used");
}

// The scale that brings an image of `area` pixels down to dMegapix (never up); 1 for <= 0.
double ScaleFor(double dMegapix, double area) {
    // Example: 5 megapixels over a 20,000,000-pixel photo gives sqrt(0.25) = 0.5, while over
    // 2,000,000 pixels the ratio exceeds 1 and is capped to 1.
    if (dMegapix <= 0 || area <= 0) return 1.0;
    return std::min(1.0, std::sqrt(dMegapix * 1e6 / area));
}

// The image's rows as they are stored, bottom row first, without a copy (24 bpp; an indexed image
// is expanded first). Valid while the image is.
cv::Mat BottomUp(CRasterImage& image) {
    // The matrix below assumes three bytes per pixel, so an indexed image is widened in place
    // first; the caller's image is changed.
    if (image.IsIndexed()) image.IncreaseBpp(24);
    // The header shares the image's buffer with its row stride, so the first stored row, the
    // bottom one, becomes matrix row 0.
    return cv::Mat(int(image.Height()), int(image.Width()), CV_8UC3, image.RowBits(0), image.RowBytes());
}

// The image as a top-down 8-bit BGR matrix of `size`, never larger than the image.
cv::Mat TopDownResized(CRasterImage& image, cv::Size size) {
    const cv::Mat bottomUp = BottomUp(image);
    cv::Mat scaled;
    if (size != bottomUp.size())
        cv::resize(bottomUp, scaled, size, 0, 0, cv::INTER_AREA);
    else
        scaled = bottomUp;
    cv::Mat topDown;
    // The flip writes into a new matrix, so the result owns its pixels even when no resize was
    // done and `scaled` shares the image's rows.
    cv::flip(scaled, topDown, 0);
    return topDown;
}

// Any name other than "plane" or "cylindrical" gives spherical, the same fallback as SurfaceOf.
// Compose uses both functions, one for the result rectangles and one for the warp maps, so they
// must agree.
cv::Ptr<cv::WarperCreator> WarperOf(const std::string& strWarp) {
    if (strWarp == "plane") return cv::makePtr<cv::PlaneWarper>();
    if (strWarp == "cylindrical") return cv::makePtr<cv::CylindricalWarper>();
    return cv::makePtr<cv::SphericalWarper>();
}

PanoramaSurface SurfaceOf(const std::string& strWarp) {
    if (strWarp == "plane") return SURFACE_PLANE;
    if (strWarp == "cylindrical") return SURFACE_CYLINDRICAL;
    return SURFACE_SPHERICAL;
}

// Below this scale a photo is resized with area averaging before it is warped: sampling it
// bilinearly would alias.
constexpr double kDirectWarpScale = 0.75;

// Reports percent; false when the job is to stop.
bool Report(const JobProgressFn& progress, int nPercent) {
    // An empty callback never stops the job; otherwise any nonzero return means continue.
    return !progress || progress(nPercent) != 0;
}

// Matches every pair of photos as one matcher call over all pairs would, but a few pairs at a time,
// so that Cancel is answered between them: all pairs of many photos take far longer than a second.
bool MatchAllPairs(const std::vector<ImageFeatures>& features, float fMatchConf,
                   const JobProgressFn& progress, std::vector<MatchesInfo>& pairwise) {
    // Pairs are listed only with i < j, and pairwise is an n-by-n table indexed i * n + j, the
    // layout the matcher and leaveBiggestComponent use.
    const int n = int(features.size());
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            pairs.emplace_back(i, j);
    pairwise.assign(size_t(n) * size_t(n), MatchesInfo());
    BestOf2NearestMatcher matcher(false, fMatchConf);
    // Enough pairs per call for the matcher's own threads, few enough to stop soon.
    const size_t nBatch = size_t(std::max(2, 2 * cv::getNumThreads()));
    std::vector<MatchesInfo> batchResult;
    for (size_t nFirst = 0; nFirst < pairs.size(); nFirst += nBatch) {
        const size_t nEnd = std::min(pairs.size(), nFirst + nBatch);
        // A fresh mask per batch marks only this batch's pairs. Both the forward and backward
        // entries are copied below from the matcher's full-size result, and every other slot stays
        // as assigned above.
        cv::Mat mask = cv::Mat::zeros(n, n, CV_8U);
        for (size_t k = nFirst; k < nEnd; ++k)
            mask.at<uchar>(pairs[k].first, pairs[k].second) = 1;
        matcher(features, batchResult, mask.getUMat(cv::ACCESS_READ));
        for (size_t k = nFirst; k < nEnd; ++k) {
            const size_t nForward = size_t(pairs[k].first) * size_t(n) + size_t(pairs[k].second);
            const size_t nBackward = size_t(pairs[k].second) * size_t(n) + size_t(pairs[k].first);
            pairwise[nForward] = batchResult[nForward];
            pairwise[nBackward] = batchResult[nBackward];
        }
        // Progress moves from 40 to 50 by the share of pairs done. With fewer than two photos the
        // loop never runs, so pairs.size() is never zero here.
        if (!Report(progress, 40 + int(10 * nEnd / pairs.size()))) return false;
    }
    matcher.collectGarbage();
    return true;
}

} // namespace

CPanoramaParams PanoramaParamsFrom(const std::string& strWorkMegapix, const std::string& strFeatures,
                                   const std::string& strMatchConf, const std::string& strWarp,
                                   const std::string& strComposeMegapix, std::vector<std::string>& messages) {
    // Each text is parsed into the struct's own default, so an unusable value leaves that default
    // in place and appends one message. The features name must be "orb" or "surf", and the warp
    // one of three surface names.
    CPanoramaParams params;
    ParseInto("OCVwork_megapix", strWorkMegapix, params.m_dWorkMegapix, messages);
    ParseInto("OCVmatch_conf", strMatchConf, params.m_dMatchConf, messages);
    ParseInto("OCVcompose_megapix", strComposeMegapix, params.m_dComposeMegapix, messages);
    if (strFeatures == "orb" || strFeatures == "surf")
        params.m_strFeatures = strFeatures;
    else
        messages.push_back("OCVfeatures \"" + strFeatures + "\" is unknown; orb is used");
    if (strWarp == "spherical" || strWarp == "cylindrical" || strWarp == "plane")
        params.m_strWarp = strWarp;
    else
        messages.push_back("OCVwarp \"" + strWarp + "\" is unknown; spherical is used");
    return params;
}

CPanoramaParams PanoramaParamsFrom(const COptions& options, std::vector<std::string>& messages) {
    return PanoramaParamsFrom(options.m_strOCVwork_megapix, options.m_strOCVfeatures,
                              options.m_strOCVmatch_conf, options.m_strOCVwarp,
                              options.m_strOCVcompose_megapix, messages);
}

void MakePanorama(const std::vector<std::string>& paths, const CPanoramaParams& params,
                  const JobProgressFn& progress, CPanoramaResult& result) {
    // Every output field is reset first so a reused result carries nothing over. The code starts
    // as PANORAMA_FAILED, so any early return that sets only m_strError reports failure.
    result.m_nCode = PANORAMA_FAILED;
    result.m_used.clear();
    result.m_image.Destroy();
    result.m_strError.clear();
    result.m_log.clear();
    auto cancelled = [&result] {
        result.m_nCode = PANORAMA_CANCELLED;
        result.m_image.Destroy();
    };
    const int n = int(paths.size());
    if (n < 2) {
        result.m_nCode = PANORAMA_TOO_FEW;
        return;
    }
    cv::Ptr<cv::Feature2D> finder;
    // "surf" is served by SIFT, and the log line says so.
    if (params.m_strFeatures == "surf") {
        finder = cv::SIFT::create();
        result.m_log.push_back("Features: SIFT (SURF is not available)");
    } else {
        finder = cv::ORB::create(1500);
        result.m_log.push_back("Features: ORB");
    }

    // Each photo is read reduced for its features and its small seam image; composing reads it again
    // at the size the result needs.
    const size_t nCount = paths.size();
    std::vector<ImageFeatures> features(nCount);
    std::vector<cv::Mat> seamImages(nCount);
    std::vector<cv::Size> fullSizes(nCount);
    std::vector<double> workScales(nCount), seamScales(nCount);
    std::vector<std::string> errors(nCount);
    std::atomic<int> nDone{0};
    std::atomic<bool> bStop{false};
    // For example 5.0 work megapixels become 5,000,000 pixels, and a value of zero or less becomes
    // 0.
    const uint64_t nWorkPixels =
        params.m_dWorkMegapix > 0 ? uint64_t(std::ceil(params.m_dWorkMegapix * 1e6)) : uint64_t(0);
#pragma omp parallel for schedule(dynamic)
    // Each iteration writes only its own slot i of the vectors. bStop is shared, so after a read
    // failure or a cancel the remaining iterations skip their work.
    for (int i = 0; i < n; ++i) {
        if (bStop) continue;
        // The scales stay relative to the full size, whatever the decoder reduced.
        CRasterImage image;
        uint32_t w = 0, h = 0;
        if (!image.LoadFileReducedToPixels(paths[size_t(i)], nWorkPixels, w, h)) {
            errors[size_t(i)] = image.LastError();
            bStop = true;
            continue;
        }
        const double area = double(w) * h;
        fullSizes[size_t(i)] = cv::Size(int(w), int(h));
        workScales[size_t(i)] = ScaleFor(params.m_dWorkMegapix, area);
        seamScales[size_t(i)] = ScaleFor(kSeamMegapix, area);
        const cv::Mat work = TopDownResized(
            image, cv::Size(cvRound(w * workScales[size_t(i)]), cvRound(h * workScales[size_t(i)])));
        computeImageFeatures(finder, work, features[size_t(i)]);
        features[size_t(i)].img_idx = i;
        // Example: a 20-megapixel photo with work scale 0.5 and seam scale sqrt(0.1e6 / 20e6),
        // about 0.0707, shrinks the work image by about 0.141.
        cv::resize(work, seamImages[size_t(i)], cv::Size(), seamScales[size_t(i)] / workScales[size_t(i)],
                   seamScales[size_t(i)] / workScales[size_t(i)], cv::INTER_AREA);
        // fetch_add gives each finished photo a distinct count, so 4 photos report 10, 20, 30 and
        // 40, though not necessarily from the photo in index order.
        if (!Report(progress, 40 * (nDone.fetch_add(1) + 1) / n)) bStop = true;
    }
    // Read errors are checked before the stop flag, so a failed read reports PANORAMA_CANT_READ
    // with the first failing path in index order rather than a cancel.
    for (int i = 0; i < n; ++i) {
        if (!errors[size_t(i)].empty()) {
            result.m_nCode = PANORAMA_CANT_READ;
            result.m_strError = paths[size_t(i)] + ": " + errors[size_t(i)];
            return;
        }
    }
    if (bStop) return cancelled();

    std::vector<MatchesInfo> pairwise;
    if (!MatchAllPairs(features, float(params.m_dMatchConf), progress, pairwise)) return cancelled();
    // leaveBiggestComponent shrinks features and pairwise to the kept photos. From here on
    // cameras, corners and masks are indexed by j, the position in kept, while paths, sizes and
    // scales are still indexed by the original kept[j].
    const std::vector<int> kept = leaveBiggestComponent(features, pairwise, kConfThresh);
    for (int nIndex : kept)
        result.m_used.push_back(size_t(nIndex));
    std::sort(result.m_used.begin(), result.m_used.end());
    result.m_log.push_back("Photos used: " + std::to_string(kept.size()) + " of " + std::to_string(n));
    if (kept.size() < 2) {
        result.m_nCode = PANORAMA_TOO_FEW;
        return;
    }

    std::vector<CameraParams> cameras;
    HomographyBasedEstimator estimator;
    if (!estimator(features, pairwise, cameras)) {
        result.m_strError = "The camera positions could not be estimated";
        return;
    }
    for (CameraParams& camera : cameras) {
        cv::Mat R;
        // Rotations become single precision before bundle adjustment, wave correction and warping.
        camera.R.convertTo(R, CV_32F);
        camera.R = R;
    }
    BundleAdjusterRay adjuster;
    adjuster.setConfThresh(kConfThresh);
    if (!adjuster(features, pairwise, cameras)) {
        result.m_strError = "The camera positions could not be refined";
        return;
    }
    if (!Report(progress, 55)) return cancelled();
    std::vector<double> focals;
    for (const CameraParams& camera : cameras)
        focals.push_back(camera.focal);
    std::sort(focals.begin(), focals.end());
    const size_t m = focals.size();
    // The warp scale is the median focal in work pixels; for example focals 800, 900, 1000 and
    // 1100 give (900 + 1000) / 2 = 950.
    const double dWarpedScale = m % 2 ? focals[m / 2] : (focals[m / 2 - 1] + focals[m / 2]) * 0.5;
    if (!std::isfinite(dWarpedScale) || dWarpedScale <= 0) {
        result.m_strError = "The camera positions could not be estimated";
        return;
    }
    {
        std::vector<cv::Mat> rotations;
        for (const CameraParams& camera : cameras)
            rotations.push_back(camera.R.clone());
        // Horizontal wave correction straightens the horizon across all rotations together; it
        // works on clones, which are then stored back.
        waveCorrect(rotations, WAVE_CORRECT_HORIZ);
        for (size_t i = 0; i < cameras.size(); ++i)
            cameras[i].R = rotations[i];
    }

    // Seams and exposure on the small images.
    const size_t k = kept.size();
    const cv::Ptr<cv::WarperCreator> creator = WarperOf(params.m_strWarp);
    std::vector<cv::Point> corners(k);
    std::vector<cv::UMat> masksWarped(k), imagesWarped(k);
    std::vector<cv::Size> sizes(k);
    {
        const size_t i0 = size_t(kept[0]);
        const double dSeamWork = seamScales[i0] / workScales[i0];
        // The seam warper's scale follows the first kept photo's seam-to-work ratio. Each K below
        // is scaled by its own photo's ratio, since photos of different sizes have different
        // ratios.
        const cv::Ptr<RotationWarper> warper = creator->create(float(dWarpedScale * dSeamWork));
        for (size_t j = 0; j < k; ++j) {
            const size_t i = size_t(kept[j]);
            const double dRatio = seamScales[i] / workScales[i];
            cv::Mat_<float> K;
            cameras[j].K().convertTo(K, CV_32F);
            K(0, 0) *= float(dRatio);
            K(0, 2) *= float(dRatio);
            K(1, 1) *= float(dRatio);
            K(1, 2) *= float(dRatio);
            corners[j] = warper->warp(seamImages[i], K, cameras[j].R, cv::INTER_LINEAR, cv::BORDER_REFLECT,
                                      imagesWarped[j]);
            sizes[j] = imagesWarped[j].size();
            const cv::Mat mask(seamImages[i].size(), CV_8U, cv::Scalar::all(255));
            // Warping a full 255 mask with nearest sampling and a constant border marks exactly
            // the pixels each warped seam image covers.
            warper->warp(mask, K, cameras[j].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, masksWarped[j]);
        }
    }
    if (!Report(progress, 60)) return cancelled();
    const cv::Ptr<ExposureCompensator> compensator =
        ExposureCompensator::createDefault(ExposureCompensator::GAIN_BLOCKS);
    // The gains are measured on the small warped images and applied later, by the same index j, at
    // compose size.
    compensator->feed(corners, imagesWarped, masksWarped);
    if (!Report(progress, 65)) return cancelled();
    {
        std::vector<cv::UMat> imagesFloat(k);
        for (size_t j = 0; j < k; ++j)
            imagesWarped[j].convertTo(imagesFloat[j], CV_32F);
        // Pair by pair, so that Cancel is answered between pairs: all pairs of many photos take
        // seconds.
        const bool bDone =
            FindSeamsByPairs(imagesFloat, corners, masksWarped, [&](size_t nDone, size_t nPairs) {
                return Report(progress, 65 + int(5 * nDone / nPairs));
            });
        if (!bDone) return cancelled();
    }
    // The small images are freed before composing; masksWarped is kept because the seam finder
    // carved the seams into it.
    imagesWarped.clear();
    seamImages.clear();

    // Compose at the result's resolution, one photo at a time. Each photo has its own scales; the
    // warper's scale only sets the result's pixel density.
    std::vector<double> composeScales(k);
    for (size_t j = 0; j < k; ++j) {
        const cv::Size full = fullSizes[size_t(kept[j])];
        composeScales[j] = ScaleFor(params.m_dComposeMegapix, double(full.width) * full.height);
    }
    const size_t i0 = size_t(kept[0]);
    // Example: a warp scale of 950 in work pixels, a compose scale of 1.0 and a work scale of 0.5
    // give a result scale of 1900.
    const float fWarpedScale = float(dWarpedScale * composeScales[0] / workScales[i0]);
    const cv::Ptr<RotationWarper> warper = creator->create(fWarpedScale);
    const PanoramaSurface surface = SurfaceOf(params.m_strWarp);
    for (size_t j = 0; j < k; ++j) {
        const size_t i = size_t(kept[j]);
        const double dComposeWork = composeScales[j] / workScales[i];
        CameraParams& camera = cameras[j];
        // Each camera is scaled once, by its own compose-to-work ratio, so the cameras and corners
        // now describe compose size. Running this loop twice would scale them twice.
        camera.focal *= dComposeWork;
        camera.ppx *= dComposeWork;
        camera.ppy *= dComposeWork;
        const cv::Size sz(int(std::lround(fullSizes[i].width * composeScales[j])),
                          int(std::lround(fullSizes[i].height * composeScales[j])));
        cv::Mat K;
        camera.K().convertTo(K, CV_32F);
        const cv::Rect roi = warper->warpRoi(sz, K, camera.R);
        corners[j] = roi.tl();
        sizes[j] = roi.size();
    }
    const cv::Size dstSize = resultRoi(corners, sizes).size();
    // The size check runs before any photo is read again at compose size, so an oversized result
    // costs no decoding.
    if (double(dstSize.width) * dstSize.height > double(DEFAULT_PIXEL_LIMIT)) {
        result.m_strError = "The panorama would be too large";
        return;
    }
    MultiBandBlender blender(false);
    // Example: a 4000 x 1000 result gives sqrt(4,000,000) * 5 / 100 = 100, and ceil(log2 100) - 1
    // = 6 bands; the count never drops below 1.
    const double dBlendWidth = std::sqrt(double(dstSize.area())) * 5 / 100;
    blender.setNumBands(
        std::max(1, int(std::ceil(std::log(std::max(1.0, dBlendWidth)) / std::log(2.0)) - 1)));
    blender.prepare(resultRoi(corners, sizes));
    // Each photo is read and warped on a helper thread while the one before it is blended: reading
    // and parts of the warp and the blender use one core only, so together they fill both.
    struct CWarpedPhoto {
        cv::Mat m_pixels; // CV_16SC3, exposure compensated
        cv::Mat m_mask;   // covered and on this photo's side of the seams
        std::string m_strError;
    };
    std::atomic<bool> bStopWarping{false};
    const auto warpPhoto = [&](size_t j) {
        CWarpedPhoto photo;
        const size_t i = size_t(kept[j]);
        CRasterImage image;
        uint32_t w = 0, h = 0;
        const uint32_t nMinW = uint32_t(std::ceil(fullSizes[i].width * composeScales[j]));
        const uint32_t nMinH = uint32_t(std::ceil(fullSizes[i].height * composeScales[j]));
        // The stop flag is checked before and after the slow read, so a cancelled job skips the
        // remaining steps. A stopped photo comes back with no error.
        if (bStopWarping) return photo;
        if (!image.LoadFileReduced(paths[i], nMinW, nMinH, w, h)) {
            photo.m_strError = paths[i] + ": " + image.LastError();
            return photo;
        }
        if (bStopWarping) return photo;
        // The camera was scaled for the compose size; the decoder may have reduced less. Close to it,
        // the warp samples the decoded rows where they lie; far above it, they are averaged down first.
        const cv::Size sz(int(std::lround(w * composeScales[j])), int(std::lround(h * composeScales[j])));
        cv::Mat src = BottomUp(image);
        // Example: with a source 4000 columns wide the threshold is 3000, so a target width of
        // 2000 is area-averaged first, while 3500 is warped directly.
        if (double(sz.width) < kDirectWarpScale * src.cols) {
            cv::Mat reduced;
            cv::resize(src, reduced, sz, 0, 0, cv::INTER_AREA);
            src = reduced;
            // Once src holds the resized copy the decoded rows can go. In the other branch src
            // still points into the image, which therefore lives until after the remap.
            image.Destroy();
        }
        cv::Mat warped;
        {
            CWarpMaps maps;
            BuildWarpMaps(surface, fWarpedScale, StoredIntrinsics(cameras[j].K(), sz, src.size()),
                          cameras[j].R, cv::Rect(corners[j], sizes[j]), src.size(), maps);
            cv::remap(src, warped, maps.m_xmap, maps.m_ymap, cv::INTER_LINEAR, cv::BORDER_REFLECT);
            photo.m_mask = maps.m_mask;
        }
        src.release();
        image.Destroy();
        // The blender is fed 16-bit signed pixels. The seam mask from the small images is dilated
        // by one pixel and stretched to this photo's rectangle, so neighbouring photos overlap
        // slightly along each seam.
        compensator->apply(int(j), corners[j], warped, photo.m_mask);
        warped.convertTo(photo.m_pixels, CV_16S);
        warped.release();
        cv::Mat dilated, seamMask;
        cv::dilate(masksWarped[j], dilated, cv::Mat());
        cv::resize(dilated, seamMask, photo.m_mask.size(), 0, 0, cv::INTER_LINEAR_EXACT);
        photo.m_mask &= seamMask;
        return photo;
    };
    // The next photo starts warping before the current one is fed to the blender. It starts only
    // after the error check, so an error return leaves no helper thread pending.
    std::future<CWarpedPhoto> next = std::async(std::launch::async, warpPhoto, size_t(0));
    for (size_t j = 0; j < k; ++j) {
        CWarpedPhoto photo = next.get();
        if (!photo.m_strError.empty()) {
            result.m_nCode = PANORAMA_CANT_READ;
            result.m_strError = photo.m_strError;
            return;
        }
        if (j + 1 < k) next = std::async(std::launch::async, warpPhoto, j + 1);
        blender.feed(photo.m_pixels, photo.m_mask, corners[j]);
        // The fed photo's buffers are released before the progress call, which moves from 70 to 98
        // by photos blended.
        photo = CWarpedPhoto();
        if (!Report(progress, 70 + int(28 * (j + 1) / k))) {
            // The photo being warped stops at its next step; its thread ends before this returns.
            bStopWarping = true;
            return cancelled();
        }
    }
    cv::Mat blended, blendedMask;
    blender.blend(blended, blendedMask);
    if (!Report(progress, 99)) return cancelled();

    CRasterImage& out = result.m_image;
    // The result has 24-bit pixels, an alpha channel and a one-bit mask; any failed step reports
    // the image's own error and leaves no image.
    if (!out.Create(uint32_t(blended.cols), uint32_t(blended.rows), 24) || !out.CreateAlpha() ||
        !out.CreateMask()) {
        result.m_strError = out.LastError();
        out.Destroy();
        return;
    }
    // Straight into the result's rows, each thread its own.
    cv::parallel_for_(cv::Range(0, blended.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            // Matrix rows run top-down while the image stores bottom-up, so for 100 rows y = 0
            // lands in stored row 99.
            const uint32_t row = uint32_t(blended.rows - 1 - y);
            cv::Mat pixels(1, blended.cols, CV_8UC3, out.RowBits(row));
            // The row header already has the right size and type, so convertTo writes the
            // saturated 8-bit values straight into the image's buffer.
            blended.row(y).convertTo(pixels, CV_8U);
            std::memcpy(out.AlphaRow(row), blendedMask.ptr(y), size_t(blended.cols));
            uint8_t* pMask = out.Mask()->RowBits(row);
            const uint8_t* pCovered = blendedMask.ptr(y);
            // The mask holds one bit per pixel, most significant bit first; x = 10 clears bit 0x20
            // of byte 1. Only uncovered pixels are cleared.
            for (int x = 0; x < blended.cols; ++x)
                if (!pCovered[x]) pMask[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
    });
    result.m_log.push_back("Panorama: " + std::to_string(out.Width()) + " x " + std::to_string(out.Height()));
    result.m_nCode = PANORAMA_OK;
    // The last report's answer is ignored: the result is already complete and marked OK.
    Report(progress, 100);
}
