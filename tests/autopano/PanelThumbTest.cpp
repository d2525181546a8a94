// The thumbnail panel: order, duplicates, deletion, geometry of the pictures, background reading
// and the reduced JPEG decoding it relies on.
#include "PanelThumb.h"
#include "GuiTest.h"
#include "RasterImage.h"
#include "ThumbPicture.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

// Side of the thumbnail square given to the panel, and the pixmap size used when icons are
// compared with the stored pictures.
constexpr int kSize = 64;

// A solid image of one colour in the given format, so that a thumbnail's middle tells its file.
QString WriteSolid(const QDir& dir, const QString& strName, uint32_t nWidth, uint32_t nHeight, RGBQUAD c,
                   uint32_t nFormat = FORMAT_PNG) {
    // 24 bits per pixel, and every pixel gets the same colour.
    CRasterImage image;
    image.Create(nWidth, nHeight, 24);
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x)
            image.SetPixelColor(long(x), long(y), c);
    const QString strPath = dir.filePath(strName);
    // A failed save is recorded, but the path is still returned and the calling test goes on.
    EXPECT_TRUE(image.SaveFile(strPath.toStdString(), nFormat));
    return strPath;
}

// For the solid sources used here, the centre pixel shows the file's colour.
QColor Middle(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A tolerance of six per channel absorbs the colour shifts from scaling and JPEG coding.
bool Near(QColor a, QColor b, int nTolerance = 6) {
    return std::abs(a.red() - b.red()) <= nTolerance && std::abs(a.green() - b.green()) <= nTolerance &&
           std::abs(a.blue() - b.blue()) <= nTolerance;
}

class PanelThumbTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString File(const char* pszName) {
        // Each name its own colour: the letters spread over the hues.
        const int n = pszName[0] - 'A';
        const RGBQUAD c{uint8_t(40 * (n % 6)), uint8_t(200 - 30 * (n % 5)), uint8_t(30 + 50 * (n % 4)), 0};
        // The colour is stored under the name, so ExpectOwnPictures can look it up from an item's
        // text.
        m_colors[pszName] = QColor(c.rgbRed, c.rgbGreen, c.rgbBlue);
        return WriteSolid(QDir(m_dir.path()), QString::fromLatin1(pszName) + ".png", 40, 30, c);
    }
    QStringList Names() const {
        QStringList names;
        for (int i = 0; i < m_panel.List()->count(); ++i)
            names << m_panel.List()->item(i)->text();
        return names;
    }
    // Every listed item shows the plain picture of its own file.
    void ExpectOwnPictures() {
        // Pictures are read in the background, so the check first waits for all of them.
        m_panel.WaitRead();
        // The panel keeps three pictures per entry in entry order: index 3*i is the plain picture
        // of entry i, followed by its two variants.
        ASSERT_EQ(m_panel.Images().size(), size_t(3 * m_panel.Count()));
        for (int i = 0; i < m_panel.Count(); ++i) {
            // The text before the first dot is the letter that File() used as the key.
            const std::string strName = m_panel.List()->item(i)->text().section('.', 0, 0).toStdString();
            EXPECT_TRUE(Near(Middle(m_panel.Images()[size_t(3 * i)]), m_colors[strName])) << strName;
            // The icon must be made from that same plain picture, so after a deletion the icons
            // have to follow their entries.
            EXPECT_EQ(
                m_panel.List()->item(i)->icon().pixmap(kSize).toImage().convertToFormat(QImage::Format_RGB32),
                m_panel.Images()[size_t(3 * i)])
                << strName;
        }
    }
    void Select(const QString& strName) {
        for (int i = 0; i < m_panel.List()->count(); ++i)
            if (m_panel.List()->item(i)->text() == strName) m_panel.List()->item(i)->setSelected(true);
    }

    QTemporaryDir m_dir;
    std::map<std::string, QColor> m_colors;
    CPanelThumb m_panel{kSize};
};

TEST(ThumbRectTest, LongerSideFillsTheSquareAndTheOtherIsCentred) {
    struct {
        uint32_t w, h;
        QRect expected;
    } const cases[] = {
        {3000, 1000, QRect(0, 50, 150, 50)},
        {1000, 3000, QRect(50, 0, 50, 150)},
        {1000, 1000, QRect(0, 0, 150, 150)},
        {3, 2, QRect(0, 25, 150, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbRect(150, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(ThumbPicturesTest, WhiteSquareWithSilverFrameAndOverlaysInTheirCorners) {
    QImage red(30, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    const auto pictures = ThumbPictures(150, red, 3000, 1000);
    // All three pictures share the silver border and the white ground, with the red source in the
    // middle and white above it.
    for (const QImage& picture : pictures) {
        EXPECT_EQ(picture.size(), QSize(150, 150));
        EXPECT_EQ(picture.pixelColor(0, 0), QColor(0xC0, 0xC0, 0xC0));
        EXPECT_EQ(picture.pixelColor(149, 75), QColor(0xC0, 0xC0, 0xC0));
        EXPECT_EQ(picture.pixelColor(75, 20), QColor(Qt::white)); // above the drawn band
        EXPECT_EQ(picture.pixelColor(75, 75), QColor(Qt::red));
    }
    // The overlays sit in the lower right corner, drawn over white.
    const QColor check = pictures[1].pixelColor(150 - 26 + 10, 150 - 26 + 17);
    EXPECT_GT(check.green(), check.red() + 60);
    const QColor warning = pictures[2].pixelColor(150 - 25 + 6, 150 - 24 + 18);
    EXPECT_GT(warning.red(), 200);
    EXPECT_GT(warning.green(), 150);
    EXPECT_LT(warning.blue(), 80);
    EXPECT_EQ(pictures[0].pixelColor(150 - 16, 150 - 9), QColor(Qt::white));
}

TEST_F(PanelThumbTest, EntriesKeepPathOrderAndEachItemItsOwnPicture) {
    struct {
        const char* pszName;
        std::vector<const char*> add;
        std::vector<const char*> remove;
        QStringList expected;
    } const cases[] = {
        {"b then a", {"B", "A"}, {}, {"A.png", "B.png"}},
        {"b then a, delete a", {"B", "A"}, {"A.png"}, {"B.png"}},
        {"C, A, B, delete B", {"C", "A", "B"}, {"B.png"}, {"A.png", "C.png"}},
        {"delete two of four", {"D", "B", "C", "A"}, {"A.png", "C.png"}, {"B.png", "D.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // All cases share the fixture's panel, so each case starts from an empty list.
        m_panel.Clear();
        for (const char* pszFile : c.add)
            EXPECT_EQ(m_panel.AddImage(File(pszFile)), 0);
        for (const char* pszFile : c.remove)
            Select(QString::fromLatin1(pszFile));
        // This is also called with nothing selected, and then every entry must stay.
        m_panel.DeleteSelected();
        EXPECT_EQ(Names(), c.expected);
        ExpectOwnPictures();
    }
}

TEST_F(PanelThumbTest, SameFileTwiceIsListedOnceAndEqualNamesInTwoFoldersBoth) {
    const QString strA = File("A");
    EXPECT_EQ(m_panel.AddImage(strA), 0);
    // A return of 1 reports the path as already listed, and nothing is added.
    EXPECT_EQ(m_panel.AddImage(strA), 1);
    // Duplicates within one AddImages call are dropped as well.
    m_panel.AddImages({strA, strA});
    EXPECT_EQ(m_panel.Count(), 1);

    QDir(m_dir.path()).mkdir(QStringLiteral("sub"));
    const QString strOther = WriteSolid(QDir(m_dir.filePath(QStringLiteral("sub"))), QStringLiteral("A.png"),
                                        10, 10, RGBQUAD{1, 2, 3, 0});
    EXPECT_EQ(m_panel.AddImage(strOther), 0);
    ASSERT_EQ(m_panel.Count(), 2);
    // Two files with the same name in different folders both stay. The file in the top folder
    // comes first, which fits ".../A.png" sorting before ".../sub/A.png".
    EXPECT_EQ(m_panel.Entry(0).m_strPath, strA.toStdString());
    EXPECT_EQ(m_panel.Entry(1).m_strPath, strOther.toStdString());
}

TEST_F(PanelThumbTest, OrderIsByteWiseAndCaseSensitive) {
    const QDir dir(m_dir.path());
    for (const char* pszName : {"b.png", "B.png", "a.png", "\xc3\xa9.png", "Z.png"})
        m_panel.AddImage(WriteSolid(dir, QString::fromUtf8(pszName), 4, 4, RGBQUAD{9, 9, 9, 0}));
    // The order is plain byte order: upper case sorts before lower case, and the UTF-8 name comes
    // last because its first byte is above every ASCII byte.
    EXPECT_EQ(Names(), (QStringList{"B.png", "Z.png", "a.png", "b.png", QString::fromUtf8("\xc3\xa9.png")}));
}

TEST_F(PanelThumbTest, StitchNeedsTwoEntriesAndDeleteASelection) {
    // Stitching needs two entries and deleting needs a selection, while adding stays enabled.
    EXPECT_FALSE(m_panel.StitchAction()->isEnabled());
    m_panel.AddImage(File("A"));
    EXPECT_FALSE(m_panel.StitchAction()->isEnabled());
    EXPECT_FALSE(m_panel.DeleteAction()->isEnabled());
    m_panel.AddImage(File("B"));
    EXPECT_TRUE(m_panel.StitchAction()->isEnabled());
    EXPECT_TRUE(m_panel.AddAction()->isEnabled());
    m_panel.SelectAll();
    EXPECT_TRUE(m_panel.DeleteAction()->isEnabled());
    m_panel.DeleteSelected();
    EXPECT_EQ(m_panel.Count(), 0);
    // Deleting every entry also drops all of their pictures.
    EXPECT_TRUE(m_panel.Images().empty());
    EXPECT_FALSE(m_panel.StitchAction()->isEnabled());
}

TEST_F(PanelThumbTest, FilesThatAreNoImagesLeaveTheList) {
    const QString strText = m_dir.filePath(QStringLiteral("notes.jpg"));
    std::ofstream(strText.toStdString()) << "not a picture";
    // A return of 2 means the file was not taken: here text under an image extension, or no file
    // at all.
    EXPECT_EQ(m_panel.AddImage(strText), 2);
    EXPECT_EQ(m_panel.AddImage(m_dir.filePath(QStringLiteral("missing.png"))), 2);
    // A JPEG cut after its header is listed at first and leaves when its reader fails.
    const QString strGood = WriteSolid(QDir(m_dir.path()), QStringLiteral("good.jpg"), 200, 100,
                                       RGBQUAD{10, 20, 30, 0}, FORMAT_JPG);
    QFile::copy(strGood, m_dir.filePath(QStringLiteral("cut.jpg")));
    QFile cut(m_dir.filePath(QStringLiteral("cut.jpg")));
    // Cutting the file to 40 bytes keeps only its start, which is enough for the first check but
    // not for decoding.
    cut.resize(40);
    EXPECT_EQ(m_panel.AddImage(cut.fileName()), 0);
    EXPECT_EQ(m_panel.AddImage(strGood), 0);
    // QTRY_COMPARE keeps running the event loop until the failed read has removed the cut file's
    // entry.
    QTRY_COMPARE(m_panel.Count(), 1);
    EXPECT_EQ(Names(), QStringList{"good.jpg"});
    EXPECT_EQ(m_panel.Images().size(), 3u);
}

TEST_F(PanelThumbTest, EntriesShowAtOnceAndTheirPicturesArriveLater) {
    // Large enough that reading takes a while; the entry is listed before that.
    const QString strBig = WriteSolid(QDir(m_dir.path()), QStringLiteral("big.jpg"), 3000, 2000,
                                      RGBQUAD{200, 100, 0, 0}, FORMAT_JPG);
    EXPECT_EQ(m_panel.AddImage(strBig), 0);
    // The entry is listed right away, before its background read is done.
    EXPECT_EQ(m_panel.Count(), 1);
    QTRY_VERIFY(m_panel.IsAllRead());
    // RGBQUAD lists blue, green, red, so {200, 100, 0} is the colour (0, 100, 200).
    EXPECT_TRUE(Near(Middle(m_panel.Images()[0]), QColor(0, 100, 200)));
    // State 2 makes the icon show the entry's third picture.
    m_panel.SetState(0, 2);
    EXPECT_EQ(m_panel.List()->item(0)->icon().pixmap(kSize).toImage().convertToFormat(QImage::Format_RGB32),
              m_panel.Images()[2]);
    // An entry deleted while being read takes its late pictures with it.
    m_panel.AddImage(WriteSolid(QDir(m_dir.path()), QStringLiteral("late.jpg"), 3000, 2000,
                                RGBQUAD{0, 0, 0, 0}, FORMAT_JPG));
    // The list is cleared while the second file is still being read.
    m_panel.Clear();
    m_panel.WaitRead();
    EXPECT_EQ(m_panel.Count(), 0);
    // No picture of the cleared entry arrives afterwards.
    EXPECT_TRUE(m_panel.Images().empty());
}

TEST(ReducedJpegTest, ScalesByTheLargestFactorThatCoversTheSizeLikeDjpeg) {
    QTemporaryDir dir;
    CRasterImage source;
    source.Create(1600, 1200, 24);
    // The gradient gives the two decoders detail to differ on. x / 7 reaches 228 and y / 5 reaches
    // 239, so every channel fits in a byte.
    for (uint32_t y = 0; y < 1200; ++y)
        for (uint32_t x = 0; x < 1600; ++x)
            source.SetPixelColor(long(x), long(y),
                                 RGBQUAD{uint8_t(x / 7), uint8_t(y / 5), uint8_t((x + y) / 13), 0});
    const std::string strJpeg = dir.filePath(QStringLiteral("g.jpg")).toStdString();
    ASSERT_TRUE(source.SaveFile(strJpeg, FORMAT_JPG));
    // The 1600x1200 source is reduced by the largest of 1/8, 1/4, 1/2 and 1/1 that keeps both
    // sides at least nMin. A minimum of 150 allows 1/8 (200x150), but 151 needs 1/4 because 1200 /
    // 8 = 150 is too small, and 601 needs the full size.
    struct {
        uint32_t nMin;
        uint32_t w, h;
        const char* pszScale;
    } const cases[] = {
        {150, 200, 150, "1/8"}, {151, 400, 300, "1/4"}, {600, 800, 600, "1/2"}, {601, 1600, 1200, "1/1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszScale);
        CRasterImage image;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(image.LoadFileReduced(strJpeg, c.nMin, c.nMin, w, h));
        // The output values give the file's full size, not the decoded size.
        EXPECT_EQ(w, 1600u);
        EXPECT_EQ(h, 1200u);
        EXPECT_EQ(image.Width(), c.w);
        EXPECT_EQ(image.Height(), c.h);
        // The independent decoder at the same scale gives the same pixels.
        const std::string strPpm = dir.filePath(QStringLiteral("g.ppm")).toStdString();
        const std::string strCmd =
            "djpeg -scale " + std::string(c.pszScale) + " -ppm -outfile " + strPpm + " " + strJpeg;
        // This needs the djpeg tool on the search path, and any failure to run it fails the case.
        ASSERT_EQ(std::system(strCmd.c_str()), 0);
        CRasterImage reference;
        ASSERT_TRUE(reference.LoadFile(strPpm));
        ASSERT_EQ(reference.Width(), c.w);
        int nWorst = 0;
        // Every 7th row and 5th column is sampled, and no channel may differ by more than 2.
        for (uint32_t y = 0; y < c.h; y += 7)
            for (uint32_t x = 0; x < c.w; x += 5) {
                const RGBQUAD a = image.PixelColor(long(x), long(y)),
                              b = reference.PixelColor(long(x), long(y));
                nWorst = std::max({nWorst, std::abs(a.rgbRed - b.rgbRed), std::abs(a.rgbGreen - b.rgbGreen),
                                   std::abs(a.rgbBlue - b.rgbBlue)});
            }
        EXPECT_LE(nWorst, 2);
    }
}

} // namespace
