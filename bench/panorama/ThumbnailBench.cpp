// thumbnail_bench <ThumbSize> <photo>...: the thumbnail reader (reduced JPEG decoding) against a
// full decode of the same files, both on all cores; prints photos per second of each and the ratio.
#include "RasterImage.h"
#include "ThumbPicture.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs read once per path on a new QThreadPool, whose default thread count is the ideal thread
// count, and returns paths per second of wall time. Failed reads are reported but still count in
// the rate.
template <class F> double PhotosPerSecond(const std::vector<std::string>& paths, F read) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> nFailed{0};
    QThreadPool pool;
    for (const std::string& strPath : paths)
        pool.start([&read, &nFailed, strPath] {
            if (!read(strPath)) ++nFailed;
        });
    pool.waitForDone();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (nFailed) std::fprintf(stderr, "%d files not read\n", int(nFailed));
    // paths is never empty here, since main requires at least one photo.
    return double(paths.size()) / dSeconds;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: thumbnail_bench thumb_size photo...\n");
        return 2;
    }
    const int nSize = std::atoi(argv[1]);
    const std::vector<std::string> paths(argv + 2, argv + argc);
    const double dThumbs = PhotosPerSecond(paths, [nSize](const std::string& strPath) {
        // The pictures are discarded; only whether ReadThumbPictures succeeded is counted.
        std::array<QImage, 3> pictures;
        return ReadThumbPictures(strPath, nSize, pictures);
    });
    const double dFull = PhotosPerSecond(paths, [](const std::string& strPath) {
        CRasterImage image;
        return image.LoadFile(strPath);
    });
    std::printf("photos: %zu, thumbnails/s: %.1f, full decodes/s: %.1f, ratio: %.2f\n", paths.size(), dThumbs,
                dFull, dThumbs / dFull);
    return 0;
}
