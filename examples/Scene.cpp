/*
 * Renders a deterministic synthetic scene, either a topographic-style map or a landscape photo,
 * into an RGB canvas and cuts overlapping, slightly turned and scaled views of it for stitching.
 * RenderScene sizes the canvas and dispatches to RenderMap or RenderPhoto. Their per-pixel passes
 * use hash-based value noise keyed only by position and seed, so parallel rows give the same
 * result; the map's vector features come from one CRandom stream consumed in a fixed order.
 * MakeViewChain sizes the scene from the view count and overlap, renders it, then calls CutView
 * for each view, which samples bilinearly through SampleScene. Equal arguments give equal images;
 * reordering CRandom draws shifts all later random features.
 */
#include "Scene.h"

#include "MemoryLimit.h"
#include "RasterImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr double PI = 3.14159265358979323846;

// Small deterministic generator (splitmix64).
class CRandom {
  public:
    // The seed is the starting state; Next advances it before mixing, so seed 0 also yields a
    // usable stream.
    explicit CRandom(uint64_t nSeed) : m_nState(nSeed) {}
    uint64_t Next() {
        uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits divided by 2^53 give a fraction in [0, 1), so dHigh itself is never
    // returned.
    double Uniform(double dLow, double dHigh) {
        return dLow + (dHigh - dLow) * double(Next() >> 11) / 9007199254740992.0;
    }
    // Both ends are inclusive: Int(2, 3) returns 2 or 3.
    int Int(int nLow, int nHigh) { return nLow + int(Next() % uint64_t(nHigh - nLow + 1)); }

  private:
    uint64_t m_nState;
};

// Unsigned arithmetic wraps, so negative lattice coordinates hash as well as positive ones.
uint32_t Hash(int x, int y, uint32_t nSeed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + nSeed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The low 16 bits scaled to 0..1 with both ends reachable.
double Lattice(int x, int y, uint32_t nSeed) {
    return double(Hash(x, y, nSeed) & 0xFFFF) / 65535.0;
}

// Smooth value noise in 0..1 with features about `dCell` pixels wide.
double ValueNoise(double x, double y, double dCell, uint32_t nSeed) {
    // floor rather than truncation, so negative coordinates fall into the cell to their left
    // instead of cell 0.
    const double fx = x / dCell, fy = y / dCell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    double tx = fx - ix, ty = fy - iy;
    // Smoothstep fade 3t^2 - 2t^3 has zero slope at lattice points, which hides the grid seams of
    // plain bilinear interpolation.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = Lattice(ix, iy, nSeed), b = Lattice(ix + 1, iy, nSeed);
    const double c = Lattice(ix, iy + 1, nSeed), d = Lattice(ix + 1, iy + 1, nSeed);
    // Bilinear mix of the four corner values with the faded weights; tx = ty = 0 returns a, tx =
    // ty = 1 returns d.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of value noise, 0..1.
double Fractal(double x, double y, double dCell, int nOctaves, uint32_t nSeed) {
    // Each octave halves both weight and cell size and uses its own seed; dividing by total keeps
    // the result in 0..1, e.g. 3 octaves give total 1 + 0.5 + 0.25 = 1.75.
    double sum = 0, weight = 1, total = 0;
    for (int i = 0; i < nOctaves; ++i) {
        sum += weight * ValueNoise(x, y, dCell, nSeed + uint32_t(i) * 7919u);
        total += weight;
        weight *= 0.5;
        dCell *= 0.5;
    }
    return sum / total;
}

uint8_t Clamp8(double v) {
    // Rounds to nearest before clamping, so 254.6 becomes 255 and -3 becomes 0.
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

struct CColor {
    double r, g, b;
};

// Linear mix toward c: alpha 1 replaces the pixel, alpha 0 leaves it, 0.5 lands halfway.
void Blend(uint8_t* px, const CColor& c, double dAlpha) {
    px[0] = Clamp8(px[0] + (c.r - px[0]) * dAlpha);
    px[1] = Clamp8(px[1] + (c.g - px[1]) * dAlpha);
    px[2] = Clamp8(px[2] + (c.b - px[2]) * dAlpha);
}

// A line of width dWidth with soft edges (one pixel of anti-aliasing).
void DrawLine(CSceneCanvas& cv, double x0, double y0, double x1, double y1, double dWidth, const CColor& c) {
    // The bounding box is padded by half the width plus one anti-aliasing pixel, then clipped to
    // the canvas.
    const double r = dWidth / 2 + 1;
    const int left = std::max(0, int(std::floor(std::min(x0, x1) - r)));
    const int right = std::min(cv.m_nWidth - 1, int(std::ceil(std::max(x0, x1) + r)));
    const int top = std::max(0, int(std::floor(std::min(y0, y1) - r)));
    const int bottom = std::min(cv.m_nHeight - 1, int(std::ceil(std::max(y0, y1) + r)));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = top; y <= bottom; ++y) {
        uint8_t* row = cv.Row(y);
        for (int x = left; x <= right; ++x) {
            // Projects the pixel onto the segment; clamping t to 0..1 makes round caps at the
            // ends, and a zero-length segment draws a dot at (x0, y0).
            double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
            // Coverage is 1 within half the width minus half a pixel and falls to 0 one pixel
            // further out; for width 2, a pixel 1.0 away gets 0.5.
            const double a = std::clamp(dWidth / 2 + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
            if (a > 0) Blend(row + 3 * x, c, a);
        }
    }
}

// xy holds flat x, y pairs; each consecutive pair of points makes one segment, so fewer than two
// points draw nothing and a trailing odd value is ignored.
void DrawPolyline(CSceneCanvas& cv, const std::vector<double>& xy, double dWidth, const CColor& c) {
    for (size_t i = 2; i + 1 < xy.size(); i += 2)
        DrawLine(cv, xy[i - 2], xy[i - 1], xy[i], xy[i + 1], dWidth, c);
}

// Bounds are inclusive and clipped to the canvas; the colour is laid on opaque.
void FillRect(CSceneCanvas& cv, int left, int top, int right, int bottom, const CColor& c) {
    for (int y = std::max(0, top); y <= std::min(cv.m_nHeight - 1, bottom); ++y)
        for (int x = std::max(0, left); x <= std::min(cv.m_nWidth - 1, right); ++x)
            Blend(cv.Row(y) + 3 * x, c, 1.0);
}

// Even-odd fill of a polygon; `pattern` decides per pixel how much of the colour is laid on.
template <class Pattern>
void FillPolygon(CSceneCanvas& cv, const std::vector<double>& xy, const CColor& c, Pattern pattern) {
    double top = 1e30, bottom = -1e30;
    for (size_t i = 1; i < xy.size(); i += 2) {
        top = std::min(top, xy[i]);
        bottom = std::max(bottom, xy[i]);
    }
    const size_t n = xy.size() / 2;
    std::vector<double> cuts;
    // Scanlines sample at pixel centres y + 0.5 over the clipped vertical extent of the polygon.
    for (int y = std::max(0, int(top)); y <= std::min(cv.m_nHeight - 1, int(bottom)); ++y) {
        const double sy = y + 0.5;
        cuts.clear();
        for (size_t i = 0; i < n; ++i) {
            const double ax = xy[2 * i], ay = xy[2 * i + 1];
            const double bx = xy[2 * ((i + 1) % n)], by = xy[2 * ((i + 1) % n) + 1];
            // The half-open test counts a vertex shared by two edges once and skips horizontal
            // edges, so by - ay is never zero in the division.
            if ((ay <= sy) != (by <= sy)) cuts.push_back(ax + (sy - ay) * (bx - ax) / (by - ay));
        }
        std::sort(cuts.begin(), cuts.end());
        // Under even-odd, sorted crossings pair into inside spans; a pixel is filled when its
        // centre x + 0.5 lies in the span, hence ceil(c - 0.5) and floor(c - 0.5).
        for (size_t k = 0; k + 1 < cuts.size(); k += 2) {
            const int x0 = std::max(0, int(std::ceil(cuts[k] - 0.5)));
            const int x1 = std::min(cv.m_nWidth - 1, int(std::floor(cuts[k + 1] - 0.5)));
            for (int x = x0; x <= x1; ++x) {
                const double a = pattern(x, y);
                if (a > 0) Blend(cv.Row(y) + 3 * x, c, a);
            }
        }
    }
}

// 5 x 7 glyphs, one byte per row, bit 4 is the left column.
const uint8_t* Glyph(char ch) {
    static const uint8_t digits[10][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    };
    static const uint8_t letters[26][7] = {
        {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
        {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
        {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
        {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
        {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
        {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
        {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
        {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
        {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
        {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
        {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
        {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    };
    // Only digits and upper-case letters have glyphs; any other character returns null and
    // DrawText leaves a blank cell.
    if (ch >= '0' && ch <= '9') return digits[ch - '0'];
    if (ch >= 'A' && ch <= 'Z') return letters[ch - 'A'];
    return nullptr; // blank
}

// Text with its top-left corner at (x, y), each glyph pixel nSize x nSize.
void DrawText(CSceneCanvas& cv, int x, int y, const std::string& text, int nSize, const CColor& c) {
    for (char ch : text) {
        if (const uint8_t* rows = Glyph(ch)) {
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (rows[gy] & (0x10 >> gx))
                        FillRect(cv, x + gx * nSize, y + gy * nSize, x + (gx + 1) * nSize - 1,
                                 y + (gy + 1) * nSize - 1, c);
        }
        // Advances six glyph pixels per character, five columns plus a one-column gap, including
        // for blanks.
        x += 6 * nSize;
    }
}

std::string RandomWord(CRandom& rnd) {
    static const char* const syllables[] = {"KAR", "BEL", "TON", "MOR", "VIL", "SAN", "DRA",
                                            "LEN", "OST", "RIV", "HAM", "PEL", "QUI", "ZOR",
                                            "WEX", "NUB", "GAT", "FER", "JUN", "YAL"};
    std::string word;
    // Two or three three-letter syllables, so 6 or 9 letters; Int(0, 19) covers the 20 entries.
    for (int i = rnd.Int(2, 3); i > 0; --i)
        word += syllables[rnd.Int(0, 19)];
    return word;
}

// Per-pixel passes run over rows in parallel; each pixel depends on its position and the seed only.
void RenderMapBase(CSceneCanvas& cv, uint32_t nSeed) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < cv.m_nHeight; ++y) {
        uint8_t* row = cv.Row(y);
        for (int x = 0; x < cv.m_nWidth; ++x) {
            // paper is a fine texture centred on zero; height is a coarse 0..1 field that drives
            // the tint and the contours.
            const double paper = Fractal(x, y, 64, 3, nSeed) - 0.5;
            const double height = Fractal(x, y, 420, 4, nSeed + 101);
            double r = 236 + 22 * paper, g = 229 + 20 * paper, b = 204 + 18 * paper;
            // Land tint by height, contour lines every 1/24 of the height range, index lines darker.
            r -= 30 * height;
            b -= 24 * height;
            const double level = height * 24;
            const double frac = level - std::floor(level);
            // Every fifth contour is an index line, twice as thick and darker; height 0.5 gives
            // level 12, frac 0 and 12 % 5 = 2, so an ordinary line.
            const bool bIndex = int(std::floor(level)) % 5 == 0;
            if (frac < (bIndex ? 0.07 : 0.035)) {
                r = bIndex ? 120 : 165;
                g = bIndex ? 80 : 120;
                b = bIndex ? 40 : 80;
            }
            row[3 * x] = Clamp8(r);
            row[3 * x + 1] = Clamp8(g);
            row[3 * x + 2] = Clamp8(b);
        }
    }
}

void AddSensorNoise(CSceneCanvas& cv, uint32_t nSeed, int nAmplitude) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < cv.m_nHeight; ++y) {
        uint8_t* row = cv.Row(y);
        for (int x = 0; x < cv.m_nWidth; ++x) {
            // One hash per pixel supplies three bytes, one per channel.
            const uint32_t h = Hash(x, y, nSeed ^ 0xA5A5A5u);
            for (int k = 0; k < 3; ++k) {
                // Maps a byte 0..255 to -A..A; for A = 3, byte 0 gives -3 and byte 255 gives 255 *
                // 7 / 256 - 3 = 3.
                const int n = int((h >> (8 * k)) & 0xFF) * (2 * nAmplitude + 1) / 256 - nAmplitude;
                row[3 * x + k] = Clamp8(row[3 * x + k] + n);
            }
        }
    }
}

// Returns nSteps + 1 points including the start; each step turns the heading by up to dTurn
// radians either way.
std::vector<double> RandomWalk(CRandom& rnd, double x, double y, double dHeading, int nSteps, double dStep,
                               double dTurn) {
    std::vector<double> xy{x, y};
    for (int i = 0; i < nSteps; ++i) {
        dHeading += rnd.Uniform(-dTurn, dTurn);
        x += dStep * std::cos(dHeading);
        y += dStep * std::sin(dHeading);
        xy.push_back(x);
        xy.push_back(y);
    }
    return xy;
}

void RenderMap(CSceneCanvas& cv, uint32_t nSeed) {
    RenderMapBase(cv, nSeed);
    CRandom rnd(nSeed);
    const double W = cv.m_nWidth, H = cv.m_nHeight, area = W * H;
    // unit is 1 at 300,000 pixels of area and doubles when the area is four times larger.
    const double unit = std::sqrt(area / 300000.0); // scales strokes and counts with the scene

    // Land use: forests (dotted), fields (hatched), lakes (rippled).
    const int nAreas = std::max(6, int(area / 120000));
    for (int i = 0; i < nAreas; ++i) {
        const double cx = rnd.Uniform(0, W), cy = rnd.Uniform(0, H), radius = rnd.Uniform(20, 60) * unit;
        std::vector<double> xy;
        const int nCorners = rnd.Int(5, 9);
        for (int k = 0; k < nCorners; ++k) {
            const double a = 2 * PI * k / nCorners + rnd.Uniform(-0.3, 0.3),
                         rr = radius * rnd.Uniform(0.6, 1.2);
            xy.push_back(cx + rr * std::cos(a));
            xy.push_back(cy + rr * std::sin(a));
        }
        // Int(0, 4) / 2 gives 0, 0, 1, 1, 2, so forests and fields each come twice as often as
        // lakes.
        const int nType = std::min(2, rnd.Int(0, 4) / 2); // water least often
        // Drawn for every area, whatever its type, so the stream stays in step across types.
        const uint32_t nAreaSeed = uint32_t(rnd.Next());
        if (nType == 0) {
            // Forest dots are 3 x 3 pixel blocks, one block in eight laid on dense.
            FillPolygon(cv, xy, {70, 140, 60},
                        [&](int x, int y) { return (Hash(x / 3, y / 3, nAreaSeed) & 7) == 0 ? 0.9 : 0.35; });
        } else if (nType == 1) {
            const double a = rnd.Uniform(0, PI), ca = std::cos(a), sa = std::sin(a);
            const double period = rnd.Uniform(5, 9);
            FillPolygon(cv, xy, {200, 170, 70}, [=](int x, int y) {
                const double t = (x * ca + y * sa) / period;
                return t - std::floor(t) < 0.35 ? 0.7 : 0.2;
            });
        } else {
            FillPolygon(cv, xy, {80, 130, 210},
                        [&](int x, int y) { return 0.6 + 0.3 * ValueNoise(x, y, 6, nAreaSeed); });
            // The lake outline is closed by repeating the first point at the end.
            DrawPolyline(cv,
                         [&] {
                             std::vector<double> ring = xy;
                             ring.push_back(xy[0]);
                             ring.push_back(xy[1]);
                             return ring;
                         }(),
                         1.5, {40, 70, 150});
        }
    }

    // Rivers.
    for (int i = std::max(2, int(area / 400000)); i > 0; --i) {
        const auto xy = RandomWalk(rnd, rnd.Uniform(0, W), 0, PI / 2 + rnd.Uniform(-0.5, 0.5),
                                   int(H / (12 * unit)) + 10, 14 * unit, 0.35);
        DrawPolyline(cv, xy, 3 * unit, {60, 110, 200});
    }

    // Roads: long main roads and short lanes, drawn as a dark casing with a light core.
    std::vector<std::vector<double>> roads;
    for (int i = std::max(3, int(area / 150000)); i > 0; --i) {
        const bool bAcross = rnd.Int(0, 1) == 0;
        const double x = bAcross ? 0 : rnd.Uniform(0, W), y = bAcross ? rnd.Uniform(0, H) : 0;
        roads.push_back(RandomWalk(rnd, x, y,
                                   bAcross ? rnd.Uniform(-0.3, 0.3) : PI / 2 + rnd.Uniform(-0.3, 0.3),
                                   int(std::max(W, H) / (20 * unit)) + 10, 20 * unit, 0.12));
    }
    for (int i = std::max(8, int(area / 40000)); i > 0; --i)
        roads.push_back(RandomWalk(rnd, rnd.Uniform(0, W), rnd.Uniform(0, H), rnd.Uniform(0, 2 * PI),
                                   rnd.Int(3, 8), 12 * unit, 0.5));
    // All casings are drawn before any core, so light cores stay on top where roads cross; the
    // first three walks are drawn wider and yellow.
    for (size_t i = 0; i < roads.size(); ++i)
        DrawPolyline(cv, roads[i], (i < 3 ? 4 : 2.5) * unit + 2, {90, 60, 50});
    for (size_t i = 0; i < roads.size(); ++i)
        DrawPolyline(cv, roads[i], (i < 3 ? 4 : 2.5) * unit,
                     i < 3 ? CColor{250, 210, 90} : CColor{250, 250, 245});

    // Buildings beside the lanes.
    for (size_t i = 3; i < roads.size(); ++i) {
        for (size_t k = 0; k + 1 < roads[i].size(); k += 2) {
            // Int(0, 2) skips two points out of three.
            if (rnd.Int(0, 2) != 0) continue;
            const int bx = int(roads[i][k] + rnd.Uniform(-14, 14) * unit),
                      by = int(roads[i][k + 1] + rnd.Uniform(-14, 14) * unit);
            const int bw = int(rnd.Uniform(3, 8) * unit) + 2, bh = int(rnd.Uniform(3, 8) * unit) + 2;
            FillRect(cv, bx, by, bx + bw, by + bh, {70, 60, 60});
            FillRect(cv, bx + 1, by + 1, bx + bw - 1, by + bh - 1, {150, 120, 110});
        }
    }

    // Grid with coordinate numbers, then place names and spot heights.
    const int nGrid = std::max(128, int(200 * unit) / 32 * 32);
    for (int g = nGrid; g < W; g += nGrid) {
        DrawLine(cv, g, 0, g, H, 1.0, {110, 110, 140});
        // Column and row labels count from 1 along the top and left edges.
        DrawText(cv, g + 3, 3, std::to_string(g / nGrid), 2, {60, 60, 90});
    }
    for (int g = nGrid; g < H; g += nGrid) {
        DrawLine(cv, 0, g, W, g, 1.0, {110, 110, 140});
        DrawText(cv, 3, g + 3, std::to_string(g / nGrid), 2, {60, 60, 90});
    }
    // Each pass places one name and one spot height at independent random positions.
    for (int i = std::max(10, int(area / 60000)); i > 0; --i) {
        const int nSize = rnd.Int(1, 3) + int(unit / 2);
        DrawText(cv, int(rnd.Uniform(0, W)), int(rnd.Uniform(0, H)), RandomWord(rnd), nSize, {20, 20, 30});
        DrawText(cv, int(rnd.Uniform(0, W)), int(rnd.Uniform(0, H)), std::to_string(rnd.Int(100, 2999)),
                 std::max(1, nSize - 1), {130, 60, 30});
    }
    // Noise comes last, so it also covers lines and text.
    AddSensorNoise(cv, nSeed, 3);
}

void RenderPhoto(CSceneCanvas& cv, uint32_t nSeed) {
    const double H = cv.m_nHeight;
    // scale is 1 for a scene 750 pixels high.
    const double scale = H / 3000.0 * 4; // feature sizes follow the scene height
#pragma omp parallel for schedule(static)
    for (int y = 0; y < cv.m_nHeight; ++y) {
        uint8_t* row = cv.Row(y);
        for (int x = 0; x < cv.m_nWidth; ++x) {
            // Both ridge lines depend on x only, so each column splits into sky, far mountains and
            // meadow at fixed rows; where ridgeNear lies above ridgeFar the mountain band is
            // empty.
            const double ridgeFar = H * (0.05 + 0.5 * Fractal(x, 0, 300 * scale, 6, nSeed + 11));
            const double ridgeNear = H * (0.25 + 0.5 * Fractal(x, 0, 200 * scale, 6, nSeed + 13));
            double r, g, b;
            if (y < ridgeFar) { // sky and clouds
                const double t = y / H,
                             cloud = std::max(0.0, Fractal(x, y, 160 * scale, 5, nSeed + 17) - 0.5) * 2;
                r = 110 + 80 * t + 140 * cloud;
                g = 150 + 60 * t + 100 * cloud;
                b = 220 + 20 * t + 30 * cloud;
            } else if (y < ridgeNear) { // far rocky mountains
                const double rock = Fractal(x, y, 40 * scale, 5, nSeed + 19);
                r = 90 + 90 * rock;
                g = 95 + 80 * rock;
                b = 110 + 70 * rock;
            } else { // meadows with trees and stones
                const double ground = Fractal(x, y, 60 * scale, 6, nSeed + 23);
                const double trees = Fractal(x, y, 12 * scale, 3, nSeed + 29);
                r = 60 + 80 * ground;
                g = 100 + 90 * ground;
                b = 40 + 40 * ground;
                // High tree noise darkens the meadow into trees; very low values turn it grey as
                // stones.
                if (trees > 0.62) {
                    r *= 0.45;
                    g *= 0.55;
                    b *= 0.45;
                } else if (trees < 0.22) {
                    r = g = b = 150 + 60 * ground;
                }
            }
            row[3 * x] = Clamp8(r);
            row[3 * x + 1] = Clamp8(g);
            row[3 * x + 2] = Clamp8(b);
        }
    }
    AddSensorNoise(cv, nSeed, 4);
}

} // namespace

bool RenderScene(CSceneCanvas& canvas, int nWidth, int nHeight, int nKind, uint32_t nSeed) {
    // Rejects non-positive sizes and buffers CanAllocateBytes refuses, leaving the canvas
    // untouched.
    if (nWidth <= 0 || nHeight <= 0 || !CanAllocateBytes(uint64_t(nWidth) * uint64_t(nHeight) * 3))
        return false;
    canvas.m_nWidth = nWidth;
    canvas.m_nHeight = nHeight;
    canvas.m_pixels.assign(size_t(nWidth) * nHeight * 3, 0);
    // Any kind other than SCENE_PHOTO renders a map.
    if (nKind == SCENE_PHOTO)
        RenderPhoto(canvas, nSeed);
    else
        RenderMap(canvas, nSeed);
    return true;
}

void SampleScene(const CSceneCanvas& scene, double dX, double dY, uint8_t rgb[3]) {
    // Clamping just below the last index keeps ix + 1 and iy + 1 in range; points outside the
    // scene take the edge colour.
    const double sx = std::clamp(dX, 0.0, scene.m_nWidth - 1.001);
    const double sy = std::clamp(dY, 0.0, scene.m_nHeight - 1.001);
    const int ix = int(sx), iy = int(sy);
    const double tx = sx - ix, ty = sy - iy;
    const uint8_t* p0 = scene.Row(iy) + 3 * ix;
    const uint8_t* p1 = scene.Row(iy + 1) + 3 * ix;
    for (int k = 0; k < 3; ++k) {
        const double top = p0[k] + (p0[k + 3] - p0[k]) * tx, bottom = p1[k] + (p1[k + 3] - p1[k]) * tx;
        rgb[k] = Clamp8(top + (bottom - top) * ty);
    }
}

bool CutView(const CSceneCanvas& scene, double dCenterX, double dCenterY, double dAngleDeg, double dScale,
             uint32_t nWidth, uint32_t nHeight, CRasterImage& out) {
    if (!out.Create(nWidth, nHeight, 24, FORMAT_NONE)) return false;
    // Dividing by dScale shrinks the scene footprint, so a scale above 1 magnifies the view.
    const double a = dAngleDeg * PI / 180, ca = std::cos(a) / dScale, sa = std::sin(a) / dScale;
    const double hx = (nWidth - 1) / 2.0, hy = (nHeight - 1) / 2.0;
#pragma omp parallel for schedule(static)
    for (int v = 0; v < int(nHeight); ++v) {
        // v = 0 goes to the last stored row, so stored rows run bottom-up while v runs top-down
        // over the scene.
        uint8_t* row = out.RowBits(nHeight - 1 - uint32_t(v));
        for (uint32_t u = 0; u < nWidth; ++u) {
            // View offsets turned back into the scene (y is down, so a counter-clockwise view turn
            // shows the scene turned clockwise).
            const double du = u - hx, dv = v - hy;
            uint8_t rgb[3];
            SampleScene(scene, dCenterX + du * ca - dv * sa, dCenterY + du * sa + dv * ca, rgb);
            // Channels are reversed from the scene's red, green, blue order.
            row[3 * u] = rgb[2]; // stored blue, green, red
            row[3 * u + 1] = rgb[1];
            row[3 * u + 2] = rgb[0];
        }
    }
    return true;
}

bool MakeViewChain(int nKind, uint32_t nSeed, int nViews, uint32_t nWidth, uint32_t nHeight, double dOverlap,
                   bool bVertical, std::vector<std::unique_ptr<CRasterImage>>& views, CSceneCanvas* pScene,
                   std::vector<CViewPlacement>* pPlacements) {
    if (nViews < 1 || nWidth == 0 || nHeight == 0) return false;
    // A separate generator for view jitter; the scene itself is rendered from nSeed, so these
    // draws do not change its content.
    CRandom rnd(nSeed * 31u + 7u);
    std::vector<double> angles, scales;
    for (int i = 0; i < nViews; ++i) {
        // The first view is the reference with no turn and scale 1; the others turn by up to 3
        // degrees and scale between 0.93 and 1.07.
        angles.push_back(i == 0 ? 0.0 : rnd.Uniform(-3.0, 3.0));
        scales.push_back(i == 0 ? 1.0 : rnd.Uniform(0.93, 1.07));
    }
    // Scene footprint of a view along and across the chain, with room for the turn.
    const double along = (bVertical ? nHeight : nWidth) / 0.93,
                 across = (bVertical ? nWidth : nHeight) / 0.93;
    // For 960 wide views and overlap 0.4: along = 960 / 0.93 = 1032.3, step = 619.4.
    const double step = along * (1.0 - dOverlap);
    // For 960 x 720: across = 774.2, margin = 0.06 * 1806.5 + 8 = 116.4, room for the turn and the
    // centre jitter.
    const double margin = 0.06 * (along + across) + 8;
    // Three such views give sceneAlong = 1032.3 + 2 * 619.4 + 232.8 = 2503.9 and sceneAcross =
    // 1007.0, a 2503 x 1006 scene.
    const double sceneAlong = along + step * (nViews - 1) + 2 * margin, sceneAcross = across + 2 * margin;
    CSceneCanvas scene;
    const int sw = int(bVertical ? sceneAcross : sceneAlong), sh = int(bVertical ? sceneAlong : sceneAcross);
    if (!RenderScene(scene, sw, sh, nKind, nSeed)) return false;
    // views is cleared only after rendering succeeds; if a CutView fails, views keeps the views
    // made so far, the failed one included.
    views.clear();
    if (pPlacements) pPlacements->clear();
    for (int i = 0; i < nViews; ++i) {
        // Centres move up to 2% of the footprint along the chain and 3% across it.
        const double posAlong = margin + along / 2 + step * i + rnd.Uniform(-0.02, 0.02) * along;
        const double posAcross = sceneAcross / 2 + rnd.Uniform(-0.03, 0.03) * across;
        const CViewPlacement placement{bVertical ? posAcross : posAlong, bVertical ? posAlong : posAcross,
                                       angles[i], scales[i]};
        views.push_back(std::make_unique<CRasterImage>());
        if (!CutView(scene, placement.m_dCenterX, placement.m_dCenterY, placement.m_dAngleDeg,
                     placement.m_dScale, nWidth, nHeight, *views.back()))
            return false;
        if (pPlacements) pPlacements->push_back(placement);
    }
    // The scene is handed out only when every view was cut.
    if (pScene) *pScene = std::move(scene);
    return true;
}
