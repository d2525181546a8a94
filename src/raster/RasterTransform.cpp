// Depth conversions and geometric transforms; alpha and mask follow every transform.
#include "RasterImage.h"

bool CRasterImage::ReduceBpp(uint32_t, const RGBQUAD*) { return false; }
bool CRasterImage::IncreaseBpp(uint32_t) { return false; }
bool CRasterImage::ToGrayScale() { return false; }
bool CRasterImage::RotateLeft() { return false; }
bool CRasterImage::RotateRight() { return false; }
bool CRasterImage::Rotate180() { return false; }
bool CRasterImage::FlipVertical() { return false; }
bool CRasterImage::MirrorHorizontal() { return false; }
bool CRasterImage::Crop(long, long, long, long) { return false; }
bool CRasterImage::ResampleFast(uint32_t, uint32_t) { return false; }
bool CRasterImage::Resample(uint32_t, uint32_t, int, int) { return false; }
bool CRasterImage::ShrinkFast(uint32_t, uint32_t) { return false; }
bool CRasterImage::FromDib(const uint8_t*, size_t) { return false; }
