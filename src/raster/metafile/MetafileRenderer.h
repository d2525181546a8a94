// Rendering of WMF and EMF files in a separate, limited process. The converter libraries trust their
// input; run apart, a fault or a hang in them costs one refused file, never the program.
//
// The renderer program (quiltmere-metafile, installed beside quiltmere) gets the file's bytes as
// its standard input and two arguments: its address-space limit in bytes and its CPU-time limit in
// seconds, which it applies to itself before reading anything. It answers on standard output with
// one reply: the magic number, a status, then either the picture (width, height, and height rows of
// width premultiplied ARGB pixels in native 32-bit words, top row first) or a message (its length,
// then that many bytes of text). Standard error goes nowhere.
#pragma once

#include "RasterImage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kMetafileReplyMagic = 0x464D4D51; // "QMMF"
constexpr uint32_t kMetafileReplyPicture = 0;
constexpr uint32_t kMetafileReplyMessage = 1;
constexpr uint32_t kMaxMetafileMessage = 1024;
// Pictures are rendered at 96 DPI and scaled down so that their longer side is at most this.
constexpr uint32_t kMaxMetafileRenderSide = 8000;

// How to run the renderer. Limits guard against hostile files; the defaults leave ample room for
// real ones.
struct CMetafileRenderer {
    std::string m_strProgram;                     // empty: the installed renderer
    uint64_t m_nMemoryBytes = uint64_t(2) << 30;  // address space of the renderer process
    uint32_t m_nCpuSeconds = 30;                  // CPU time of the renderer process
    uint32_t m_nWallMilliseconds = 60000;         // elapsed time, enforced by this side
    const std::atomic<bool>* m_pCancel = nullptr; // when it becomes true the render is abandoned
};

// Where the installed renderer is: beside the running program, else where the build put it.
std::string MetafileRendererPath();

// Lets whoever runs jobs stop a metafile render: the loader polls `flag` (may be nullptr) while it
// waits for the renderer. Set once at start-up, before any loading.
void SetMetafileCancelFlag(const std::atomic<bool>* flag);

// The renderer settings the loader uses: the defaults and the flag given to SetMetafileCancelFlag.
CMetafileRenderer DefaultMetafileRenderer();

// Runs `renderer` on the metafile `data` and fills `image` (24 bpp with an alpha plane; uncovered
// pixels are white and transparent). On failure `error` says why: the renderer's own message, a
// crash, a limit, a cancel or a malformed reply.
bool RenderMetafile(const uint8_t* data, size_t size, const CMetafileRenderer& renderer, CRasterImage& image,
                    std::string& error);
