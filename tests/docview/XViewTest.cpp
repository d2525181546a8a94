#include "XView.h"
#include "TestHost.h"
#include "XDoc.h"

#include <QFile>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>

namespace {

struct CViewFixture {
    CTestHost host;
    CxDoc doc;
    CRasterImage image;
    std::unique_ptr<CxView> pView;

    CViewFixture(int nClientW, int nClientH, bool bScrollBars = false)
        : pView(std::make_unique<CxView>(&host)) {
        pView->SetDocument(&doc);
        pView->SetScrollBarsMode(bScrollBars);
        pView->resize(nClientW, nClientH);
        pView->show();
        QVERIFY(QTest::qWaitForWindowExposed(pView.get()));
    }
    void Show(int nWidth, int nHeight) {
        MakeGradient(image, nWidth, nHeight);
        pView->SetImage(&image, false);
    }
    QRgb Grab(QPoint ptClient) const { return pView->viewport()->grab().toImage().pixel(ptClient); }
};

// The colour MakeGradient gives image pixel p.
QRgb GradientAt(QPoint p) {
    return qRgb(p.x() & 0xFF, p.y() & 0xFF, 7);
}

// Writes the image as a binary PPM, pixel by pixel through the container's colour lookup.
QByteArray ToPpm(const CRasterImage& image) {
    QByteArray data = QStringLiteral("P6\n%1 %2\n255\n").arg(image.Width()).arg(image.Height()).toLatin1();
    for (uint32_t y = 0; y < image.Height(); ++y)
        for (uint32_t x = 0; x < image.Width(); ++x) {
            const RGBQUAD c = image.PixelColor(long(x), long(y));
            data.append(char(c.rgbRed)).append(char(c.rgbGreen)).append(char(c.rgbBlue));
        }
    return data;
}

QImage FromPpm(const QByteArray& data) {
    QImage picture;
    picture.loadFromData(data, "PPM");
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class CXViewTest : public QObject {
    Q_OBJECT
  private slots:
    void zoomSteps_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::newRow("between 0.33 and 0.5") << 0.4 << 0.5 << 0.33;
        QTest::newRow("on an entry") << 1.0 << 2.0 << 0.75;
        QTest::newRow("between 1 and 2") << 1.5 << 2.0 << 1.0;
        QTest::newRow("first entry") << 0.03 << 0.05 << 0.03;
        QTest::newRow("last entry") << 25.0 << 25.0 << 20.0;
        QTest::newRow("below the table") << 0.02 << 0.03 << 0.02;
        QTest::newRow("above the table") << 30.0 << 30.0 << 25.0;
    }
    void zoomSteps() {
        QFETCH(double, start);
        QFETCH(double, in);
        QFETCH(double, out);
        CViewFixture f(300, 200);
        f.Show(60, 40);
        f.pView->SetZoom(start);
        f.pView->ZoomIn();
        QCOMPARE(f.pView->Zoom(), in);
        f.pView->SetZoom(start);
        f.pView->ZoomOut();
        QCOMPARE(f.pView->Zoom(), out);
    }

    void fitToWindow_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<double>("zoom");
        QTest::newRow("integer above 1") << QSize(100, 100) << QSize(450, 450) << 4.0;
        QTest::newRow("clamped to the table") << QSize(10000, 10000) << QSize(200, 200) << 0.03;
        QTest::newRow("between 1 and 2") << QSize(300, 100) << QSize(450, 450) << 1.0;
        QTest::newRow("below 1 by the height") << QSize(100, 1000) << QSize(450, 400) << 0.4;
    }
    void fitToWindow() {
        QFETCH(QSize, image);
        QFETCH(QSize, client);
        QFETCH(double, zoom);
        CViewFixture f(client.width(), client.height(), true);
        // 1 bit per pixel keeps the large case small.
        f.image.Create(uint32_t(image.width()), uint32_t(image.height()), 1);
        f.pView->SetImage(&f.image, false);
        f.pView->FitToWindow();
        QCOMPARE(f.pView->Zoom(), zoom);
    }

    // Sizes whose zoomed coordinates would overflow are refused, not painted wrongly.
    void oversizedZoomedSizes() {
        CViewFixture f(100, 100);
        f.image.Create((1u << 28) + 1, 1, 1);
        f.pView->SetImage(&f.image, false);
        QVERIFY(!f.pView->HasImage());
        f.image.Create(20000, 1, 1);
        f.pView->SetImage(&f.image, false);
        QVERIFY(f.pView->HasImage());
        f.pView->SetZoom(25);
        QCOMPARE(f.pView->Zoom(), 25.0);
        f.pView->SetZoom(1e6);
        QCOMPARE(f.pView->Zoom(), 25.0);
        f.pView->viewport()->grab();
    }

    void wheelKeepsThePixelUnderTheCursor() {
        CViewFixture f(200, 150);
        f.Show(400, 300);
        f.pView->ScrollTo(QPoint(100, 60));
        const QPoint ptCursor(37, 91);
        const QPoint ptPixel(137, 151);
        QCOMPARE(f.Grab(ptCursor), GradientAt(ptPixel));
        const double steps[] = {2.0, 3.0, 2.0, 1.0};
        for (double dZoom : steps) {
            const QPoint ptGlobal = f.pView->viewport()->mapToGlobal(ptCursor);
            const int nDelta = dZoom > f.pView->Zoom() ? 120 : -120;
            QWheelEvent wheel(QPointF(ptCursor), QPointF(ptGlobal), QPoint(), QPoint(0, nDelta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(f.pView->viewport(), &wheel);
            QCOMPARE(f.pView->Zoom(), dZoom);
            QCOMPARE(f.pView->ZoomedToImage(f.pView->ClientToZoomed(ptCursor)), ptPixel);
            QCOMPARE(f.Grab(ptCursor), GradientAt(ptPixel));
        }
    }

    void scrollStaysWithinLimits() {
        for (bool bBars : {false, true}) {
            CViewFixture f(160, 120, bBars);
            f.Show(400, 300);
            const QSize client = f.pView->ClientSize();
            if (bBars) QVERIFY(client.width() < 160 && client.height() < 120);
            const QPoint ptMax(400 - client.width(), 300 - client.height());
            const QPoint targets[] = {{-50, -5}, {100000, 100000}, {10, 100000}, {-1, 20}, {120, 90}};
            for (const QPoint& target : targets) {
                f.pView->ScrollTo(target);
                const QPoint s = f.pView->ScrollPosition();
                QCOMPARE(s,
                         QPoint(std::clamp(target.x(), 0, ptMax.x()), std::clamp(target.y(), 0, ptMax.y())));
            }
            // Line steps by key: min(zoomed / 10, client / 100), at least 1; never past the ends.
            f.pView->ScrollTo(QPoint(0, 0));
            QTest::keyClick(f.pView.get(), Qt::Key_Left);
            QCOMPARE(f.pView->ScrollPosition(), QPoint(0, 0));
            QTest::keyClick(f.pView.get(), Qt::Key_Right);
            QCOMPARE(f.pView->ScrollPosition(), QPoint(std::max(1, client.width() / 100), 0));
            // Zooming out until the image fits leaves no scroll at all.
            f.pView->SetZoom(0.25);
            QCOMPARE(f.pView->ScrollPosition(), QPoint(0, 0));
            f.pView->ScrollTo(QPoint(5, 5));
            QCOMPARE(f.pView->ScrollPosition(), QPoint(0, 0));
        }
    }

    void scrollBarLayout_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        // A 200 x 150 view; the rows hold for a bar width b of 11 to 20 pixels.
        QTest::newRow("fits") << QSize(200, 150) << false << false;
        QTest::newRow("wider only") << QSize(201, 100) << true << false;
        QTest::newRow("wider, then too high for the rest") << QSize(300, 140) << true << true;
        QTest::newRow("higher only") << QSize(180, 151) << false << true;
        QTest::newRow("higher, then too wide for the rest") << QSize(190, 300) << true << true;
    }
    void scrollBarLayout() {
        QFETCH(QSize, image);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        CViewFixture f(200, 150, true);
        const int b = f.pView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, f.pView.get());
        QVERIFY(b > 10 && b <= 20);
        f.Show(image.width(), image.height());
        QCOMPARE(f.pView->horizontalScrollBar()->isVisible(), horizontal);
        QCOMPARE(f.pView->verticalScrollBar()->isVisible(), vertical);
        const QSize client = f.pView->ClientSize();
        QCOMPARE(client, QSize(200 - (vertical ? b : 0), 150 - (horizontal ? b : 0)));
        if (horizontal) QCOMPARE(f.pView->horizontalScrollBar()->pageStep(), client.width());
        // Dragging a bar to its end scrolls to the limit and no further.
        if (vertical) {
            f.pView->verticalScrollBar()->setValue(f.pView->verticalScrollBar()->maximum());
            QCOMPARE(f.pView->ScrollPosition().y(), image.height() - client.height());
        }
    }

    void placementOfASmallImage_data() {
        QTest::addColumn<int>("align");
        QTest::addColumn<QPoint>("offset");
        // 25 x 25 zoomed pixels in a 100 x 80 client.
        QTest::newRow("0 centred") << 0 << QPoint(37, 27);
        QTest::newRow("1 centre top") << 1 << QPoint(37, 0);
        QTest::newRow("2 centre bottom") << 2 << QPoint(37, 55);
        QTest::newRow("3 left centre") << 3 << QPoint(0, 27);
        QTest::newRow("4 right centre") << 4 << QPoint(75, 27);
        QTest::newRow("5 left top") << 5 << QPoint(0, 0);
        QTest::newRow("6 right top") << 6 << QPoint(75, 0);
        QTest::newRow("7 left bottom") << 7 << QPoint(0, 55);
        QTest::newRow("8 right bottom") << 8 << QPoint(75, 55);
    }
    void placementOfASmallImage() {
        QFETCH(int, align);
        QFETCH(QPoint, offset);
        CViewFixture f(100, 80);
        f.pView->SetBackgroundColor(QColor(10, 20, 30));
        f.image.Create(1, 1, 24);
        f.image.SetPixelColor(0, 0, RGBQUAD{200, 100, 50, 0});
        f.pView->SetImage(&f.image, false);
        f.pView->SetZoom(25);
        f.pView->SetImageAlignment(align);
        QCOMPARE(f.pView->PlacementOffset(), offset);
        const QImage shot = f.pView->viewport()->grab().toImage();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool bImage = QRect(offset, QSize(25, 25)).contains(x, y);
                QCOMPARE(shot.pixel(x, y), bImage ? qRgb(50, 100, 200) : qRgb(10, 20, 30));
            }
    }

    // Every pixel depth painted at zoom 3 equals ImageMagick's pixel replication of the same image.
    void paintMatchesPixelReplication() {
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
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ToPpm(f.image));
            file.close();
            QCOMPARE(QProcess::execute(QStringLiteral("convert"),
                                       {strIn, QStringLiteral("-scale"), QStringLiteral("300%"), strOut}),
                     0);
            QFile result(strOut);
            QVERIFY(result.open(QIODevice::ReadOnly));
            const QImage expected = FromPpm(result.readAll());
            QCOMPARE(expected.size(), QSize(24, 15));
            QCOMPARE(f.pView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
        }
    }

    void paintBelowZoomOneTakesWholePixels() {
        CViewFixture f(100, 50);
        f.Show(200, 100);
        f.pView->SetZoom(0.5);
        const QImage shot = f.pView->viewport()->grab().toImage();
        for (int y = 0; y < 50; y += 7)
            for (int x = 0; x < 100; x += 9)
                QCOMPARE(shot.pixel(x, y), GradientAt(QPoint(2 * x, 2 * y)));
    }

    void setImageMisuse_data() {
        QTest::addColumn<bool>("passNone");
        QTest::addColumn<QString>("text");
        QTest::newRow("no image") << true
                                  << QStringLiteral(
                                         "CxView::SetImage error!\n  isUpdateExistImageOnly = TRUE and "
                                         "pImage = NULL!");
        QTest::newRow("another image")
            << false << QStringLiteral("CxView::SetImage error!\n  pImage != m_pImage");
    }
    void setImageMisuse() {
        QFETCH(bool, passNone);
        QFETCH(QString, text);
        CViewFixture f(100, 100);
        f.Show(50, 40);
        f.pView->SetZoom(2);
        CRasterImage other;
        other.Create(5, 5, 24);
        QString strShown;
        AnswerNextMessageBox(QMessageBox::Ok, &strShown);
        QCOMPARE(f.pView->SetImage(passNone ? nullptr : &other, true), &f.image);
        QCOMPARE(strShown, text);
        QCOMPARE(f.pView->Image(), &f.image);
        QCOMPARE(f.pView->Zoom(), 2.0);
    }

    void activatingClickDoesNothingElse() {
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
        QVERIFY(QTest::qWaitForWindowActive(&window));
        pA->setFocus();
        QTRY_COMPARE(host.ActiveView(), pA);
        QTest::qWait(30);

        QWidget* pViewport = pB->viewport();
        QTest::mouseMove(pViewport, QPoint(50, 50));
        QCOMPARE(pB->PanState(), 2);
        QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(host.ActiveView(), pB);
        QCOMPARE(pB->PanState(), 2);
        QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        // A later press on the now active view starts the drag.
        QTest::qWait(30);
        QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(pB->PanState(), 3);
        QTest::mouseMove(pViewport, QPoint(20, 30));
        QCOMPARE(pB->ScrollPosition(), QPoint(30, 20));
        QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
        QCOMPARE(pB->PanState(), 2);
        QCOMPARE(pA->ScrollPosition(), QPoint(0, 0));
    }

    void cursorInformation() {
        CViewFixture f(100, 100);
        f.Show(40, 30);
        f.pView->SetZoom(2);
        CCursorInfo last;
        QObject::connect(f.pView.get(), &CxView::cursorChanged,
                         [&](const CCursorInfo& info) { last = info; });
        QTest::mouseMove(f.pView->viewport(), QPoint(21, 33));
        QCOMPARE(last.m_ptImage, QPoint(10, 16));
        QCOMPARE(last.m_ptZoomed, QPoint(21, 33));
        QTest::mouseMove(f.pView->viewport(), QPoint(90, 10));
        QCOMPARE(last.m_ptImage, QPoint(-1, -1));
        QCOMPARE(last.m_ptClient, QPoint(90, 10));
        QTest::mouseMove(f.pView->viewport(), QPoint(3, 3));
        QCOMPARE(last.m_ptImage, QPoint(1, 1));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(f.pView->viewport(), &leave);
        QCOMPARE(last.m_ptImage, QPoint(-1, -1));
        QCOMPARE(last.m_ptClient, QPoint(-1, -1));
    }

    // The page holds the whole image, proportions kept, centred between equal margins.
    void printFitsThePage() {
        // Ghostscript comes with ImageMagick's recommended packages; it renders the PDF independently.
        if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) QSKIP("gs is not installed");
        QTemporaryDir dir;
        CViewFixture f(100, 100);
        f.image.Create(300, 100, 24);
        for (long y = 0; y < 100; ++y)
            for (long x = 0; x < 300; ++x)
                f.image.SetPixelColor(x, y, RGBQUAD{0, 0, 255, 0});
        f.pView->SetImage(&f.image, false);
        QPrinter printer(QPrinter::ScreenResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0));
        const QString strPdf = dir.filePath(QStringLiteral("page.pdf"));
        printer.setOutputFileName(strPdf);
        f.pView->Print(&printer);
        const QString strPng = dir.filePath(QStringLiteral("page.png"));
        QCOMPARE(
            QProcess::execute(QStringLiteral("gs"),
                              {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                               QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"),
                               QStringLiteral("-r20"), QStringLiteral("-sOutputFile=") + strPng, strPdf}),
            0);
        const QImage page(strPng);
        QVERIFY(!page.isNull());
        // A portrait page and a 3:1 image: full width, white bands of equal height above and below.
        const int nExpected = page.width() / 3;
        int nTop = 0;
        while (nTop < page.height() && QColor(page.pixel(page.width() / 2, nTop)).red() > 200 &&
               QColor(page.pixel(page.width() / 2, nTop)).green() > 200)
            ++nTop;
        int nBottom = page.height() - 1;
        while (nBottom > 0 && QColor(page.pixel(page.width() / 2, nBottom)).green() > 200)
            --nBottom;
        QVERIFY(std::abs((nBottom - nTop + 1) - nExpected) <= 2);
        QVERIFY(std::abs(nTop - (page.height() - 1 - nBottom)) <= 2);
        const QColor middle(page.pixel(2, page.height() / 2));
        QVERIFY(middle.red() > 240 && middle.green() < 16 && middle.blue() < 16);
    }
};

int RunXViewTests(int argc, char** argv) {
    CXViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "XViewTest.moc"
