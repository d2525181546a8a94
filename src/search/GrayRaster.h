// Grey and float rasters of the reference-point search, and the operations that make them: the grey
// search raster of an image, its pre-smoothing and the halving pyramid.
//
// Rows keep the container's bottom-up order: row 0 is the bottom line of the picture, x counts from
// the left, and row r starts at element r * width. A raster owns its array. Functions here are
// reentrant and split their rows over the OpenMP team. Allocation failure (including a size the
// machine cannot hold) throws std::bad_alloc, which the search job catches.
#pragma once

#include "MemoryLimit.h"
#include "RowView.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CRasterImage;

// Frees what calloc gave.
struct CPlaneFree {
    void operator()(void* p) const noexcept;
};

// A raster owns its zero-filled array of Height() rows of Width() elements; View() lends them to
// kernels as rows in storage order.
template <class T> class CSearchRaster {
  public:
    // Frees the old array and allocates a zero-filled one; a zero or negative size leaves it empty.
    void SetSize(int newHeight, int newWidth);
    int Width() const { return int(m_rows.m_nWidth); }
    int Height() const { return int(m_rows.m_nHeight); }
    T* Data() { return m_pData.get(); }
    const T* Data() const { return m_pData.get(); }
    T* Row(int r) { return m_rows.Row(r); }
    const T* Row(int r) const { return m_rows.Row(r); }
    CRowViewOf<T> View() { return m_rows; }
    CRowViewOf<const T> View() const { return m_rows; }

  private:
    std::unique_ptr<T[], CPlaneFree> m_pData;
    CMemoryReservation m_reservation; // the bytes of m_pData, held from the process's memory budget
    CRowViewOf<T> m_rows;
};

using CGrayRaster = CSearchRaster<uint8_t>;
using CFloatRaster = CSearchRaster<float>;

// Grey raster of the image at full size: (306 R + 601 G + 117 B) >> 10 of each pixel's colour
// (palette colour for indexed images, alpha ignored), 255 where a coverage mask marks no data.
CGrayRaster MakeSearchRaster(const CRasterImage& image);

// The search raster's pixels of a rectangle of an image, for work on a few small areas at full size
// without the whole raster. Positions are top-down image pixels (x from the left, y from the top).
struct CGrayWindow {
    CGrayRaster raster;                  // the rectangle, rows bottom-up like a search raster
    int left = 0, top = 0;               // the rectangle's top-left pixel in the image
    int imageWidth = 0, imageHeight = 0; // the whole image
    bool Holds(int x, int y) const {
        return x >= left && y >= top && x - left < raster.Width() && y - top < raster.Height();
    }
    // Image pixel (x, y), which the window must hold; the row runs on to the right.
    const uint8_t* At(int x, int y) const { return raster.Row(top + raster.Height() - 1 - y) + (x - left); }
};

// The window of [left, left + width) x [top, top + height), clipped to the image (possibly empty; an
// invalid image gives an empty one); its pixels are those MakeSearchRaster gives.
CGrayWindow MakeSearchWindow(const CRasterImage& image, int left, int top, int width, int height);

// Gaussian smoothing with a size x size kernel; pixels closer than size / 2 to an edge keep their
// value. The search always uses size 5 and sigma 1.0.
CGrayRaster GaussianSmooth(const CGrayRaster& src, int size, double sigma);

// Next pyramid level: half the width and height (an odd last row or column is dropped), each pixel
// the truncated mean of a 2 x 2 block.
CGrayRaster HalveRaster(const CGrayRaster& src);
