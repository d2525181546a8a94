// The example images of the guided tutorials, written below one folder ("Example_images/"):
//   Drawing/Town plan/town_plan_1.gif, town_plan_2.gif        two overlapping views, 256 colours
//   Photo/Golden Horn Bay/1.jpg, 2.jpg, 3.jpg                  three overlapping landscape views
//   Map/Germany/topLeft.jpg, topRight.jpg, bottomLeft.jpg, bottomRight.jpg   a 2x2 map sheet
//   Manual/Bomber/bomber_left.tif, bomber_right.tif            an aircraft seen from above
// The two bomber views are related by the similarity that takes the right view's marked points to
// the left view's (BomberRightToLeft), and a wing-tip roundel is centred on each marked point, so
// stitching them by those points is exact. Same files on every run. Reentrant.
#pragma once

#include "Scene.h"

#include <string>

// Image coordinates (top-down pixels) of the features the manual tutorial stitches by.
struct CBomberPoints {
    int m_nX1, m_nY1, m_nX2, m_nY2;
};
constexpr CBomberPoints kBomberLeftPoints{324, 56, 326, 287};
constexpr CBomberPoints kBomberRightPoints{45, 57, 47, 292};
constexpr int kBomberWidth = 400;
constexpr int kBomberHeight = 360;

// The map sheet: four views of kMapViewWidth x kMapViewHeight in a 2x2 grid, cut from one scene.
// View i (0 top left, 1 top right, 2 bottom left, 3 bottom right) is centred on the scene point
// (kMapMargin + kMapViewWidth / 2 + (i % 2) * kMapStepX, kMapMargin + kMapViewHeight / 2 +
// (i / 2) * kMapStepY) and turned by kMapAngles[i] degrees (see CutView); the top left view is not
// turned, so its pixel (u, v) shows the scene at (u + kMapMargin + 0.5, v + kMapMargin + 0.5).
constexpr int kMapViewWidth = 640;
constexpr int kMapViewHeight = 480;
constexpr int kMapMargin = 32;
constexpr int kMapStepX = 448;
constexpr int kMapStepY = 336;
constexpr double kMapAngles[4] = {0.0, 0.4, -0.3, 0.5};
// The scene the map views are cut from; false when it cannot be held.
bool RenderMapSheet(CSceneCanvas& scene);

// Where the right bomber view's pixel (dX, dY) lies in the left view.
void BomberRightToLeft(double dX, double dY, double& dLeftX, double& dLeftY);

// Writes the whole set below strFolder (created as needed). False with strError naming the file
// or folder that could not be written.
bool WriteTutorialExamples(const std::string& strFolder, std::string& strError);
