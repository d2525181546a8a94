/*
 * StitchView: tests the pane view on shown widgets. It covers the stitch line's ends, the veil
 * drawn on one side of the line, the drawing of a single point, and rotations and flips that carry
 * points with the content and keep the pane's centre. It also covers filling masked-out pixels
 * white, placing reference points across two panes through the host's mode flags, the open button,
 * and named points published in the window title. CPaneFixture builds a shown view, and many
 * checks grab its viewport.
 */
#include "StitchView.h"
#include "GuiTest.h"
#include "PaneHost.h"
#include "StitchLine.h"
#include "XDoc.h"

#include <QPushButton>
#include <functional>
#include <memory>

namespace {

// pView is declared last, so it is destroyed first, before the image, document and host it uses.
struct CPaneFixture {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    std::unique_ptr<CStitchView> pView;

    CPaneFixture(int nClientW, int nClientH, int nPane = 1) {
        host.m_options.m_bIsSBMode = false;
        host.m_options.m_bIsArmMode = false;
        pView = std::make_unique<CStitchView>(&host);
        // With no frame, the pane number alone is set; VeilSide uses it to choose which side to
        // veil.
        pView->SetFrame(nullptr, nPane);
        pView->SetDocument(&doc);
        pView->resize(nClientW, nClientH);
        pView->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView.get()));
    }
    QImage Grab() const { return pView->viewport()->grab().toImage(); }
};

// True for a neutral grey within 2 of 128, which is how the veil looks over a black image.
bool IsVeiled(QRgb c) {
    return std::abs(qRed(c) - 128) <= 2 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

} // namespace

// Each row gives two points and the expected ends where the line through them crosses the 100 x 80
// border. For steep lines the first end is on top; for flat ones it is on the left. For example,
// (40, 20)-(50, 60) moves 1 in x per 4 in y, so it meets y 0 at x 35 and y 80 at x 55. (60,
// 30)-(20, 10) rises 1 per 2, reaching (0, 0) and (100, 50).
TEST(StitchView, StitchLineEnds) {
    struct CRow {
        const char* m_pszName;
        QPoint z1;
        QPoint z2;
        QPoint a;
        QPoint b;
    };
    // A 100 x 80 zoomed image; the ends are where the line crosses its border.
    const CRow rows[] = {
        {"vertical", QPoint(30, 50), QPoint(30, 10), QPoint(30, 0), QPoint(30, 80)},
        {"steep, top to bottom", QPoint(40, 20), QPoint(50, 60), QPoint(35, 0), QPoint(55, 80)},
        {"steep, top to left side", QPoint(10, 8), QPoint(5, 28), QPoint(12, 0), QPoint(0, 48)},
        {"flat, corner to right side", QPoint(60, 30), QPoint(20, 10), QPoint(0, 0), QPoint(100, 50)},
        {"flat, falling", QPoint(20, 40), QPoint(60, 30), QPoint(0, 45), QPoint(100, 20)},
        {"horizontal", QPoint(20, 40), QPoint(70, 40), QPoint(0, 40), QPoint(100, 40)},
        {"diagonal", QPoint(10, 10), QPoint(40, 40), QPoint(0, 0), QPoint(80, 80)},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, z1, z2, a, b] = row;
        SCOPED_TRACE(pszName);
        QPoint ptA;
        QPoint ptB;
        ASSERT_TRUE(StitchLineEnds(z1, z2, 100, 80, ptA, ptB));
        ASSERT_EQ(ptA, a);
        ASSERT_EQ(ptB, b);
    }
}

// Points left outside the image (after a resize) may give a line that misses it entirely.
TEST(StitchView, StitchLineMissingTheImage) {
    QPoint ptA;
    QPoint ptB;
    // These three lines pass below, under and left of the image, so false is returned.
    ASSERT_FALSE(StitchLineEnds(QPoint(150, 120), QPoint(170, 125), 100, 50, ptA, ptB));
    ASSERT_FALSE(StitchLineEnds(QPoint(150, 80), QPoint(150, 90), 100, 50, ptA, ptB));
    ASSERT_FALSE(StitchLineEnds(QPoint(-30, 10), QPoint(-20, 60), 100, 50, ptA, ptB));
    // A huge zoomed image still finds its ends at once.
    ASSERT_TRUE(StitchLineEnds(QPoint(1000, 7), QPoint(1001, 400000), 500000, 400000, ptA, ptB));
    ASSERT_EQ(ptA.y(), 0);
    ASSERT_EQ(ptB.y(), 400000);
}

TEST(StitchView, VeilSide) {
    struct CRow {
        const char* m_pszName;
        int pane;
        QPoint p1;
        QPoint p2;
        QPoint veiled;
        QPoint clear;
    };
    // Pane 1 veils the side away from the top-left corner, pane 2 the side of it.
    const CRow rows[] = {
        {"pane 1, vertical", 1, QPoint(50, 10), QPoint(50, 60), QPoint(80, 40), QPoint(20, 40)},
        {"pane 2, vertical", 2, QPoint(50, 10), QPoint(50, 60), QPoint(20, 40), QPoint(80, 40)},
        {"pane 1, horizontal", 1, QPoint(10, 30), QPoint(90, 30), QPoint(50, 60), QPoint(50, 10)},
        {"pane 2, horizontal", 2, QPoint(10, 30), QPoint(90, 30), QPoint(50, 10), QPoint(50, 60)},
        {"pane 1, diagonal", 1, QPoint(30, 10), QPoint(70, 50), QPoint(85, 10), QPoint(10, 70)},
        {"pane 2, diagonal", 2, QPoint(30, 10), QPoint(70, 50), QPoint(10, 70), QPoint(85, 10)},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, pane, p1, p2, veiled, clear] = row;
        SCOPED_TRACE(pszName);
        CPaneFixture f(100, 80, pane);
        // On a black image, veiled pixels turn mid grey and clear ones stay black.
        f.image.Create(100, 80, 24); // black
        f.pView->SetImage(&f.image, false);
        f.pView->SetFirstPoint(p1);
        f.pView->SetSecondPoint(p2);
        const QImage shot = f.Grab();
        ASSERT_TRUE(IsVeiled(shot.pixel(veiled)));
        ASSERT_EQ(shot.pixel(clear), qRgb(0, 0, 0));
        // The 3-pixel segment between the points in the stitch line colour (red by default).
        f.host.m_options.m_nStitchLineColor = 0x0000FF;
        const QImage lined = f.Grab();
        ASSERT_EQ(lined.pixel((p1 + p2) / 2), qRgb(255, 0, 0));
    }
}

TEST(StitchView, OnePointDrawsNoLineNorVeil) {
    CPaneFixture f(100, 80);
    f.image.Create(100, 80, 24);
    f.pView->SetImage(&f.image, false);
    f.pView->SetFirstPoint(QPoint(50, 40));
    const QImage shot = f.Grab();
    // With one point, every non-black pixel lies within x 43 to 57 and y 36 to 53 of the point at
    // (50, 40), and more than 20 are lit.
    int nNonBlack = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            if (shot.pixel(x, y) != qRgb(0, 0, 0)) {
                ++nNonBlack;
                // Only the circle and glyph 1 around the point.
                ASSERT_TRUE(std::abs(x - 50) <= 7 && y - 40 >= -4 && y - 40 <= 13);
            }
    ASSERT_TRUE(nNonBlack > 20);
}

TEST(StitchView, TransformsMapPoints) {
    struct CRow {
        const char* m_pszName;
        int operation;
        QSize size;
        QPoint point;
        QPoint mapped;
    };
    // 0 left, 1 right, 2 180 degrees, 3 flip, 4 mirror.
    const CRow rows[] = {
        {"left 100x50", 0, QSize(100, 50), QPoint(0, 0), QPoint(0, 99)},
        {"right 100x50", 1, QSize(100, 50), QPoint(0, 0), QPoint(49, 0)},
        {"left 400x300", 0, QSize(400, 300), QPoint(10, 20), QPoint(20, 389)},
        {"right 400x300", 1, QSize(400, 300), QPoint(10, 20), QPoint(279, 10)},
        {"180 400x300", 2, QSize(400, 300), QPoint(10, 20), QPoint(389, 279)},
        {"flip 400x300", 3, QSize(400, 300), QPoint(10, 20), QPoint(10, 279)},
        {"mirror 400x300", 4, QSize(400, 300), QPoint(10, 20), QPoint(389, 20)},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, operation, size, point, mapped] = row;
        SCOPED_TRACE(pszName);
        CPaneFixture f(90, 70);
        MakeGradient(f.image, size.width(), size.height());
        // A marker pixel at the point checks that the mapped point still sits on the same content.
        const RGBQUAD marker{1, 2, 3, 0};
        f.image.SetPixelColor(point.x(), point.y(), marker);
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(4);
        f.pView->ScrollTo(QPoint(60, 40));
        const QPoint ptMiddle(45, 35);
        // Records the image pixel under the pane's middle before the operation, at zoom 4 and
        // scrolled away from the origin.
        const QPoint ptCentreBefore = f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptMiddle));
        f.pView->SetFirstPoint(point);
        f.pView->SetSecondPoint(QPoint(size.width() - 1, size.height() - 1));
        // Member function pointers are wrapped in std::function and picked by the row's operation
        // code.
        const std::function<void(CStitchView&)> operations[] = {
            &CStitchView::RotateLeftImage, &CStitchView::RotateRightImage, &CStitchView::Rotate180Image,
            &CStitchView::FlipImage, &CStitchView::MirrorImage};
        operations[operation](*f.pView);
        ASSERT_EQ(f.pView->FirstPoint(), mapped);
        ASSERT_TRUE(f.pView->IsFirstPointSet());
        ASSERT_TRUE(f.pView->IsModified());
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), 4.0);
        // The point is still on its content.
        ASSERT_EQ(f.image.PixelColor(mapped.x(), mapped.y()), marker);
        // The same content stays in the middle of the pane (within the centre's rounding).
        const QPoint ptCentreAfter = f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptMiddle));
        const QRgb before = GradientColor(ptCentreBefore);
        bool bFound = false;
        // The centre may move by a pixel through rounding, so the original colour is searched for
        // in the 3 x 3 neighbourhood.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const RGBQUAD c = f.image.PixelColor(ptCentreAfter.x() + dx, ptCentreAfter.y() + dy);
                bFound = bFound || qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue) == before;
            }
        ASSERT_TRUE(bFound);
    }
}

TEST(StitchView, Rotating180TwiceRestoresPoints) {
    CPaneFixture f(90, 70);
    // Odd sizes and a scrolled, zoomed pane make any off-by-one in the 180-degree mapping show
    // after two turns.
    MakeGradient(f.image, 301, 157);
    f.pView->SetImage(&f.image, false);
    f.pView->SetZoom(3);
    f.pView->ScrollTo(QPoint(200, 100));
    f.pView->SetFirstPoint(QPoint(0, 156));
    f.pView->SetSecondPoint(QPoint(123, 45));
    f.pView->Rotate180Image();
    f.pView->Rotate180Image();
    ASSERT_EQ(f.pView->FirstPoint(), QPoint(0, 156));
    ASSERT_EQ(f.pView->SecondPoint(), QPoint(123, 45));
    ASSERT_DOUBLE_EQ(f.pView->Zoom(), 3.0);
}

TEST(StitchView, FillTransparentWhite) {
    for (uint32_t nBpp : {8u, 24u}) {
        CPaneFixture f(50, 50);
        f.image.Create(4, 3, nBpp);
        // The 8-bit image gets a grey palette so its pixels read back as colours.
        if (nBpp == 8) f.image.SetGrayPalette();
        ASSERT_TRUE(f.image.CreateAlpha());
        ASSERT_TRUE(f.image.CreateMask());
        // Mask value 0 marks the two pixels that get filled; the others must stay black, and the
        // alpha channel is dropped.
        f.image.Mask()->SetPixelIndex(1, 0, 0);
        f.image.Mask()->SetPixelIndex(3, 2, 0);
        f.pView->SetImage(&f.image, false);
        f.pView->FillTransparentWhite();
        ASSERT_FALSE(f.image.HasAlpha());
        ASSERT_TRUE(f.pView->IsModified());
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 4; ++x) {
                const bool bUncovered = (x == 1 && y == 0) || (x == 3 && y == 2);
                const RGBQUAD expected = bUncovered ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
                ASSERT_EQ(f.image.PixelColor(x, y), expected);
            }
    }
}

TEST(StitchView, PlacingPoints) {
    CTestHost host;
    CTestFrame frame;
    CxDoc doc;
    CRasterImage image1;
    CRasterImage image2;
    MakeGradient(image1, 60, 40);
    MakeGradient(image2, 60, 40);
    host.m_options.m_bIsArmMode = false;
    QWidget window;
    // Each view registers itself with the host as it is created; the window owns both and deletes
    // them.
    frame.m_pPane1 = new CStitchView(&host, &window);
    frame.m_pPane2 = new CStitchView(&host, &window);
    ASSERT_EQ(host.m_panes, (std::vector<CStitchView*>{frame.m_pPane1, frame.m_pPane2}));
    int nPane = 1;
    for (CStitchView* pView : {frame.m_pPane1, frame.m_pPane2}) {
        pView->SetFrame(&frame, nPane);
        pView->SetDocument(&doc);
        // The panes sit side by side, 110 pixels apart, each showing a 60 x 40 image.
        pView->setGeometry((nPane - 1) * 110, 0, 100, 80);
        pView->SetImage(nPane == 1 ? &image1 : &image2, false);
        ++nPane;
    }
    window.resize(210, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CStitchView* pPane1 = frame.m_pPane1;
    CStitchView* pPane2 = frame.m_pPane2;

    // Without a point tool, and outside the image, a double-click does nothing.
    QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_FALSE(pPane1->IsFirstPointSet());
    host.m_bFirstMode = true;
    // With the first-point tool on, (80, 70) lies outside the 60 x 40 image and is ignored.
    QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 70));
    ASSERT_FALSE(pPane1->IsFirstPointSet());

    // The first point of pane 1 alone leaves the tool in first mode until pane 2 has one too.
    QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(12, 7));
    ASSERT_EQ(pPane1->FirstPoint(), QPoint(12, 7));
    ASSERT_TRUE(host.m_bFirstMode);
    // The second pane's first point completes the pair: the tool moves on to second points.
    pPane2->PlaceReferencePoint(QPoint(30, 20));
    ASSERT_EQ(pPane2->FirstPoint(), QPoint(30, 20));
    ASSERT_TRUE(host.m_bSecondMode && !host.m_bFirstMode);
    pPane1->PlaceReferencePoint(QPoint(50, 35));
    ASSERT_EQ(pPane1->SecondPoint(), QPoint(50, 35));
    ASSERT_EQ(pPane1->FirstPoint(), QPoint(12, 7));
    // A cancelled micro view changes nothing.
    host.m_bMicroViewOk = false;
    pPane2->PlaceReferencePoint(QPoint(5, 5));
    ASSERT_FALSE(pPane2->IsSecondPointSet());
    // A point chosen only for the other pane sets that pane's point, never a flag without one.
    host.m_bMicroViewOk = true;
    host.m_bMicroViewOtherPane = true;
    // StitchDoc: tests the document's two image slots, opening a file into the attached view, and
    // the close-time query. In ClosingQuery, SaveModified on a document tied to a CTestFrame runs
    // the frame's m_query callback, which wraps QuerySavePanes, so the tests drive the per-pane
    // questions and saves through that function. A timer answers each modal QMessageBox as it
    // appears. The last test shows that, in auto mode, a close that goes ahead clears the host's
    // thumbnail list once.
    host.m_bSecondMode = false;
    host.m_bFirstMode = true;
    pPane2->ClearFirstPoint();
    pPane1->PlaceReferencePoint(QPoint(44, 33));
    ASSERT_EQ(pPane2->FirstPoint(), QPoint(44, 33));
    pPane1->ClearFirstPoint();
    pPane1->PlaceReferencePoint(QPoint(3, 4));
    ASSERT_FALSE(pPane1->IsFirstPointSet());
    ASSERT_EQ(pPane1->FirstPoint(), QPoint(-1, -1));
    ASSERT_EQ(pPane2->FirstPoint(), QPoint(3, 4));
}

TEST(StitchView, OpenButton) {
    CPaneFixture f(300, 200);
    QPushButton* pButton = f.pView->OpenButton();
    // For 2 the button reads "Open 2'nd image"; it stays centred in the client area across
    // resizes.
    f.pView->SetOpenButtonText(2);
    ASSERT_EQ(pButton->text(), QStringLiteral("Open 2'nd image"));
    ASSERT_TRUE(pButton->isVisible());
    auto centred = [&] {
        const QSize client = f.pView->ClientSize();
        return pButton->pos() ==
               QPoint((client.width() - pButton->width()) / 2, (client.height() - pButton->height()) / 2);
    };
    ASSERT_TRUE(centred());
    f.pView->resize(420, 333);
    ASSERT_TRUE(centred());
    MakeGradient(f.image, 10, 10);
    f.pView->SetImage(&f.image, false);
    // The button hides once an image is shown, and stays hidden in auto mode even with no image.
    ASSERT_FALSE(pButton->isVisible());
    f.host.m_options.m_bIsAutoMode = true;
    f.pView->SetImage(nullptr, false);
    ASSERT_FALSE(pButton->isVisible());
}

TEST(StitchView, NamedPointsArePublished) {
    CPaneFixture f(100, 80);
    MakeGradient(f.image, 50, 40);
    f.pView->SetImage(&f.image, false);
    f.pView->AddNamedPoint(QStringLiteral("a"), QPoint(10, 20));
    f.pView->AddNamedPoint(QStringLiteral("b"), QPoint(0, 0));
    // The grab renders the viewport before the title is read. The title lists each name with its
    // point in global screen coordinates, offset from the viewport origin.
    f.Grab();
    const QPoint g = f.pView->viewport()->mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(f.pView->windowTitle(),
              QStringLiteral("a=%1,%2;b=%3,%4").arg(g.x() + 10).arg(g.y() + 20).arg(g.x()).arg(g.y()));
    // Clearing the named points empties the title.
    f.pView->ClearNamedPoints(false);
    ASSERT_EQ(f.pView->windowTitle(), QString());
}
