// Writes overlapping views of a synthetic scene, ready to be stitched:
//   quiltmere_examples <folder> [--views N] [--size WxH] [--kind map|photo] [--seed S] [--vertical]
//                               [--prefix Name] [--ext jpg|png|...]
// The files are <folder>/<prefix>1.<ext> ... <prefix>N.<ext>, in stitching order.
//   quiltmere_examples <folder> --tutorial
// writes the example images of the guided tutorials below <folder> instead.
#include "RasterImage.h"
#include "Scene.h"
#include "TutorialExamples.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns 2, which main hands back for any malformed or out-of-range argument.
int Usage() {
    std::fprintf(stderr, "usage: quiltmere_examples <folder> [--views N] [--size WxH] [--kind map|photo] "
                         "[--seed S] [--vertical] [--prefix Name] [--ext jpg|png]\n"
                         "       quiltmere_examples <folder> --tutorial\n");
    return 2;
}

// Matches the extension exactly, without a dot and case-sensitive, so "JPG" gives FORMAT_NONE and
// main rejects it.
uint32_t FormatOfExtension(const std::string& ext) {
    if (ext == "jpg" || ext == "jpeg") return FORMAT_JPG;
    if (ext == "png") return FORMAT_PNG;
    if (ext == "bmp") return FORMAT_BMP;
    if (ext == "tif" || ext == "tiff") return FORMAT_TIF;
    if (ext == "ppm" || ext == "pnm") return FORMAT_PNM;
    return FORMAT_NONE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string folder = argv[1];
    // Tutorial mode needs --tutorial to be the only option; combined with others it reaches the
    // loop below and is rejected as unknown.
    if (argc == 3 && std::strcmp(argv[2], "--tutorial") == 0) {
        std::string strError;
        if (WriteTutorialExamples(folder, strError)) return 0;
        std::fprintf(stderr, "quiltmere_examples: %s\n", strError.c_str());
        return 1;
    }
    // Defaults give three 960 x 720 map views, seed 2024, laid out horizontally and named
    // View1.jpg to View3.jpg.
    int nViews = 3;
    unsigned nWidth = 960, nHeight = 720, nSeed = 2024;
    int nKind = SCENE_MAP;
    bool bVertical = false;
    std::string prefix = "View", ext = "jpg";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails this test, falls through to the final
        // else and prints the usage.
        const bool bHasValue = i + 1 < argc;
        if (arg == "--views" && bHasValue) {
            // atoi returns 0 for text that is not a number, and the range check after the loop
            // rejects 0.
            nViews = std::atoi(argv[++i]);
        } else if (arg == "--size" && bHasValue) {
            if (std::sscanf(argv[++i], "%ux%u", &nWidth, &nHeight) != 2) return Usage();
        } else if (arg == "--kind" && bHasValue) {
            const std::string kind = argv[++i];
            if (kind != "map" && kind != "photo") return Usage();
            nKind = kind == "photo" ? SCENE_PHOTO : SCENE_MAP;
        } else if (arg == "--seed" && bHasValue) {
            // Text that is not a number parses as seed 0, which is accepted.
            nSeed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--vertical") {
            bVertical = true;
        } else if (arg == "--prefix" && bHasValue) {
            prefix = argv[++i];
        } else if (arg == "--ext" && bHasValue) {
            ext = argv[++i];
        } else {
            return Usage();
        }
    }
    // Checks run only after parsing, so options may come in any order and a later repeat overrides
    // an earlier one.
    const uint32_t nFormat = FormatOfExtension(ext);
    if (nViews < 1 || nViews > 16 || nWidth < 16 || nHeight < 16 || nWidth > 20000 || nHeight > 20000 ||
        nFormat == FORMAT_NONE)
        return Usage();

    std::vector<std::unique_ptr<CRasterImage>> views;
    // 0.4 is the overlap fraction between neighbouring views; every failure of MakeViewChain is
    // reported here as a memory shortage.
    if (!MakeViewChain(nKind, nSeed, nViews, nWidth, nHeight, 0.4, bVertical, views)) {
        std::fprintf(stderr, "quiltmere_examples: not enough memory for the scene\n");
        return 1;
    }
    for (int i = 0; i < nViews; ++i) {
        // Files are numbered from 1 in chain order.
        const std::string path = folder + "/" + prefix + std::to_string(i + 1) + "." + ext;
        // Stops at the first save that fails; files already written stay on disk.
        if (!views[i]->SaveFile(path, nFormat)) {
            std::fprintf(stderr, "quiltmere_examples: %s: %s\n", path.c_str(), views[i]->LastError().c_str());
            return 1;
        }
        // Each written path goes to stdout, one per line.
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
