#include "MicroView.h"
#include "GuiTest.h"
#include "PaneHost.h"
#include "Strings.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

constexpr QPoint kUnset(-1, -1);

// Gradient images: pixel (x, y) is red x, green y, blue 7 (see MakeGradient).
struct CMicroFixture : CTwoPanes {
    explicit CMicroFixture(int nWidth2 = 60, int nHeight2 = 40) {
        MakeGradient(image1, 60, 40);
        MakeGradient(image2, nWidth2, nHeight2);
        ShowImages();
        host.m_options.m_nMicroViewCellSizeNum = 2; // 12:1, 27 pixels
    }
    CMicroViewRequest Request(int nPane, QPoint pt, int nPoint, bool bSideBySide = true) {
        return CMicroViewRequest{Pane(1), Pane(2), "a.png", "b.png", nPane, pt, nPoint, bSideBySide};
    }
};

// Shows the dialog as the user sees it; nothing it chooses depends on its being painted.
void Show(CMicroViewDlg2& dlg) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
}

QRgb BitmapAt(const CMicroViewBitmapRect& cell, int j, int i) {
    return cell.Bitmap().pixel(j, i) & 0xFFFFFF;
}

} // namespace

TEST(MicroView, ZoomSteps) {
    struct {
        int nStep, nZoom, nSpan;
    } cases[] = {{1, 8, 41}, {2, 12, 27}, {3, 16, 21}, {0, 12, 27}, {4, 12, 27}, {-1, 12, 27}};
    for (const auto& c : cases) {
        EXPECT_EQ(MicroViewZoomOf(c.nStep).m_nZoom, c.nZoom) << c.nStep;
        EXPECT_EQ(MicroViewZoomOf(c.nStep).m_nSpan, c.nSpan) << c.nStep;
    }
}

TEST(MicroView, ShownAreaIsMovedInsideTheImage) {
    struct {
        QPoint ptCentre;
        int nWidth, nHeight;
        QPoint ptTopLeft;
    } cases[] = {
        {{50, 40}, 100, 80, {37, 27}}, // centred
        {{2, 3}, 100, 80, {0, 0}},     // top-left corner
        {{98, 78}, 100, 80, {73, 53}}, // bottom-right corner
        {{99, 2}, 100, 80, {73, 0}},   // top-right corner
        {{5, 40}, 10, 80, {-17, 27}},  // narrower than the area: ends at the right edge
        {{50, 2}, 100, 5, {37, -22}},  // lower than the area
    };
    for (const auto& c : cases) {
        const QRect rc = MicroViewArea(c.ptCentre, 27, c.nWidth, c.nHeight);
        EXPECT_EQ(rc.topLeft(), c.ptTopLeft) << c.ptCentre.x() << "," << c.ptCentre.y();
        EXPECT_EQ(rc.size(), QSize(27, 27));
    }
}

TEST(MicroView, MagnifiedPictureHasGreyGridAndImagePixels) {
    CMicroFixture f;
    CMicroViewDlg2 dlg(f.Request(1, {2, 3}, 1), f.host.m_options);
    const CMicroViewBitmapRect& cell = *dlg.Cell(1);
    EXPECT_EQ(cell.ShownArea(), QRect(0, 0, 27, 27));
    EXPECT_EQ(cell.Bitmap().size(), QSize(27 * 12 + 1, 27 * 12 + 1));
    EXPECT_EQ(BitmapAt(cell, 0, 0), 0x808080u);
    EXPECT_EQ(BitmapAt(cell, 1, 0), 0xC0C0C0u);
    EXPECT_EQ(BitmapAt(cell, 12, 13), 0xC0C0C0u);
    EXPECT_EQ(BitmapAt(cell, 12 * 5 + 1, 12 * 4 + 11), qRgb(5, 4, 7) & 0xFFFFFFu);
    EXPECT_EQ(BitmapAt(cell, 12 * 26 + 6, 12 * 26 + 6), qRgb(26, 26, 7) & 0xFFFFFFu);
    EXPECT_EQ(cell.PixelAt({12 * 5 + 3, 12 * 4 + 3}), QPoint(5, 4));
    EXPECT_EQ(cell.PixelAt({27 * 12 + 2, 0}), kUnset);
    EXPECT_EQ(dlg.windowTitle(), LoadString(IDS_MICRO_VIEW_POINT1));
    EXPECT_EQ(dlg.ZoomButton(1)->text(), "8:1");
    EXPECT_EQ(dlg.ZoomButton(3)->text(), "16:1");
    EXPECT_TRUE(dlg.ZoomButton(2)->isChecked());
    EXPECT_FALSE(cell.cursor().pixmap().isNull()); // the point-1 cursor
}

TEST(MicroView, OkRightAfterOpeningTakesTheDoubleClickedPixel) {
    CMicroFixture f;
    // Chosen as the dialog opens, before any paint.
    EXPECT_EQ(CMicroViewDlg2(f.Request(1, {2, 3}, 1), f.host.m_options).Cell(1)->ResultPoint(), QPoint(2, 3));
    QPoint pt1, pt2;
    ActOnNextDialog<CMicroViewDlg2>([](CMicroViewDlg2* pDlg) { pDlg->OkButton()->click(); });
    ASSERT_TRUE(RunMicroView(f.Request(1, {2, 3}, 1), f.host.m_options, nullptr, pt1, pt2));
    EXPECT_EQ(pt1, QPoint(2, 3));
    EXPECT_EQ(pt2, kUnset); // pane 2 has no first point: its cell is empty
}

TEST(MicroView, PaneThatHadThePointKeepsItOnOk) {
    CMicroFixture f;
    f.Pane(1)->SetSecondPoint({5, 5});
    f.Pane(2)->SetSecondPoint({7, 8});
    CMicroViewDlg2 dlg(f.Request(1, {20, 20}, 2), f.host.m_options);
    Show(dlg);
    EXPECT_EQ(dlg.Cell(1)->ResultPoint(), kUnset);
    EXPECT_EQ(dlg.Cell(1)->ShownArea().topLeft(), QPoint(7, 7));
    // The other pane's cell is centred on its own second point.
    EXPECT_TRUE(dlg.Cell(2)->HasPicture());
    EXPECT_EQ(dlg.Cell(2)->ShownArea().topLeft(), QPoint(0, 0));
    EXPECT_EQ(dlg.Cell(2)->ResultPoint(), kUnset);
    EXPECT_EQ(dlg.TitleLabel(2)->text(), "b.png");
}

TEST(MicroView, ThePixelOfTheOtherPointIsRefused) {
    CMicroFixture f;
    f.Pane(1)->SetSecondPoint({10, 10});
    CMicroViewDlg2 dlg(f.Request(1, {10, 12}, 1), f.host.m_options);
    Show(dlg);
    CMicroViewBitmapRect* pCell = dlg.Cell(1);
    ASSERT_EQ(pCell->ResultPoint(), QPoint(10, 12));
    QTest::mouseClick(pCell, Qt::LeftButton, {}, pCell->ClientOf({10, 10}));
    EXPECT_EQ(pCell->ResultPoint(), QPoint(10, 12));
    EXPECT_EQ(pCell->Point(1), QPoint(10, 12));
    QTest::mouseClick(pCell, Qt::LeftButton, {}, pCell->ClientOf({11, 10}));
    EXPECT_EQ(pCell->ResultPoint(), QPoint(11, 10));
    EXPECT_EQ(pCell->Point(2), QPoint(10, 10));

    // Opened right on the other point: nothing is chosen.
    CMicroViewDlg2 onOther(f.Request(1, {10, 10}, 1), f.host.m_options);
    Show(onOther);
    EXPECT_EQ(onOther.Cell(1)->ResultPoint(), kUnset);
}

TEST(MicroView, ZoomChangeKeepsPointsAndIsStored) {
    CMicroFixture f;
    CMicroViewDlg2 dlg(f.Request(1, {2, 3}, 1), f.host.m_options);
    Show(dlg);
    CMicroViewBitmapRect* pCell = dlg.Cell(1);
    QTest::mouseClick(pCell, Qt::LeftButton, {}, pCell->ClientOf({4, 4}));
    ASSERT_EQ(pCell->ResultPoint(), QPoint(4, 4));
    dlg.ZoomButton(3)->click();
    EXPECT_EQ(f.host.m_options.m_nMicroViewCellSizeNum, 3);
    EXPECT_EQ(pCell->Zoom(), 16);
    EXPECT_EQ(pCell->size(), QSize(21 * 16 + 1, 21 * 16 + 1));
    EXPECT_EQ(pCell->ShownArea(), QRect(0, 0, 21, 21));
    pCell->repaint();
    EXPECT_EQ(pCell->ResultPoint(), QPoint(4, 4));
}

TEST(MicroView, ImageSmallerThanTheArea) {
    CMicroFixture f(10, 8);
    CMicroViewDlg2 dlg(f.Request(2, {5, 4}, 1), f.host.m_options);
    Show(dlg);
    CMicroViewBitmapRect* pCell = dlg.Cell(2);
    EXPECT_EQ(pCell->ShownArea(), QRect(-17, -19, 27, 27));
    EXPECT_EQ(pCell->ResultPoint(), QPoint(5, 4));
    // Image pixel (0, 0) is magnified pixel (17, 19); left of it the outside colour.
    EXPECT_EQ(BitmapAt(*pCell, 17 * 12 + 6, 19 * 12 + 6), qRgb(0, 0, 7) & 0xFFFFFFu);
    const RGBQUAD outside = f.image2.PixelColor(-1, 0);
    EXPECT_EQ(BitmapAt(*pCell, 16 * 12 + 6, 19 * 12 + 6),
              qRgb(outside.rgbRed, outside.rgbGreen, outside.rgbBlue) & 0xFFFFFFu);
    // A point off the image is of no use: refused.
    QTest::mouseClick(pCell, Qt::LeftButton, {}, pCell->ClientOf({-1, 0}));
    EXPECT_EQ(pCell->ResultPoint(), QPoint(5, 4));
    // Pane 1 has no first point: an empty cell with its text.
    EXPECT_FALSE(dlg.Cell(1)->HasPicture());
}

TEST(MicroView, LayoutsAndEmptyPanes) {
    CMicroFixture f;
    for (bool bSideBySide : {true, false}) {
        CMicroViewDlg2 dlg(f.Request(1, {30, 20}, 1, bSideBySide), f.host.m_options);
        Show(dlg);
        const QRect rc1 = dlg.Cell(1)->geometry();
        const QRect rc2 = dlg.Cell(2)->geometry();
        if (bSideBySide) {
            EXPECT_GT(rc2.left(), rc1.right());
            EXPECT_EQ(rc2.top(), rc1.top());
        } else {
            EXPECT_GT(rc2.top(), rc1.bottom());
            EXPECT_EQ(rc2.center().x(), rc1.center().x());
        }
    }
    f.Pane(2)->SetImage(nullptr, false);
    CMicroViewDlg2 dlg(f.Request(1, {30, 20}, 2), f.host.m_options);
    EXPECT_FALSE(dlg.Cell(2)->HasPicture());
    EXPECT_TRUE(dlg.TitleLabel(2)->text().isEmpty());
    EXPECT_EQ(dlg.TitleLabel(1)->text(), "a.png");
    EXPECT_EQ(dlg.windowTitle(), LoadString(IDS_MICRO_VIEW_POINT2));
}

TEST(MicroView, MarkersAndCrossHairArePainted) {
    CMicroFixture f;
    f.Pane(1)->SetSecondPoint({6, 6});
    CMicroViewDlg2 dlg(f.Request(1, {2, 3}, 1), f.host.m_options);
    Show(dlg);
    CMicroViewBitmapRect* pCell = dlg.Cell(1);
    QTest::mouseMove(pCell, pCell->ClientOf({10, 10}));
    ASSERT_TRUE(QTest::qWaitFor([pCell] { return pCell->HasCrossHair(); }));
    const QImage painted = pCell->grab().toImage();
    const auto at = [&painted](int x, int y) { return painted.pixel(x, y) & 0xFFFFFFu; };
    // Point 2 at (6, 6): black frame on the grid lines of its square, white one pixel outside.
    EXPECT_EQ(at(6 * 12, 6 * 12 + 11), 0x000000u);
    EXPECT_EQ(at(6 * 12 - 1, 6 * 12 + 11), 0xFFFFFFu);
    // Point 1 chosen at (2, 3) as the dialog opened: its digit's white body at offset (4, 1) + (5, 6).
    EXPECT_EQ(at(2 * 12 + 4 + 5, 3 * 12 + 1 + 6), 0xFFFFFFu);
    // The cross-hair frame around the magnified pixel under the mouse.
    EXPECT_EQ(at(10 * 12, 10 * 12 + 6), 0xFF8080u);
    EXPECT_EQ(at(10 * 12 + 12, 10 * 12 + 6), 0xFF8080u);
    EXPECT_EQ(at(10 * 12 + 6, 10 * 12 + 6), qRgb(10, 10, 7) & 0xFFFFFFu); // hollow
}
