// How much memory an image may take: checked before allocating so that an image the machine cannot
// hold fails cleanly instead of the process being killed when its pages are touched.
#pragma once

#include <cstdint>

// True when `bytes` more can be allocated without exceeding the memory the system reports as
// available (MemAvailable, less a reserve) or the process's address-space limit.
bool CanAllocateBytes(uint64_t bytes);
// Bytes of one row of `width` pixels at `bpp`, padded to 4 bytes; 0 on overflow.
uint64_t PaddedRowBytes(uint64_t width, uint32_t bpp);
