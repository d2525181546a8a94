// COrvaneer: one stitch job. It maps image 2 onto image 1 through two pairs of reference points,
// cuts both along the seam through image 1's points and composites them into a result canvas; it
// also joins two images side by side without points.
//
// Coordinates: top-down pixels of image 1 ("image-1 coordinates"); result pixel (i, j) shows image-1
// position (Left() + i, Top() + j). Ownership: the images and the result are the caller's and must
// outlive the job; the job keeps its own copy of the options. A job runs once, on one thread; its
// compositing fans out over OpenMP threads and calls the progress function from several of them.
#pragma once

#include "Compositor.h"
#include "Geometry.h"
#include "JobProgress.h"
#include "Options.h"
#include "RasterImage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum StitchResult : int {
    STITCH_DONE = 0,
    STITCH_NO_TRANSFORM = 1, // reference points missing or coincident
    STITCH_NO_RESULT = 2,    // the result could not be created (its LastError tells why)
    STITCH_CANCELLED = 3,
};

// Codes of StitchSideBySide.
enum SideBySideResult : int {
    SIDE_BY_SIDE_DONE = 0,
    SIDE_BY_SIDE_NO_MEMORY = 1,
    SIDE_BY_SIDE_NO_RESULT = 2,
    SIDE_BY_SIDE_CANCELLED = 3,
};

// Yes/No question to the user; true means Yes.
using JobQuestionFn = std::function<bool(const std::string& question)>;
// Shows an error text to the user.
using JobReportFn = std::function<void(const std::string& text)>;

class COrvaneer {
  public:
    static constexpr int MAX_POINTS = 10;
    // Sub-samples per axis are kept within this range whatever the settings say.
    static constexpr int MAX_SMOOTH_VALUE = 16;

    COrvaneer();
    virtual ~COrvaneer();
    COrvaneer(const COrvaneer&) = delete;
    COrvaneer& operator=(const COrvaneer&) = delete;

    // points1/points2: at least two points each (p11, p12 and p21, p22). Returns 0, or 1 (image 1
    // missing or empty), 2 (image 2 missing or empty), 3 (result missing), 4 (image-1 points missing), 5
    // (image-2 points missing), 7 (progressOn without a function). Any failure leaves the job unable to
    // stitch (Stitch then returns STITCH_NO_TRANSFORM).
    int SetUp(const CRasterImage* image1, const CRasterImage* image2, CRasterImage* result, int orientation,
              const C2DPoint* points1, const C2DPoint* points2, const COptions& options,
              JobProgressFn progressFn = {}, int progressOn = 0);
    // Same codes 0..3; progress goes to ReportJobProgress.
    int SetUpSideBySide(const CRasterImage* image1, const CRasterImage* image2, CRasterImage* result,
                        int orientation, const COptions& options);
    // The windowed program supplies these; without them the job asks nothing and reports nothing.
    void SetQuestionFn(JobQuestionFn fn) { m_questionFn = std::move(fn); }
    void SetErrorReportFn(JobReportFn fn) { m_reportFn = std::move(fn); }

    // Returns a StitchResult. Once the canvas was created, a failure or a cancel empties the result
    // again (no pixels, mask or alpha) with LastError telling why.
    int Stitch();
    // The result Stitch would create, without creating it: its size and bits per pixel. False when
    // the points give no transform. Lets a caller refuse a result it could not use before the work.
    bool PlanCanvas(uint64_t& width, uint64_t& height, uint32_t& bpp);
    // Returns a SideBySideResult; like Stitch, it empties the result again on a failure or a cancel.
    int StitchSideBySide();

    // Stage results, valid after Stitch got past the corresponding stage.
    const CStitchTransform& ToImage2() const { return m_toImage2; }
    const CStitchTransform& ToImage1() const { return m_toImage1; }
    const C2DLine& Seam() const { return m_seam; }
    int Left() const { return m_nLeft; }
    int Top() const { return m_nTop; }
    int Right() const { return m_nRight; }   // exclusive
    int Bottom() const { return m_nBottom; } // exclusive
    int Orientation() const { return m_nOrientation; }
    bool IsSmoothing() const { return m_bSmoothing; }
    const COptions& Options() const { return m_options; }
    const std::vector<uint8_t>& Profile1() const { return m_profile1; }
    const std::vector<uint8_t>& Profile2() const { return m_profile2; }
    const std::vector<double>& Shift() const { return m_shift; }
    const std::vector<RGBQUAD>& Average1() const { return m_avg1; }
    const std::vector<RGBQUAD>& Average2() const { return m_avg2; }
    const std::vector<int16_t>& DiffR() const { return m_diffR; }
    const std::vector<int16_t>& DiffG() const { return m_diffG; }
    const std::vector<int16_t>& DiffB() const { return m_diffB; }
    int CorrectionDistance() const { return m_nCorrectionDistance; }
    RGBQUAD BackgroundPixel() const { return m_backgroundPixel; }
    // The compositing run for the current stage results; valid once Stitch has created the result.
    CCompositeJob CompositeJob() const;

    // The memory question asked before retrying without smoothing.
    static const char* const NO_MEMORY_QUESTION;
    // LastError of a result left empty by a cancel.
    static const char* const CANCELLED_TEXT;

    // Seam analysis; Stitch runs these itself when the options ask for them.
    // Grey profiles of both images along p11 -> p12, one sample every `delta` pixels.
    void BuildProfiles(double delta);
    // Chooses the shift curve that best matches profile 2 to profile 1. False when cancelled.
    bool FitShiftCurve();
    // Colour means beside the seam and their differences per seam index; sets the correction distance.
    void BuildColorStatistics(double statDistance, int statRadius);

  private:
    // Transform, seam and canvas bounds from the points; false when the points give no transform.
    bool ComputeGeometry();
    void ComputeBounds();
    // Creates the result of the canvas size at `bpp`; false with the result's LastError set.
    bool CreateCanvas(uint32_t bpp, bool& bNoMemory);
    bool ImagesSharePalette() const;
    void DiscardResult();
    // Empties the result of a cancelled job; returns STITCH_CANCELLED.
    int Cancelled();
    bool Progress(int percent) const;

    const CRasterImage* m_pImage1 = nullptr;
    const CRasterImage* m_pImage2 = nullptr;
    CRasterImage* m_pResult = nullptr;
    int m_nOrientation = 0;
    C2DPoint m_points1[MAX_POINTS];
    C2DPoint m_points2[MAX_POINTS];
    int m_nPointCount = 0;
    COptions m_options;
    std::vector<uint8_t> m_profile1;
    std::vector<uint8_t> m_profile2;
    int m_nProfileCount = 0;
    std::vector<double> m_shift;
    int m_nShiftCount = 0;
    std::vector<RGBQUAD> m_avg1;
    std::vector<RGBQUAD> m_avg2;
    std::vector<int16_t> m_diffR;
    std::vector<int16_t> m_diffG;
    std::vector<int16_t> m_diffB;
    double m_dStatDistance = 0.0;
    int m_nStatRadius = 20;
    int m_nStatCount = 0;
    int m_nCorrectionDistance = 0;
    JobProgressFn m_progressFn;
    int m_nProgressOn = 0;
    JobQuestionFn m_questionFn;
    JobReportFn m_reportFn;
    bool m_bSmoothing = false;
    uint32_t m_nBackground = 0xFFFFFF; // 0x00BBGGRR
    RGBQUAD m_backgroundPixel{255, 255, 255, 255};
    CStitchTransform m_toImage2;
    CStitchTransform m_toImage1;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nRight = 0;
    int m_nBottom = 0;
    C2DLine m_seam;
};
