// The crop rectangle of the panes: dragging, handles, the coordinates dialog, zoom mapping,
// Escape, and the cut by double-click, on real widgets with the offscreen platform.
#include "GuiTest.h"
#include "PaneHost.h"
#include "SelRectDlg.h"
#include "StitchView.h"
#include "XDoc.h"

#include <QDateTime>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <memory>

namespace {

// Owns everything the view points at; pView is declared last, so it is destroyed first, before the
// image, document and host it refers to.
struct CCropFixture {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    std::unique_ptr<CStitchView> pView;

    // A pane of 300 x 200 client pixels showing a width x height gradient at the top left, the
    // crop tool on and the view active long enough for presses to count.
    CCropFixture(int nWidth, int nHeight) {
        // The SB and arm modes are switched off and the crop tool and its dialog switched on
        // before the view is built on this host.
        host.m_options.m_bIsSBMode = false;
        host.m_options.m_bIsArmMode = false;
        host.m_options.m_bIsCropMode = true;
        host.m_options.m_bIsShowCropDialog = true;
        pView = std::make_unique<CStitchView>(&host);
        pView->SetDocument(&doc);
        pView->resize(300, 200);
        pView->show();
        // The window must be exposed before grabs and synthetic mouse events reach a mapped
        // viewport.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView.get()));
        MakeGradient(image, nWidth, nHeight);
        image.CreateMask();
        pView->SetImage(&image, false);
        pView->setFocus();
        // qWaitFor spins the event loop until more than 10 ms have passed since focusing, so the
        // focus is processed and the first press is not ignored as too early.
        const qint64 nFocused = QDateTime::currentMSecsSinceEpoch();
        EXPECT_TRUE(
            QTest::qWaitFor([nFocused] { return QDateTime::currentMSecsSinceEpoch() - nFocused > 10; }));
    }
    QWidget* Viewport() const { return pView->viewport(); }
    // Two moves between press and release make this a drag that passes through the midpoint, not a
    // plain click.
    void Drag(QPoint ptFrom, QPoint ptTo) {
        QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, ptFrom);
        QTest::mouseMove(Viewport(), (ptFrom + ptTo) / 2);
        QTest::mouseMove(Viewport(), ptTo);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, ptTo);
    }
    CSelRectDlg* Dialog() const { return pView->CropDialog(); }
    // Reads the current value of the dialog spin box with the given id.
    int Value(int nId) const { return Dialog()->Edit(nId)->value(); }
};

} // namespace

// A press and release at the same spot leaves the tool idle (state 1), emits no cropCompleted and
// keeps the dialog hidden.
TEST(CropTool, AClickMakesNoRectangle) {
    CCropFixture f(120, 80);
    QSignalSpy completed(f.pView.get(), &CxView::cropCompleted);
    QTest::mouseClick(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(f.pView->CropState(), 1);
    EXPECT_EQ(completed.count(), 0);
    EXPECT_FALSE(f.Dialog()->isVisible());
}

// After a drag the view is in state 4 with one cropCompleted, and the dialog shows inclusive
// coordinates: from (40, 30) to (10, 50) gives left 10, right 40, top 30, bottom 50, width 40 - 10
// + 1 = 31 and height 50 - 30 + 1 = 21.
TEST(CropTool, DraggingDrawsARectangleAndFillsTheDialog) {
    CCropFixture f(120, 80);
    QSignalSpy completed(f.pView.get(), &CxView::cropCompleted);
    f.Drag(QPoint(40, 30), QPoint(10, 50)); // up-left start, so the corners come out sorted
    EXPECT_EQ(f.pView->CropState(), 4);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(10, 30), QPoint(40, 50)));
    EXPECT_TRUE(f.Dialog()->isVisible());
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_LEFT), 10);
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_RIGHT), 40);
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_TOP), 30);
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_BOTTOM), 50);
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_WIDTH), 31);
    EXPECT_EQ(f.Value(CSelRectDlg::IDC_HEIGHT), 21);
    EXPECT_EQ(f.Dialog()->CornerLabel(CSelRectDlg::IDC_TOP_RIGHT)->text(), "(40, 30)");
    EXPECT_EQ(f.Dialog()->CornerLabel(CSelRectDlg::IDC_BOTTOM_LEFT)->text(), "(10, 50)");
    // The outline is painted over the picture, and goes with Escape.
    const QImage shown = f.Viewport()->grab().toImage();
    EXPECT_NE(shown.pixel(10, 40), GradientColor(QPoint(10, 40)));
    EXPECT_EQ(shown.pixel(15, 45), GradientColor(QPoint(15, 45)));
    // Escape returns to state 1, hides the dialog and removes the outline from the next grab.
    QTest::keyClick(f.pView.get(), Qt::Key_Escape);
    EXPECT_EQ(f.pView->CropState(), 1);
    EXPECT_FALSE(f.Dialog()->isVisible());
    EXPECT_EQ(f.Viewport()->grab().toImage().pixel(10, 40), GradientColor(QPoint(10, 40)));
}

TEST(CropTool, DraggingACornerAcrossTheOppositeOneKeepsTheRectangleValid) {
    CCropFixture f(120, 80);
    f.Drag(QPoint(20, 20), QPoint(60, 50));
    // Hit part 8 is the bottom-right corner, as the HitPartsAndCursors table shows.
    ASSERT_EQ(f.pView->CropHitTest(QPoint(60, 50)), 8);
    // The corner of (20, 20)-(60, 50) is taken to (5, 10), past the fixed top-left (20, 20); the
    // rectangle comes out as (5, 10)-(20, 20), so the dragged corner becomes the top-left one.
    f.Drag(QPoint(60, 50), QPoint(5, 10)); // bottom-right grabbed, taken past the top-left
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(5, 10), QPoint(20, 20)));
    EXPECT_LE(f.Value(CSelRectDlg::IDC_LEFT), f.Value(CSelRectDlg::IDC_RIGHT));
    EXPECT_LE(f.Value(CSelRectDlg::IDC_TOP), f.Value(CSelRectDlg::IDC_BOTTOM));
    // The top edge moves only the top; the inside moves the whole rectangle, kept in the image.
    f.Drag(QPoint(12, 10), QPoint(40, 2));
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(5, 2), QPoint(20, 20)));
    // Moving the 16-pixel-wide rectangle 188 pixels right would leave the 120-pixel image, so it
    // stops with right 119 and left 119 - 15 = 104; its vertical span stays 2 to 20.
    f.Drag(QPoint(12, 12), QPoint(200, 12));
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(104, 2), QPoint(119, 20)));
    // A press outside starts a new rectangle from there.
    f.Drag(QPoint(30, 60), QPoint(50, 70));
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(30, 60), QPoint(50, 70)));
}

// For the rectangle (20, 30)-(120, 90): 1 to 3 are the top-left, top and top-right parts, 4 and 5
// the left and right edges, 6 to 8 the bottom-left, bottom and bottom-right, 9 the inside and 0
// outside. Points a few pixels beyond an edge still hit it, but (16, 60) and (70, 95) are far
// enough out to give 0 and the arrow cursor.
TEST(CropTool, HitPartsAndCursors) {
    CCropFixture f(200, 150);
    // The arguments are left, top, right and bottom, all inclusive, as the zoom test's (2, 3, 5,
    // 7) drawn at (8, 12)-(23, 31) shows.
    f.pView->SetCropRectFromDialog(20, 30, 120, 90);
    struct CRow {
        QPoint m_pt;
        int m_nHit;
        Qt::CursorShape m_cursor;
    };
    const CRow rows[] = {
        {QPoint(17, 27), 1, Qt::SizeFDiagCursor},  {QPoint(70, 33), 2, Qt::SizeVerCursor},
        {QPoint(124, 34), 3, Qt::SizeBDiagCursor}, {QPoint(22, 60), 4, Qt::SizeHorCursor},
        {QPoint(118, 60), 5, Qt::SizeHorCursor},   {QPoint(20, 90), 6, Qt::SizeBDiagCursor},
        {QPoint(70, 94), 7, Qt::SizeVerCursor},    {QPoint(123, 87), 8, Qt::SizeFDiagCursor},
        {QPoint(70, 60), 9, Qt::SizeAllCursor},    {QPoint(16, 60), 0, Qt::ArrowCursor},
        {QPoint(70, 95), 0, Qt::ArrowCursor},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_nHit);
        EXPECT_EQ(f.pView->CropHitTest(row.m_pt), row.m_nHit);
        // The corner cursors are diagonal, SizeFDiag for top-left and bottom-right and SizeBDiag
        // for the other two; the edges get the vertical or horizontal size cursor.
        EXPECT_EQ(CxView::CropCursor(row.m_nHit), row.m_cursor);
    }
}

// Starting from (30, 20)-(60, 40), each edit works on the result of the previous row, so the order
// matters. Width 500 spans 0 to 119; left 200 is held at 119; width 20 from left 10 gives right
// 29; bottom 5 is held at top 20 and 900 at 79; height 70 keeps bottom 79 and moves top to 10;
// right 3 is held at left 10.
TEST(CropTool, DialogEditsAreLimitedToTheImage) {
    CCropFixture f(120, 80);
    f.Drag(QPoint(30, 20), QPoint(60, 40));
    struct CRow {
        int m_nId;
        int m_nValue;
        QRect m_rect;
    };
    const CRow rows[] = {
        {CSelRectDlg::IDC_WIDTH, 500, QRect(QPoint(0, 20), QPoint(119, 40))}, // wider than the image
        {CSelRectDlg::IDC_LEFT, 200, QRect(QPoint(119, 20), QPoint(119, 40))},
        {CSelRectDlg::IDC_LEFT, 10, QRect(QPoint(10, 20), QPoint(119, 40))},
        {CSelRectDlg::IDC_WIDTH, 20, QRect(QPoint(10, 20), QPoint(29, 40))},
        {CSelRectDlg::IDC_BOTTOM, 5, QRect(QPoint(10, 20), QPoint(29, 20))},
        {CSelRectDlg::IDC_BOTTOM, 900, QRect(QPoint(10, 20), QPoint(29, 79))},
        {CSelRectDlg::IDC_HEIGHT, 70, QRect(QPoint(10, 10), QPoint(29, 79))},
        {CSelRectDlg::IDC_TOP, 0, QRect(QPoint(10, 0), QPoint(29, 79))},
        {CSelRectDlg::IDC_RIGHT, 3, QRect(QPoint(10, 0), QPoint(10, 79))},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_nId);
        f.Dialog()->Edit(row.m_nId)->setValue(row.m_nValue);
        // The dialog's own rectangle and the view's match after each edit, and the width and
        // height boxes are recomputed from them.
        EXPECT_EQ(f.Dialog()->Rect(), row.m_rect);
        EXPECT_EQ(f.pView->CropRect(), row.m_rect);
        EXPECT_EQ(f.Value(CSelRectDlg::IDC_WIDTH), row.m_rect.width());
        EXPECT_EQ(f.Value(CSelRectDlg::IDC_HEIGHT), row.m_rect.height());
    }
    EXPECT_EQ(f.Dialog()->CornerLabel(CSelRectDlg::IDC_BOTTOM_RIGHT)->text(), "(10, 79)");
    // The close box hides it for this view.
    f.Dialog()->close();
    EXPECT_FALSE(f.Dialog()->isVisible());
    EXPECT_FALSE(f.pView->IsShowCropDialog());
}

TEST(CropTool, ZoomedRectanglesCoverWholePixels) {
    CCropFixture f(60, 40);
    f.pView->SetZoom(4);
    QSignalSpy completed(f.pView.get(), &CxView::cropCompleted);
    // Setting a rectangle from the dialog, with none there before, counts as one completed crop.
    f.pView->SetCropRectFromDialog(2, 3, 5, 7);
    EXPECT_EQ(completed.count(), 1); // the first rectangle from the dialog is a completed one
    // Scrolled to the origin, client and zoomed coordinates coincide. At zoom 4, image pixels 2 to
    // 5 cover x 8 to 6 * 4 - 1 = 23, and 3 to 7 cover y 12 to 31.
    f.pView->ScrollTo(QPoint(0, 0));
    EXPECT_EQ(f.pView->CropRectDrawn(), QRect(QPoint(8, 12), QPoint(23, 31)));
    // Dragging at zoom 4 takes whole image pixels; a zoom change keeps the image rectangle.
    f.Drag(QPoint(41, 41), QPoint(50, 62));
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(10, 10), QPoint(12, 15)));
    // The image rectangle is unchanged by the zoom, while the drawn one shrinks, with left 10
    // drawn at 5.
    f.pView->SetZoom(0.5);
    EXPECT_EQ(f.pView->CropRect(), QRect(QPoint(10, 10), QPoint(12, 15)));
    EXPECT_EQ(f.pView->CropRectDrawn(), QRect(QPoint(5, 5), QPoint(6, 7)));
}

TEST(CropTool, DoubleClickInsideCuts) {
    CCropFixture f(100, 100);
    f.pView->SetFirstPoint(QPoint(60, 20));
    f.pView->SetSecondPoint(QPoint(10, 10));
    // The first point (60, 20) lies outside the crop and the second (10, 10) on its top-left
    // corner.
    f.host.m_bFirstMode = true; // a point tool would take a double-click that the crop did not
    f.pView->SetCropRectFromDialog(10, 10, 59, 59);
    // A double-click at (80, 80), outside the rectangle (10, 10)-(59, 59), neither cuts nor places
    // a point.
    QTest::mouseDClick(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 80));
    EXPECT_EQ(f.image.Width(), 100u);
    EXPECT_FALSE(f.pView->IsModified());
    EXPECT_EQ(f.pView->FirstPoint(), QPoint(60, 20));
    // (59, 59) is the inclusive bottom-right pixel, so it counts as inside; the cut keeps 59 - 10
    // + 1 = 50 pixels each way, and the new (0, 0) is the old (10, 10).
    QTest::mouseDClick(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(59, 59));
    EXPECT_EQ(f.image.Width(), 50u);
    EXPECT_EQ(f.image.Height(), 50u);
    EXPECT_EQ(f.image.PixelColor(0, 0), (RGBQUAD{7, 10, 10, 0}));
    EXPECT_TRUE(f.image.HasMask());
    // Points move with the cut. The first point (60, 20) falls outside the 50-pixel image and is
    // cleared. The second point (10, 10) shifts to (0, 0).
    EXPECT_FALSE(f.pView->IsFirstPointSet());
    EXPECT_EQ(f.pView->SecondPoint(), QPoint(0, 0));
    EXPECT_TRUE(f.pView->IsModified());
    EXPECT_EQ(f.pView->CropState(), 1);
    EXPECT_FALSE(f.Dialog()->isVisible());
}

// Turning pan mode on ends the crop tool and its rectangle, and later dialog rectangles are
// ignored until the tool is back.
TEST(CropTool, ToolOffEndsTheRectangle) {
    CCropFixture f(100, 100);
    f.pView->SetCropRectFromDialog(1, 2, 3, 4);
    f.pView->SetPanMode(true);
    EXPECT_EQ(f.pView->CropState(), 1);
    EXPECT_FALSE(f.pView->IsCropMode());
    f.pView->SetCropRectFromDialog(1, 2, 3, 4); // nothing while the tool is off
    EXPECT_EQ(f.pView->CropState(), 1);
}

// Each row gives the view's screen rectangle, the press point and the expected top-left of a 200 x
// 150 dialog on a 1920 x 1080 screen. In the first row, 920 is the view's right end 900 plus 20.
// In the third, 100 is the view's left 300 less the dialog's 200. In the fourth, 1700 is 1920 less
// 200 and 20.
TEST(CropTool, DialogPlacement) {
    const QSize screen(1920, 1080), dialog(200, 150);
    struct CRow {
        QRect m_view;
        QPoint m_press;
        QPoint m_expected;
    };
    const CRow rows[] = {
        {QRect(100, 100, 800, 600), QPoint(300, 300), QPoint(920, 670)},   // right of the view
        {QRect(100, 100, 1700, 950), QPoint(600, 300), QPoint(100, 910)},  // at its left, low
        {QRect(300, 100, 1600, 600), QPoint(400, 300), QPoint(100, 670)},  // left of the view
        {QRect(100, 100, 1700, 600), QPoint(200, 300), QPoint(1700, 670)}, // at the screen's right
    };
    for (const CRow& row : rows)
        EXPECT_EQ(CSelRectDlg::Placement(row.m_view, row.m_press, dialog, screen), row.m_expected);
}
