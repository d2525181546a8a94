// panorama_photos <folder> <count> <width>: writes photo1.jpg ... photoN.jpg, views of one generated
// scene taken by a camera turned 18 degrees further for each photo, at width x (3/4 width).
#include "PanoramaScenes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: panorama_photos folder count width\n");
        return 2;
    }
    using namespace panorama_scenes;
    const std::string strFolder = argv[1];
    const int n = std::atoi(argv[2]);
    const uint32_t w = uint32_t(std::atoi(argv[3])), h = w * 3 / 4;
    const double dFocal = w;
    // The scene plane spans every view; it is generated at the views' pixel density.
    const double dHalfSpan = std::tan((9.0 * (n - 1) + 30) * kPi / 180) * dFocal;
    CRasterImage scene;
    MakeScene(scene, uint32_t(2 * dHalfSpan), uint32_t(1.4 * h), 7);
    for (int i = 0; i < n; ++i) {
        CRasterImage view;
        MakeView(scene, 18.0 * (i - (n - 1) / 2.0), 0.5 * (i % 3 - 1), 0.92 + 0.06 * (i % 4), view, w, h,
                 dFocal);
        if (!view.SaveFile(strFolder + "/photo" + std::to_string(i + 1) + ".jpg", FORMAT_JPG)) return 1;
    }
    return 0;
}
