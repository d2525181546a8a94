// CRowViewOf<T>: rows of pixels that something else owns, as plain pointers for the row kernels.
//
// Row(y) is the y-th row in the order the view was made with: views of a CRasterImage (PixelRows,
// AlphaRows) count from the top, stepping backwards through the container's bottom-up storage with a
// negative stride; a view of a plain array (ArrayRows) counts in storage order. m_nStride is the signed
// distance in bytes from one row to the next; m_nWidth and m_nHeight count pixels; m_nBpp is bits per
// pixel (1, 4, 8 or 24 for image rows, 8 * sizeof(T) for arrays of T).
//
// Ownership: none. A view stays valid while its owner keeps the rows alive and does not resize them;
// copies are cheap. Thread safety: reads from any number of threads; writers keep to distinct rows.
// No bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <class T> struct CRowViewOf {
    T* m_pRow0 = nullptr;
    ptrdiff_t m_nStride = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nBpp = 0;

    T* Row(int64_t y) const {
        using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
        return reinterpret_cast<T*>(reinterpret_cast<Byte*>(m_pRow0) + ptrdiff_t(y) * m_nStride);
    }
    // Every writable view reads as well.
    operator CRowViewOf<const T>() const requires(!std::is_const_v<T>) {
        return {m_pRow0, m_nStride, m_nWidth, m_nHeight, m_nBpp};
    }
};

using CRowView = CRowViewOf<uint8_t>;
using CConstRowView = CRowViewOf<const uint8_t>;

// Top-down view of `height` rows stored bottom-up from `pBottom`, `rowBytes` apart.
template <class T>
CRowViewOf<T> BottomUpRows(T* pBottom, size_t rowBytes, uint32_t width, uint32_t height, uint32_t bpp) {
    if (!pBottom || height == 0) return {pBottom, 0, width, height, bpp};
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    T* pTop = reinterpret_cast<T*>(reinterpret_cast<Byte*>(pBottom) + (height - 1) * rowBytes);
    return {pTop, -ptrdiff_t(rowBytes), width, height, bpp};
}

// View of a dense array of `height` rows of `width` elements, in storage order.
template <class T> CRowViewOf<T> ArrayRows(T* pData, uint32_t width, uint32_t height) {
    return {pData, ptrdiff_t(width * sizeof(T)), width, height, uint32_t(8 * sizeof(T))};
}
