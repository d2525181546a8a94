#include "StitchView.h"
#include "StitchLine.h"
#include "TestHost.h"
#include "XDoc.h"

#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

namespace {

struct CPaneFixture {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    std::unique_ptr<CStitchView> pView;

    CPaneFixture(int nClientW, int nClientH, int nPane = 1) {
        host.m_options.m_bIsSBMode = false;
        host.m_options.m_bIsArmMode = false;
        pView = std::make_unique<CStitchView>(&host);
        pView->SetFrame(nullptr, nPane);
        pView->SetDocument(&doc);
        pView->resize(nClientW, nClientH);
        pView->show();
        QVERIFY(QTest::qWaitForWindowExposed(pView.get()));
    }
    QImage Grab() const { return pView->viewport()->grab().toImage(); }
};

bool IsVeiled(QRgb c) {
    return std::abs(qRed(c) - 128) <= 2 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

} // namespace

class CStitchViewTest : public QObject {
    Q_OBJECT
  private slots:
    void stitchLineEnds_data() {
        QTest::addColumn<QPoint>("z1");
        QTest::addColumn<QPoint>("z2");
        QTest::addColumn<QPoint>("a");
        QTest::addColumn<QPoint>("b");
        // A 100 x 80 zoomed image; the ends are where the line crosses its border.
        QTest::newRow("vertical") << QPoint(30, 50) << QPoint(30, 10) << QPoint(30, 0) << QPoint(30, 80);
        QTest::newRow("steep, top to bottom")
            << QPoint(40, 20) << QPoint(50, 60) << QPoint(35, 0) << QPoint(55, 80);
        QTest::newRow("steep, top to left side")
            << QPoint(10, 8) << QPoint(5, 28) << QPoint(12, 0) << QPoint(0, 48);
        QTest::newRow("flat, corner to right side")
            << QPoint(60, 30) << QPoint(20, 10) << QPoint(0, 0) << QPoint(100, 50);
        QTest::newRow("flat, falling")
            << QPoint(20, 40) << QPoint(60, 30) << QPoint(0, 45) << QPoint(100, 20);
        QTest::newRow("horizontal") << QPoint(20, 40) << QPoint(70, 40) << QPoint(0, 40) << QPoint(100, 40);
        QTest::newRow("diagonal") << QPoint(10, 10) << QPoint(40, 40) << QPoint(0, 0) << QPoint(80, 80);
    }
    void stitchLineEnds() {
        QFETCH(QPoint, z1);
        QFETCH(QPoint, z2);
        QFETCH(QPoint, a);
        QFETCH(QPoint, b);
        QPoint ptA;
        QPoint ptB;
        QVERIFY(StitchLineEnds(z1, z2, 100, 80, ptA, ptB));
        QCOMPARE(ptA, a);
        QCOMPARE(ptB, b);
    }

    // Points left outside the image (after a resize) may give a line that misses it entirely.
    void stitchLineMissingTheImage() {
        QPoint ptA;
        QPoint ptB;
        QVERIFY(!StitchLineEnds(QPoint(150, 120), QPoint(170, 125), 100, 50, ptA, ptB));
        QVERIFY(!StitchLineEnds(QPoint(150, 80), QPoint(150, 90), 100, 50, ptA, ptB));
        QVERIFY(!StitchLineEnds(QPoint(-30, 10), QPoint(-20, 60), 100, 50, ptA, ptB));
        // A huge zoomed image still finds its ends at once.
        QVERIFY(StitchLineEnds(QPoint(1000, 7), QPoint(1001, 400000), 500000, 400000, ptA, ptB));
        QCOMPARE(ptA.y(), 0);
        QCOMPARE(ptB.y(), 400000);
    }

    void veilSide_data() {
        QTest::addColumn<int>("pane");
        QTest::addColumn<QPoint>("p1");
        QTest::addColumn<QPoint>("p2");
        QTest::addColumn<QPoint>("veiled");
        QTest::addColumn<QPoint>("clear");
        // Pane 1 veils the side away from the top-left corner, pane 2 the side of it.
        QTest::newRow("pane 1, vertical")
            << 1 << QPoint(50, 10) << QPoint(50, 60) << QPoint(80, 40) << QPoint(20, 40);
        QTest::newRow("pane 2, vertical")
            << 2 << QPoint(50, 10) << QPoint(50, 60) << QPoint(20, 40) << QPoint(80, 40);
        QTest::newRow("pane 1, horizontal")
            << 1 << QPoint(10, 30) << QPoint(90, 30) << QPoint(50, 60) << QPoint(50, 10);
        QTest::newRow("pane 2, horizontal")
            << 2 << QPoint(10, 30) << QPoint(90, 30) << QPoint(50, 10) << QPoint(50, 60);
        QTest::newRow("pane 1, diagonal")
            << 1 << QPoint(30, 10) << QPoint(70, 50) << QPoint(85, 10) << QPoint(10, 70);
        QTest::newRow("pane 2, diagonal")
            << 2 << QPoint(30, 10) << QPoint(70, 50) << QPoint(10, 70) << QPoint(85, 10);
    }
    void veilSide() {
        QFETCH(int, pane);
        QFETCH(QPoint, p1);
        QFETCH(QPoint, p2);
        QFETCH(QPoint, veiled);
        QFETCH(QPoint, clear);
        CPaneFixture f(100, 80, pane);
        f.image.Create(100, 80, 24); // black
        f.pView->SetImage(&f.image, false);
        f.pView->SetFirstPoint(p1);
        f.pView->SetSecondPoint(p2);
        const QImage shot = f.Grab();
        QVERIFY(IsVeiled(shot.pixel(veiled)));
        QCOMPARE(shot.pixel(clear), qRgb(0, 0, 0));
        // The 3-pixel segment between the points in the stitch line colour (red by default).
        f.host.m_options.m_nStitchLineColor = 0x0000FF;
        const QImage lined = f.Grab();
        QCOMPARE(lined.pixel((p1 + p2) / 2), qRgb(255, 0, 0));
    }

    void onePointDrawsNoLineNorVeil() {
        CPaneFixture f(100, 80);
        f.image.Create(100, 80, 24);
        f.pView->SetImage(&f.image, false);
        f.pView->SetFirstPoint(QPoint(50, 40));
        const QImage shot = f.Grab();
        int nNonBlack = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                if (shot.pixel(x, y) != qRgb(0, 0, 0)) {
                    ++nNonBlack;
                    // Only the circle and glyph 1 around the point.
                    QVERIFY(std::abs(x - 50) <= 7 && y - 40 >= -4 && y - 40 <= 13);
                }
        QVERIFY(nNonBlack > 20);
    }

    void transformsMapPoints_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QPoint>("mapped");
        // 0 left, 1 right, 2 180 degrees, 3 flip, 4 mirror.
        QTest::newRow("left 100x50") << 0 << QSize(100, 50) << QPoint(0, 0) << QPoint(0, 99);
        QTest::newRow("right 100x50") << 1 << QSize(100, 50) << QPoint(0, 0) << QPoint(49, 0);
        QTest::newRow("left 400x300") << 0 << QSize(400, 300) << QPoint(10, 20) << QPoint(20, 389);
        QTest::newRow("right 400x300") << 1 << QSize(400, 300) << QPoint(10, 20) << QPoint(279, 10);
        QTest::newRow("180 400x300") << 2 << QSize(400, 300) << QPoint(10, 20) << QPoint(389, 279);
        QTest::newRow("flip 400x300") << 3 << QSize(400, 300) << QPoint(10, 20) << QPoint(10, 279);
        QTest::newRow("mirror 400x300") << 4 << QSize(400, 300) << QPoint(10, 20) << QPoint(389, 20);
    }
    void transformsMapPoints() {
        QFETCH(int, operation);
        QFETCH(QSize, size);
        QFETCH(QPoint, point);
        QFETCH(QPoint, mapped);
        CPaneFixture f(90, 70);
        MakeGradient(f.image, size.width(), size.height());
        const RGBQUAD marker{1, 2, 3, 0};
        f.image.SetPixelColor(point.x(), point.y(), marker);
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(4);
        f.pView->ScrollTo(QPoint(60, 40));
        const QPoint ptMiddle(45, 35);
        const QPoint ptCentreBefore = f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptMiddle));
        f.pView->SetFirstPoint(point);
        f.pView->SetSecondPoint(QPoint(size.width() - 1, size.height() - 1));
        const std::function<void(CStitchView&)> operations[] = {
            &CStitchView::RotateLeftImage, &CStitchView::RotateRightImage, &CStitchView::Rotate180Image,
            &CStitchView::FlipImage, &CStitchView::MirrorImage};
        operations[operation](*f.pView);
        QCOMPARE(f.pView->FirstPoint(), mapped);
        QVERIFY(f.pView->IsFirstPointSet());
        QVERIFY(f.pView->IsModified());
        QCOMPARE(f.pView->Zoom(), 4.0);
        // The point is still on its content.
        QCOMPARE(f.image.PixelColor(mapped.x(), mapped.y()), marker);
        // The same content stays in the middle of the pane (within the centre's rounding).
        const QPoint ptCentreAfter = f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptMiddle));
        const QRgb before = GradientColor(ptCentreBefore);
        bool bFound = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const RGBQUAD c = f.image.PixelColor(ptCentreAfter.x() + dx, ptCentreAfter.y() + dy);
                bFound = bFound || qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue) == before;
            }
        QVERIFY(bFound);
    }

    void rotating180TwiceRestoresPoints() {
        CPaneFixture f(90, 70);
        MakeGradient(f.image, 301, 157);
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(3);
        f.pView->ScrollTo(QPoint(200, 100));
        f.pView->SetFirstPoint(QPoint(0, 156));
        f.pView->SetSecondPoint(QPoint(123, 45));
        f.pView->Rotate180Image();
        f.pView->Rotate180Image();
        QCOMPARE(f.pView->FirstPoint(), QPoint(0, 156));
        QCOMPARE(f.pView->SecondPoint(), QPoint(123, 45));
        QCOMPARE(f.pView->Zoom(), 3.0);
    }

    void fillTransparentWhite() {
        for (uint32_t nBpp : {8u, 24u}) {
            CPaneFixture f(50, 50);
            f.image.Create(4, 3, nBpp);
            if (nBpp == 8) f.image.SetGrayPalette();
            QVERIFY(f.image.CreateAlpha());
            QVERIFY(f.image.CreateMask());
            f.image.Mask()->SetPixelIndex(1, 0, 0);
            f.image.Mask()->SetPixelIndex(3, 2, 0);
            f.pView->SetImage(&f.image, false);
            f.pView->FillTransparentWhite();
            QVERIFY(!f.image.HasAlpha());
            QVERIFY(f.pView->IsModified());
            for (long y = 0; y < 3; ++y)
                for (long x = 0; x < 4; ++x) {
                    const bool bUncovered = (x == 1 && y == 0) || (x == 3 && y == 2);
                    const RGBQUAD expected = bUncovered ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
                    QCOMPARE(f.image.PixelColor(x, y), expected);
                }
        }
    }

    void placingPoints() {
        CTestHost host;
        CTestFrame frame;
        CxDoc doc;
        CRasterImage image1;
        CRasterImage image2;
        MakeGradient(image1, 60, 40);
        MakeGradient(image2, 60, 40);
        host.m_options.m_bIsArmMode = false;
        QWidget window;
        frame.m_pPane1 = new CStitchView(&host, &window);
        frame.m_pPane2 = new CStitchView(&host, &window);
        QCOMPARE(host.m_panes, (std::vector<CStitchView*>{frame.m_pPane1, frame.m_pPane2}));
        int nPane = 1;
        for (CStitchView* pView : {frame.m_pPane1, frame.m_pPane2}) {
            pView->SetFrame(&frame, nPane);
            pView->SetDocument(&doc);
            pView->setGeometry((nPane - 1) * 110, 0, 100, 80);
            pView->SetImage(nPane == 1 ? &image1 : &image2, false);
            ++nPane;
        }
        window.resize(210, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CStitchView* pPane1 = frame.m_pPane1;
        CStitchView* pPane2 = frame.m_pPane2;

        // Without a point tool, and outside the image, a double-click does nothing.
        QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QVERIFY(!pPane1->IsFirstPointSet());
        host.m_bFirstMode = true;
        QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 70));
        QVERIFY(!pPane1->IsFirstPointSet());

        QTest::mouseDClick(pPane1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(12, 7));
        QCOMPARE(pPane1->FirstPoint(), QPoint(12, 7));
        QVERIFY(host.m_bFirstMode);
        // The second pane's first point completes the pair: the tool moves on to second points.
        pPane2->PlaceReferencePoint(QPoint(30, 20));
        QCOMPARE(pPane2->FirstPoint(), QPoint(30, 20));
        QVERIFY(host.m_bSecondMode && !host.m_bFirstMode);
        pPane1->PlaceReferencePoint(QPoint(50, 35));
        QCOMPARE(pPane1->SecondPoint(), QPoint(50, 35));
        QCOMPARE(pPane1->FirstPoint(), QPoint(12, 7));
        // A cancelled micro view changes nothing.
        host.m_bMicroViewOk = false;
        pPane2->PlaceReferencePoint(QPoint(5, 5));
        QVERIFY(!pPane2->IsSecondPointSet());
        // A point chosen only for the other pane sets that pane's point, never a flag without one.
        host.m_bMicroViewOk = true;
        host.m_bMicroViewOtherPane = true;
        host.m_bSecondMode = false;
        host.m_bFirstMode = true;
        pPane2->ClearFirstPoint();
        pPane1->PlaceReferencePoint(QPoint(44, 33));
        QCOMPARE(pPane2->FirstPoint(), QPoint(44, 33));
        pPane1->ClearFirstPoint();
        pPane1->PlaceReferencePoint(QPoint(3, 4));
        QVERIFY(!pPane1->IsFirstPointSet());
        QCOMPARE(pPane1->FirstPoint(), QPoint(-1, -1));
        QCOMPARE(pPane2->FirstPoint(), QPoint(3, 4));
    }

    void openButton() {
        CPaneFixture f(300, 200);
        QPushButton* pButton = f.pView->OpenButton();
        f.pView->SetOpenButtonText(2);
        QCOMPARE(pButton->text(), QStringLiteral("Open 2'nd image"));
        QVERIFY(pButton->isVisible());
        auto centred = [&] {
            const QSize client = f.pView->ClientSize();
            return pButton->pos() ==
                   QPoint((client.width() - pButton->width()) / 2, (client.height() - pButton->height()) / 2);
        };
        QVERIFY(centred());
        f.pView->resize(420, 333);
        QVERIFY(centred());
        MakeGradient(f.image, 10, 10);
        f.pView->SetImage(&f.image, false);
        QVERIFY(!pButton->isVisible());
        f.host.m_options.m_bIsAutoMode = true;
        f.pView->SetImage(nullptr, false);
        QVERIFY(!pButton->isVisible());
    }

    void namedPointsArePublished() {
        CPaneFixture f(100, 80);
        MakeGradient(f.image, 50, 40);
        f.pView->SetImage(&f.image, false);
        f.pView->AddNamedPoint(QStringLiteral("a"), QPoint(10, 20));
        f.pView->AddNamedPoint(QStringLiteral("b"), QPoint(0, 0));
        f.Grab();
        const QPoint g = f.pView->viewport()->mapToGlobal(QPoint(0, 0));
        QCOMPARE(f.pView->windowTitle(),
                 QStringLiteral("a=%1,%2;b=%3,%4").arg(g.x() + 10).arg(g.y() + 20).arg(g.x()).arg(g.y()));
        f.pView->ClearNamedPoints(false);
        QCOMPARE(f.pView->windowTitle(), QString());
    }

  private:
    static QRgb GradientColor(QPoint p) { return qRgb(p.x() & 0xFF, p.y() & 0xFF, 7); }
};

int RunStitchViewTests(int argc, char** argv) {
    CStitchViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StitchViewTest.moc"
