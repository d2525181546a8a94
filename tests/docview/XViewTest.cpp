/*
 * Exercises CxView, a zoomable, scrollable image view, through a fixture that builds a host,
 * document and image, shows the view and waits until it is exposed so that grabs return painted
 * pixels. Each test drives the view through its public calls or through synthetic Qt events, then
 * checks the zoom, scroll position, scroll-bar layout, placement or grabbed colours. Painting and
 * printing are compared with images made by the external convert and gs programs, which the PPM
 * helpers write and read. Table rows each build their own fixture, so no zoom, scroll or wheel
 * remainder carries from one row to the next.
 */
#include "XView.h"
#include "GuiTest.h"
#include "PaneHost.h"
#include "XDoc.h"

#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <memory>

namespace {

// pView is declared last and so is destroyed first, before the host, document and image whose
// addresses it was handed.
struct CViewFixture {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    std::unique_ptr<CxView> pView;

    // EXPECT is used rather than ASSERT because a fatal assertion's return is not allowed in a
    // constructor; a failed wait is reported but the test goes on.
    CViewFixture(int nClientW, int nClientH, bool bScrollBars = false)
        : pView(std::make_unique<CxView>(&host)) {
        pView->SetDocument(&doc);
        pView->SetScrollBarsMode(bScrollBars);
        pView->resize(nClientW, nClientH);
        pView->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView.get()));
    }
    // Passing false makes the view take the image as a new one, not as an update of the image it
    // already shows.
    void Show(int nWidth, int nHeight) {
        MakeGradient(image, nWidth, nHeight);
        pView->SetImage(&image, false);
    }
    // Grabs the whole viewport on each call, so the result reflects the latest paint; for opaque
    // pixels the QRgb compares equal to a qRgb value.
    QRgb Grab(QPoint ptClient) const { return pView->viewport()->grab().toImage().pixel(ptClient); }
};

// Writes the image as a binary PPM, pixel by pixel through the container's colour lookup.
QByteArray ToPpm(const CRasterImage& image) {
    // The header is P6, the width, the height and a maximum sample of 255; three raw bytes per
    // pixel follow, in red, green, blue order, with no row padding.
    QByteArray data = QStringLiteral("P6\n%1 %2\n255\n").arg(image.Width()).arg(image.Height()).toLatin1();
    for (uint32_t y = 0; y < image.Height(); ++y)
        for (uint32_t x = 0; x < image.Width(); ++x) {
            const RGBQUAD c = image.PixelColor(long(x), long(y));
            data.append(char(c.rgbRed)).append(char(c.rgbGreen)).append(char(c.rgbBlue));
        }
    return data;
}

// If the data can't be parsed, the image is null, the conversion keeps it null and the caller's
// size check fails; otherwise RGB32 gives the expectation and the converted grab one shared
// format.
QImage FromPpm(const QByteArray& data) {
    QImage picture;
    picture.loadFromData(data, "PPM");
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(XView, ZoomSteps) {
    struct CRow {
        const char* m_pszName;
        double start;
        double in;
        double out;
    };
    // As the rows show, a start between two table entries zooms in to the higher one and out to
    // the lower one, and a start on an entry moves by one entry. At the first entry, zooming out
    // stays put, and at the last, zooming in stays put. Outside the table, the move toward it
    // lands on the nearest end, and the move away leaves the zoom unchanged.
    const CRow rows[] = {
        {"between 0.33 and 0.5", 0.4, 0.5, 0.33}, {"on an entry", 1.0, 2.0, 0.75},
        {"between 1 and 2", 1.5, 2.0, 1.0},       {"first entry", 0.03, 0.05, 0.03},
        {"last entry", 25.0, 25.0, 20.0},         {"below the table", 0.02, 0.03, 0.02},
        {"above the table", 30.0, 30.0, 25.0},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, start, in, out] = row;
        SCOPED_TRACE(pszName);
        CViewFixture f(300, 200);
        f.Show(60, 40);
        // The zoom is reset to start before each direction, so both moves are measured from the
        // same zoom.
        f.pView->SetZoom(start);
        f.pView->ZoomIn();
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), in);
        f.pView->SetZoom(start);
        f.pView->ZoomOut();
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), out);
    }
}

TEST(XView, FitToWindow) {
    struct CRow {
        const char* m_pszName;
        QSize image;
        QSize client;
        double zoom;
    };
    // As the rows show, 450 / 100 = 4.5 gives 4 and 450 / 300 = 1.5 gives 1, so above 1 the ratio
    // is cut to a whole number. 400 / 1000 = 0.4, the smaller of the two ratios, is kept even
    // though it lies between the entries 0.33 and 0.5. 200 / 10000 = 0.02 is raised to the first
    // entry, 0.03.
    const CRow rows[] = {
        {"integer above 1", QSize(100, 100), QSize(450, 450), 4.0},
        {"clamped to the table", QSize(10000, 10000), QSize(200, 200), 0.03},
        {"between 1 and 2", QSize(300, 100), QSize(450, 450), 1.0},
        {"below 1 by the height", QSize(100, 1000), QSize(450, 400), 0.4},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, image, client, zoom] = row;
        SCOPED_TRACE(pszName);
        // Scroll bars are on, yet the expected zooms divide the whole client size, because a
        // fitted image needs no bar.
        CViewFixture f(client.width(), client.height(), true);
        // 1 bit per pixel keeps the large case small.
        f.image.Create(uint32_t(image.width()), uint32_t(image.height()), 1);
        f.pView->SetImage(&f.image, false);
        f.pView->FitToWindow();
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), zoom);
    }
}

// Sizes whose zoomed coordinates would overflow are refused, not painted wrongly.
TEST(XView, OversizedZoomedSizes) {
    CViewFixture f(100, 100);
    // One pixel past 2^28 wide: SetImage refuses it and leaves the view holding no image.
    f.image.Create((1u << 28) + 1, 1, 1);
    f.pView->SetImage(&f.image, false);
    ASSERT_FALSE(f.pView->HasImage());
    f.image.Create(20000, 1, 1);
    f.pView->SetImage(&f.image, false);
    ASSERT_TRUE(f.pView->HasImage());
    // 20000 × 25 = 500000 zoomed pixels is accepted; 20000 × 1e6 = 2 × 10^10 is past the 32-bit
    // int range, so that zoom is refused and 25 stays.
    f.pView->SetZoom(25);
    ASSERT_DOUBLE_EQ(f.pView->Zoom(), 25.0);
    f.pView->SetZoom(1e6);
    ASSERT_DOUBLE_EQ(f.pView->Zoom(), 25.0);
    // Painting the widest accepted size must finish; its pixels are not checked.
    f.pView->viewport()->grab();
}

TEST(XView, WheelKeepsThePixelUnderTheCursor) {
    CViewFixture f(200, 150);
    f.Show(400, 300);
    f.pView->ScrollTo(QPoint(100, 60));
    const QPoint ptCursor(37, 91);
    // At zoom 1 with scroll (100, 60), client point (37, 91) shows image pixel (100 + 37, 60 + 91)
    // = (137, 151).
    const QPoint ptPixel(137, 151);
    ASSERT_EQ(f.Grab(ptCursor), GradientColor(ptPixel));
    // The zooms 1, 2 and 3 are adjacent levels, so each single notch moves exactly one step: in,
    // in, out, out.
    const double steps[] = {2.0, 3.0, 2.0, 1.0};
    for (double dZoom : steps) {
        const QPoint ptGlobal = f.pView->viewport()->mapToGlobal(ptCursor);
        // The notch goes in when the next level is above the current zoom and out otherwise.
        const int nDelta = dZoom > f.pView->Zoom() ? 120 : -120;
        QWheelEvent wheel(QPointF(ptCursor), QPointF(ptGlobal), QPoint(), QPoint(0, nDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.pView->viewport(), &wheel);
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), dZoom);
        // Both the mapping back to the image and the painted colour must still give the same
        // pixel, so each zoom must shift the scroll around the cursor.
        ASSERT_EQ(f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptCursor)), ptPixel);
        ASSERT_EQ(f.Grab(ptCursor), GradientColor(ptPixel));
    }
}

// Wheels with finer steps than a notch send parts of 120: the zoom moves one level per whole notch,
// whatever the parts, and a turn the other way starts afresh. (Where the cursor's pixel ends up is
// WheelKeepsThePixelUnderTheCursor's.)
TEST(XView, WheelZoomsOneLevelPerNotch) {
    struct CCase {
        const char* m_pszName;
        std::vector<int> m_deltas;
        double m_dZoom; // from 1
    };
    // Traced: with 80 + 80 = 160, one level is taken and 40 is kept; the third 80 brings it back
    // to 120, a second level, so 1 → 2 → 3. With 100 then -120, the turn drops the 100, and -120
    // alone steps from 1 down to 0.75.
    const CCase cases[] = {
        {"one notch", {120}, 2},
        {"one notch in eight parts", {15, 15, 15, 15, 15, 15, 15, 15}, 2},
        {"seven eighths of a notch", {15, 15, 15, 15, 15, 15, 15}, 1},
        {"two notches in three parts", {80, 80, 80}, 3},
        {"two notches in one event", {240}, 3},
        {"one notch back in parts", {-40, -40, -40}, 0.75},
        {"a part forward is dropped by a turn back", {100, -120}, 0.75},
        {"a part back is dropped by a turn forward", {-100, 60, 60}, 2},
        {"sideways only", {0, 0}, 1},
    };
    for (const CCase& c : cases) {
        // A new fixture per case starts at zoom 1 with nothing left over from earlier wheel parts.
        CViewFixture f(200, 150);
        f.Show(400, 300);
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), 1.0);
        const QPoint ptCursor(50, 40);
        for (int nDelta : c.m_deltas) {
            // A zero vertical delta is sent as one horizontal notch, so the sideways case still
            // delivers real wheel events.
            QWheelEvent wheel(QPointF(ptCursor), QPointF(f.pView->viewport()->mapToGlobal(ptCursor)),
                              QPoint(), QPoint(nDelta == 0 ? 120 : 0, nDelta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(f.pView->viewport(), &wheel);
        }
        EXPECT_DOUBLE_EQ(f.pView->Zoom(), c.m_dZoom) << c.m_pszName;
    }
}

TEST(XView, ScrollStaysWithinLimits) {
    for (bool bBars : {false, true}) {
        CViewFixture f(160, 120, bBars);
        f.Show(400, 300);
        const QSize client = f.pView->ClientSize();
        if (bBars) {
            // A 400 × 300 image in a 160 × 120 view needs both bars, so each bar takes space from
            // the client.
            ASSERT_TRUE(client.width() < 160 && client.height() < 120);
        }
        // At zoom 1 the furthest scroll on each axis is the image size minus the client size; each
        // target is clamped to 0 through that limit, axis by axis.
        const QPoint ptMax(400 - client.width(), 300 - client.height());
        const QPoint targets[] = {{-50, -5}, {100000, 100000}, {10, 100000}, {-1, 20}, {120, 90}};
        for (const QPoint& target : targets) {
            f.pView->ScrollTo(target);
            const QPoint s = f.pView->ScrollPosition();
            ASSERT_EQ(s, QPoint(std::clamp(target.x(), 0, ptMax.x()), std::clamp(target.y(), 0, ptMax.y())));
        }
        // Line steps by key: min(zoomed / 10, client / 100), at least 1; never past the ends.
        f.pView->ScrollTo(QPoint(0, 0));
        QTest::keyClick(f.pView.get(), Qt::Key_Left);
        ASSERT_EQ(f.pView->ScrollPosition(), QPoint(0, 0));
        QTest::keyClick(f.pView.get(), Qt::Key_Right);
        // Here zoomed / 10 = 40 and client / 100 is 1 for both clients (160 without bars, at least
        // 140 with them), so one key press moves one pixel.
        ASSERT_EQ(f.pView->ScrollPosition(), QPoint(std::max(1, client.width() / 100), 0));
        // Zooming out until the image fits leaves no scroll at all.
        f.pView->SetZoom(0.25);
        // At 0.25 the image is 100 × 75 and fits the client, so the scroll resets to 0 and
        // ScrollTo can't move it.
        ASSERT_EQ(f.pView->ScrollPosition(), QPoint(0, 0));
        f.pView->ScrollTo(QPoint(5, 5));
        ASSERT_EQ(f.pView->ScrollPosition(), QPoint(0, 0));
    }
}

TEST(XView, ScrollBarLayout) {
    struct CRow {
        const char* m_pszName;
        QSize image;
        bool horizontal;
        bool vertical;
    };
    // A 200 x 150 view; the rows hold for a bar width b of 11 to 20 pixels.
    const CRow rows[] = {
        {"fits", QSize(200, 150), false, false},
        {"wider only", QSize(201, 100), true, false},
        {"wider, then too high for the rest", QSize(300, 140), true, true},
        {"higher only", QSize(180, 151), false, true},
        {"higher, then too wide for the rest", QSize(190, 300), true, true},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, image, horizontal, vertical] = row;
        SCOPED_TRACE(pszName);
        CViewFixture f(200, 150, true);
        const int b = f.pView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, f.pView.get());
        // The rows need 10 < b ≤ 20. A height of 140 must overflow 150 − b, and a width of 190
        // must overflow 200 − b, so b > 10. A width of 180 must still fit 200 − b, so b ≤ 20.
        ASSERT_TRUE(b > 10 && b <= 20);
        f.Show(image.width(), image.height());
        ASSERT_EQ(f.pView->horizontalScrollBar()->isVisible(), horizontal);
        ASSERT_EQ(f.pView->verticalScrollBar()->isVisible(), vertical);
        const QSize client = f.pView->ClientSize();
        // Each visible bar shrinks the client by b across its own thickness.
        ASSERT_EQ(client, QSize(200 - (vertical ? b : 0), 150 - (horizontal ? b : 0)));
        if (horizontal) {
            // One page step is one client width.
            ASSERT_EQ(f.pView->horizontalScrollBar()->pageStep(), client.width());
        }
        // Dragging a bar to its end scrolls to the limit and no further.
        if (vertical) {
            f.pView->verticalScrollBar()->setValue(f.pView->verticalScrollBar()->maximum());
            // For "higher only", the client stays 150 high, so the end of the bar is 151 − 150 =
            // 1.
            ASSERT_EQ(f.pView->ScrollPosition().y(), image.height() - client.height());
        }
    }
}

TEST(XView, PlacementOfASmallImage) {
    struct CRow {
        const char* m_pszName;
        int align;
        QPoint offset;
    };
    // 25 x 25 zoomed pixels in a 100 x 80 client.
    const CRow rows[] = {
        {"0 centred", 0, QPoint(37, 27)},       {"1 centre top", 1, QPoint(37, 0)},
        {"2 centre bottom", 2, QPoint(37, 55)}, {"3 left centre", 3, QPoint(0, 27)},
        {"4 right centre", 4, QPoint(75, 27)},  {"5 left top", 5, QPoint(0, 0)},
        {"6 right top", 6, QPoint(75, 0)},      {"7 left bottom", 7, QPoint(0, 55)},
        {"8 right bottom", 8, QPoint(75, 55)},
    };
    // Centring rounds down: (100 − 25) / 2 = 37.5 gives 37 and (80 − 25) / 2 = 27.5 gives 27; the
    // far edges are 100 − 25 = 75 and 80 − 25 = 55.
    for (const CRow& row : rows) {
        const auto& [pszName, align, offset] = row;
        SCOPED_TRACE(pszName);
        CViewFixture f(100, 80);
        f.pView->SetBackgroundColor(QColor(10, 20, 30));
        f.image.Create(1, 1, 24);
        // RGBQUAD holds blue, green, red, so this pixel is painted as qRgb(50, 100, 200).
        f.image.SetPixelColor(0, 0, RGBQUAD{200, 100, 50, 0});
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(25);
        f.pView->SetImageAlignment(align);
        ASSERT_EQ(f.pView->PlacementOffset(), offset);
        const QImage shot = f.pView->viewport()->grab().toImage();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                // Every client pixel is checked: the image's colour inside the 25 × 25 square and
                // the background everywhere else.
                const bool bImage = QRect(offset, QSize(25, 25)).contains(x, y);
                ASSERT_EQ(shot.pixel(x, y), bImage ? qRgb(50, 100, 200) : qRgb(10, 20, 30));
            }
    }
}

// Every pixel depth painted at zoom 3 equals ImageMagick's pixel replication of the same image.
TEST(XView, PaintMatchesPixelReplication) {
    // The directory and the PPM files in it are removed when it goes out of scope.
    QTemporaryDir dir;
    for (uint32_t nBpp : {1u, 4u, 8u, 24u}) {
        CViewFixture f(24, 15);
        // 8 pixels: the last 24-bit pixel ends its row exactly, without padding after it.
        f.image.Create(8, 5, nBpp);
        if (f.image.IsIndexed()) {
            std::vector<RGBQUAD> palette(f.image.ColorCount());
            for (size_t i = 0; i < palette.size(); ++i)
                palette[i] = RGBQUAD{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 91), 0};
            f.image.SetPalette(palette.data(), uint32_t(palette.size()));
            for (long y = 0; y < 5; ++y)
                for (long x = 0; x < 8; ++x)
                    f.image.SetPixelIndex(x, y, uint8_t((x * 3 + y * 5) % f.image.ColorCount()));
        } else {
            for (long y = 0; y < 5; ++y)
                for (long x = 0; x < 8; ++x)
                    f.image.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 30), uint8_t(y * 50), 99, 0});
        }
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(3);
        const QString strIn = dir.filePath(QStringLiteral("in%1.ppm").arg(nBpp));
        const QString strOut = dir.filePath(QStringLiteral("out%1.ppm").arg(nBpp));
        QFile file(strIn);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ToPpm(f.image));
        file.close();
        // convert must exit with 0; -scale 300% turns each source pixel into a 3 × 3 block.
        ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                    {strIn, QStringLiteral("-scale"), QStringLiteral("300%"), strOut}),
                  0);
        QFile result(strOut);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const QImage expected = FromPpm(result.readAll());
        // 8 × 5 pixels at zoom 3 are 24 × 15, the client's exact size, so the grab holds the image
        // with no background.
        ASSERT_EQ(expected.size(), QSize(24, 15));
        ASSERT_EQ(f.pView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
    }
}

TEST(XView, PaintBelowZoomOneTakesWholePixels) {
    CViewFixture f(100, 50);
    f.Show(200, 100);
    f.pView->SetZoom(0.5);
    const QImage shot = f.pView->viewport()->grab().toImage();
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 100; x += 9)
            ASSERT_EQ(shot.pixel(x, y), GradientColor(QPoint(2 * x, 2 * y)));
}

TEST(XView, SetImageMisuse) {
    struct CRow {
        const char* m_pszName;
        bool passNone;
        QString text;
    };
    const CRow rows[] = {
        {"no image", true,
         QStringLiteral("CxView::SetImage error!\n  isUpdateExistImageOnly = TRUE and "
                        "pImage = NULL!")},
        {"another image", false, QStringLiteral("CxView::SetImage error!\n  pImage != m_pImage")},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, passNone, text] = row;
        SCOPED_TRACE(pszName);
        CViewFixture f(100, 100);
        f.Show(50, 40);
        f.pView->SetZoom(2);
        CRasterImage other;
        other.Create(5, 5, 24);
        QString strShown;
        // The answer is scheduled before the call because the modal box blocks SetImage until it
        // is closed.
        AnswerNextMessageBox(QMessageBox::Ok, &strShown);
        // Misuse returns the image still shown and keeps both that image and the zoom.
        ASSERT_EQ(f.pView->SetImage(passNone ? nullptr : &other, true), &f.image);
        ASSERT_EQ(strShown, text);
        ASSERT_EQ(f.pView->Image(), &f.image);
        ASSERT_DOUBLE_EQ(f.pView->Zoom(), 2.0);
    }
}

TEST(XView, ActivatingClickDoesNothingElse) {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    MakeGradient(image, 400, 300);
    QWidget window;
    auto* pA = new CxView(&host, &window);
    auto* pB = new CxView(&host, &window);
    pA->setGeometry(0, 0, 120, 100);
    pB->setGeometry(130, 0, 120, 100);
    for (CxView* pView : {pA, pB}) {
        pView->SetDocument(&doc);
        pView->SetImage(&image, false);
        pView->SetPanMode(true);
    }
    window.resize(250, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pA->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.ActiveView() == pA; }));

    QWidget* pViewport = pB->viewport();
    QTest::mouseMove(pViewport, QPoint(50, 50));
    // Hovering in pan mode sets the state that the activating press must then leave unchanged.
    ASSERT_EQ(pB->PanState(), 2);
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    const qint64 nActivatedBy = QDateTime::currentMSecsSinceEpoch();
    // The press moves activation from A to B, yet starts no drag.
    ASSERT_EQ(host.ActiveView(), pB);
    ASSERT_EQ(pB->PanState(), 2);
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    // A later press on the now active view starts the drag: the view takes a press as the
    // activating one for 10 ms after its activation.
    ASSERT_TRUE(
        QTest::qWaitFor([nActivatedBy] { return QDateTime::currentMSecsSinceEpoch() - nActivatedBy > 10; }));
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    ASSERT_EQ(pB->PanState(), 3);
    QTest::mouseMove(pViewport, QPoint(20, 30));
    // Dragging from (50, 50) to (20, 30) moves the hand by (−30, −20), so the content scrolls by
    // (30, 20).
    ASSERT_EQ(pB->ScrollPosition(), QPoint(30, 20));
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    ASSERT_EQ(pB->PanState(), 2);
    // The drag in B leaves A's scroll untouched.
    ASSERT_EQ(pA->ScrollPosition(), QPoint(0, 0));
}

TEST(XView, CursorInformation) {
    CViewFixture f(100, 100);
    f.Show(40, 30);
    f.pView->SetZoom(2);
    CCursorInfo last;
    QObject::connect(f.pView.get(), &CxView::cursorChanged, [&](const CCursorInfo& info) { last = info; });
    QTest::mouseMove(f.pView->viewport(), QPoint(21, 33));
    // The test expects the image at the client origin: (21, 33) / 2 with integer division is (10,
    // 16), and the zoomed point equals the client point because nothing is scrolled.
    ASSERT_EQ(last.m_ptImage, QPoint(10, 16));
    ASSERT_EQ(last.m_ptZoomed, QPoint(21, 33));
    QTest::mouseMove(f.pView->viewport(), QPoint(90, 10));
    // The 40 × 30 image is 80 × 60 at zoom 2, so x = 90 is outside it; the client point is still
    // reported.
    ASSERT_EQ(last.m_ptImage, QPoint(-1, -1));
    ASSERT_EQ(last.m_ptClient, QPoint(90, 10));
    QTest::mouseMove(f.pView->viewport(), QPoint(3, 3));
    ASSERT_EQ(last.m_ptImage, QPoint(1, 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.pView->viewport(), &leave);
    ASSERT_EQ(last.m_ptImage, QPoint(-1, -1));
    ASSERT_EQ(last.m_ptClient, QPoint(-1, -1));
}

// The page holds the whole image, proportions kept, centred between equal margins.
TEST(XView, PrintFitsThePage) {
    // Ghostscript comes with ImageMagick's recommended packages; it renders the PDF independently.
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) GTEST_SKIP() << "gs is not installed";
    QTemporaryDir dir;
    CViewFixture f(100, 100);
    f.image.Create(300, 100, 24);
    for (long y = 0; y < 100; ++y)
        for (long x = 0; x < 300; ++x)
            f.image.SetPixelColor(x, y, RGBQUAD{0, 0, 255, 0});
    f.pView->SetImage(&f.image, false);
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Zero margins make the whole page the area that the image must fit.
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QString strPdf = dir.filePath(QStringLiteral("page.pdf"));
    printer.setOutputFileName(strPdf);
    f.pView->Print(&printer);
    const QString strPng = dir.filePath(QStringLiteral("page.png"));
    // gs renders the PDF to a PNG at 20 dpi; a non-zero exit fails the test.
    ASSERT_EQ(QProcess::execute(QStringLiteral("gs"),
                                {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                                 QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"),
                                 QStringLiteral("-r20"), QStringLiteral("-sOutputFile=") + strPng, strPdf}),
              0);
    const QImage page(strPng);
    ASSERT_FALSE(page.isNull());
    // A portrait page and a 3:1 image: full width, white bands of equal height above and below.
    const int nExpected = page.width() / 3;
    int nTop = 0;
    // Walks down the middle column while it stays white; the red image has green 0, so the walk
    // stops on the first image row.
    while (nTop < page.height() && QColor(page.pixel(page.width() / 2, nTop)).red() > 200 &&
           QColor(page.pixel(page.width() / 2, nTop)).green() > 200)
        ++nTop;
    int nBottom = page.height() - 1;
    // Walks up from the bottom the same way; nBottom ends on the last image row.
    while (nBottom > 0 && QColor(page.pixel(page.width() / 2, nBottom)).green() > 200)
        --nBottom;
    ASSERT_TRUE(std::abs((nBottom - nTop + 1) - nExpected) <= 2);
    ASSERT_TRUE(std::abs(nTop - (page.height() - 1 - nBottom)) <= 2);
    // A pixel near the left edge at mid height must be red, which shows the image spans the full
    // page width.
    const QColor middle(page.pixel(2, page.height() / 2));
    ASSERT_TRUE(middle.red() > 240 && middle.green() < 16 && middle.blue() < 16);
}
