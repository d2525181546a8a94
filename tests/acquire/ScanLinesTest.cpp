// Scan lines into image rows: every depth and a run of widths that start, fill and overrun a
// vector of pixels, against a per-pixel reference written out from the sample layout.
#include "ScanLines.h"
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Sample i of a line: 8 bits as they are, 16 bits by their high byte, 1 bit as 0 or 255.
uint8_t ReferenceSample(const std::vector<uint8_t>& line, size_t i, int nDepth) {
    if (nDepth == 8) return line[i];
    if (nDepth == 16) {
        uint16_t n;
        std::memcpy(&n, &line[2 * i], 2);
        return uint8_t(n >> 8);
    }
    return (line[i / 8] & (0x80 >> (i % 8))) ? 255 : 0;
}

std::vector<uint32_t> Widths() {
    std::vector<uint32_t> widths;
    for (uint32_t n = 1; n <= 17; ++n)
        widths.push_back(n);
    for (uint32_t n : {31u, 32u, 33u, 63u, 64u, 65u, 257u})
        widths.push_back(n);
    return widths;
}

TEST(ScanLines, RgbLinesBecomeBgrRowsAtEveryDepthAndWidth) {
    constexpr uint32_t kLines = 3;
    constexpr uint8_t kUntouched = 0xA5;
    std::mt19937 random(11);
    for (const int nDepth : {1, 8, 16}) {
        for (const uint32_t nWidth : Widths()) {
            SCOPED_TRACE(testing::Message() << nDepth << " bit, " << nWidth << " pixels");
            // Lines with a few bytes of padding, as some devices deliver them.
            const size_t nLineBytes = (size_t(nWidth) * 3 * nDepth + 7) / 8 + 5;
            std::vector<uint8_t> data(nLineBytes * kLines);
            for (uint8_t& b : data)
                b = uint8_t(random());
            CRasterImage image;
            ASSERT_TRUE(image.Create(nWidth, kLines, 24));
            std::memset(image.Bits(), kUntouched, image.ImageBytes());
            RgbLinesToBgr(data.data(), nLineBytes, nDepth, image.PixelRows());

            const CRowView rows = image.PixelRows();
            for (uint32_t y = 0; y < kLines; ++y) {
                const std::vector<uint8_t> line(data.begin() + y * nLineBytes,
                                                data.begin() + (y + 1) * nLineBytes);
                const uint8_t* pRow = rows.Row(y);
                for (uint32_t x = 0; x < nWidth; ++x) {
                    ASSERT_EQ(pRow[3 * x + 0], ReferenceSample(line, 3 * x + 2, nDepth))
                        << "blue of " << x << "," << y;
                    ASSERT_EQ(pRow[3 * x + 1], ReferenceSample(line, 3 * x + 1, nDepth))
                        << "green of " << x << "," << y;
                    ASSERT_EQ(pRow[3 * x + 2], ReferenceSample(line, 3 * x + 0, nDepth))
                        << "red of " << x << "," << y;
                }
                // The row's padding stays as it was.
                for (size_t i = 3 * size_t(nWidth); i < image.RowBytes(); ++i)
                    ASSERT_EQ(pRow[i], kUntouched) << "padding byte " << i << " of row " << y;
            }
        }
    }
}

TEST(ScanLines, SingleSamplesFillOneChannelOrTheGreyRows) {
    std::mt19937 random(13);
    for (const int nDepth : {1, 8, 16}) {
        for (const uint32_t nWidth : Widths()) {
            SCOPED_TRACE(testing::Message() << nDepth << " bit, " << nWidth << " pixels");
            const size_t nLineBytes = (size_t(nWidth) * nDepth + 7) / 8 + 2;
            std::vector<uint8_t> data(nLineBytes * 2);
            for (uint8_t& b : data)
                b = uint8_t(random());
            const std::vector<uint8_t> line0(data.begin(), data.begin() + nLineBytes);
            const std::vector<uint8_t> line1(data.begin() + nLineBytes, data.end());

            // Green of a colour image: blue and red keep what they had.
            CRasterImage colour;
            ASSERT_TRUE(colour.Create(nWidth, 2, 24));
            std::memset(colour.Bits(), 7, colour.ImageBytes());
            SampleLinesToChannel(data.data(), nLineBytes, nDepth, false, 1, 3, colour.PixelRows());
            // Grey with line art: a set bit is black.
            CRasterImage grey;
            ASSERT_TRUE(grey.Create(nWidth, 2, 8));
            SampleLinesToChannel(data.data(), nLineBytes, nDepth, true, 0, 1, grey.PixelRows());

            for (uint32_t y = 0; y < 2; ++y) {
                const std::vector<uint8_t>& line = y ? line1 : line0;
                const uint8_t* pColour = colour.PixelRows().Row(y);
                const uint8_t* pGrey = grey.PixelRows().Row(y);
                for (uint32_t x = 0; x < nWidth; ++x) {
                    const uint8_t nSample = ReferenceSample(line, x, nDepth);
                    ASSERT_EQ(pColour[3 * x + 0], 7);
                    ASSERT_EQ(pColour[3 * x + 1], nSample);
                    ASSERT_EQ(pColour[3 * x + 2], 7);
                    ASSERT_EQ(pGrey[x], nDepth == 1 ? uint8_t(255 - nSample) : nSample);
                }
            }
        }
    }
}

} // namespace
