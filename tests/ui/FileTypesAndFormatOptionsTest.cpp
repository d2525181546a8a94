// File-type table, names and the option words a save applies; the format option dialogs' controls.
#include "FileTypes.h"
#include "FormatOptionsDlg.h"
#include "Options.h"
#include "RasterImage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Format -1 sits at position 0 of the open list, a format missing from a list gives -1 (WMF on
// save, PNM on both), and an index past the last save entry maps back to format 0, the value that
// also stands for "no format".
TEST(FileTypes, ListsPositionsAndPatterns) {
    // The save list lacks WMF, so JP2 sits one place earlier there.
    EXPECT_EQ(FileTypePosition(FILE_LIST_OPEN, -1), 0);
    EXPECT_EQ(FileTypePosition(FILE_LIST_OPEN, FORMAT_JP2), 9);
    EXPECT_EQ(FileTypePosition(FILE_LIST_SAVE, FORMAT_JP2), 8);
    EXPECT_EQ(FileTypePosition(FILE_LIST_SAVE, FORMAT_WMF), -1);
    EXPECT_EQ(FileTypePosition(FILE_LIST_OPEN, FORMAT_PNM), -1);
    EXPECT_EQ(FileTypeFormatAt(FILE_LIST_SAVE, 8), FORMAT_JP2);
    EXPECT_EQ(FileTypeFormatAt(FILE_LIST_SAVE, 9), 0);
    // PNM has no default extension, so it gives the empty string even though paths ending in
    // ".ppm" are recognised as PNM.
    EXPECT_EQ(FileTypeDefaultExtension(FORMAT_JPG), "jpg");
    EXPECT_EQ(FileTypeDefaultExtension(FORMAT_TIF), "tif");
    EXPECT_EQ(FileTypeDefaultExtension(FORMAT_PNM), "");
    // The pattern joins several extensions with semicolons, while a filter string lists them with
    // spaces inside the parentheses, as the JPG filter shows.
    EXPECT_EQ(FileTypePattern(FORMAT_WMF), "*.wmf;*.emf");
    const QStringList filters = FileTypeFilters(FILE_LIST_SAVE);
    // Nine save filters take positions 0 to 8, which is why FileTypeFormatAt(FILE_LIST_SAVE, 9)
    // already falls past the end and gives 0.
    ASSERT_EQ(filters.size(), 9);
    EXPECT_EQ(filters[3], "JPG files (*.jpg *.jpeg)");
}

TEST(FileTypes, FormatOfPath) {
    // Extensions are matched case-insensitively ("BMP"). A dot in a folder name is not taken as
    // the extension. Several extensions map to one format (jpeg to JPG, emf to WMF). "j2k" and
    // "j2c" map to different formats. A name with no extension, or with an empty one, gives 0.
    const std::pair<const char*, int> cases[] = {{"a.BMP", FORMAT_BMP},
                                                 {"a.jpeg", FORMAT_JPG},
                                                 {"x/y.z/a.tiff", FORMAT_TIF},
                                                 {"a.emf", FORMAT_WMF},
                                                 {"a.j2k", FORMAT_JP2},
                                                 {"a.j2c", FORMAT_J2K},
                                                 {"a.ppm", FORMAT_PNM},
                                                 {"a.ras", FORMAT_RAS},
                                                 {"a.txt", 0},
                                                 {"noext", 0},
                                                 {"a.", 0}};
    for (const auto& [pszPath, nFormat] : cases)
        EXPECT_EQ(FormatOfPath(pszPath), nFormat) << pszPath;
}

TEST(FileTypes, TitlesAndProposedNames) {
    // An empty path gives the placeholder "No File". Otherwise only the last path component is
    // kept, so the dot in "dir.x" does not matter.
    EXPECT_EQ(MakeFileTitle(""), "No File");
    EXPECT_EQ(MakeFileTitle("/tmp/dir.x/pic.jpg"), "pic.jpg");
    // Each row is path, title and expected name. With no path the name comes from the title: each
    // '+'-joined part is cut at its first dot ("a.b.jpg" gives "a"), and the placeholder title
    // comes back unchanged. With a path, only the file's extension is cut and the folder is kept.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "a.jpg+b.png", "a+b"},
        {"", "a.jpg+b.tif", "a+b"},
        {"", "a.b.jpg+c.png+d.gif", "a+c+d"},
        {"", "No File", "No File"},
        {"/tmp/dir.x/pic.jpg", "pic.jpg", "/tmp/dir.x/pic"},
        {"/tmp/dir.x/pic", "pic", "/tmp/dir.x/pic"},
    };
    for (const auto& [pszPath, pszTitle, pszName] : cases)
        EXPECT_EQ(ProposedSaveName(pszPath, pszTitle), pszName) << pszPath << " " << pszTitle;
}

TEST(FileTypes, SaveOptionWords) {
    // Quality is stored 0..12 and written as a truncated percentage.
    const std::pair<int, int> qualities[] = {{0, 0}, {1, 8}, {10, 83}, {12, 100}};
    for (const auto& [nStored, nPercent] : qualities)
        EXPECT_EQ(JpegQualityPercent(nStored), nPercent);

    // One row per option setting: the format saved, a setter applied to default options, the codec
    // word expected for that format, and the JPEG quality expected on the image.
    struct CCase {
        int m_nFormat;
        std::function<void(COptions&)> m_set;
        uint32_t m_nWord;
        int m_nQuality; // -1: not set (stays 90)
    };
    // GIF compression 0, 1 and 2 give LZW, RLE and none. TIFF compression 1, 2 and 3 give none,
    // LZW and JPEG. The TIFF JPEG case reads its own quality field: 6 gives 600/12 = 50. JPEG
    // format type 1 with optimize ORs the progressive and optimize bits.
    const CCase cases[] = {
        {FORMAT_GIF, [](COptions& o) { o.m_nSaveGIFCompression = 0; }, GIF_LZW, -1},
        {FORMAT_GIF, [](COptions& o) { o.m_nSaveGIFCompression = 1; }, GIF_RLE, -1},
        {FORMAT_GIF, [](COptions& o) { o.m_nSaveGIFCompression = 2; }, GIF_NONE, -1},
        {FORMAT_JPG, [](COptions& o) { o.m_nSaveJPEGQuality = 10; }, JPEG_BASELINE, 83},
        {FORMAT_JPG,
         [](COptions& o) {
             o.m_nSaveJPEGQuality = 12;
             o.m_nSaveJPEGFormatType = 1;
             o.m_bIsSaveJPEGOptimize = true;
         },
         JPEG_PROGRESSIVE | JPEG_OPTIMIZE, 100},
        {FORMAT_PNG, [](COptions& o) { o.m_bIsSavePNGInterlace = true; }, PNG_INTERLACED, -1},
        {FORMAT_TIF, [](COptions& o) { o.m_nSaveTIFCompression = 2; }, TIFF_LZW, -1},
        {FORMAT_TIF,
         [](COptions& o) {
             o.m_nSaveTIFCompression = 3;
             o.m_nSaveTIF_JPEGQuality = 6;
         },
         TIFF_JPEG, 50},
        {FORMAT_TIF, [](COptions& o) { o.m_nSaveTIFCompression = 1; }, TIFF_NONE, -1},
    };
    // Every row starts from default options and a fresh image, so a setting made for an earlier
    // row cannot leak into a later one.
    for (const CCase& c : cases) {
        COptions options;
        c.m_set(options);
        CRasterImage image;
        ApplySaveOptions(image, c.m_nFormat, options);
        EXPECT_EQ(image.CodecOptionOf(uint32_t(c.m_nFormat)), c.m_nWord) << c.m_nFormat;
        // Quality is checked on every row, so GIF, PNG and non-JPEG TIFF saves must leave the
        // image's quality alone.
        EXPECT_EQ(image.JpegQuality(), c.m_nQuality < 0 ? 90 : c.m_nQuality) << c.m_nFormat;
    }
}

TEST(FormatOptions, QualityPresets) {
    // Preset shown for stored qualities 0 to 12: 0–4 give preset 0, 5–7 give 1, 8–9 give 2, and
    // 10–12 give 3.
    const int shown[] = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    for (int q = 0; q <= 12; ++q)
        EXPECT_EQ(QualityPresetOf(q), shown[q]) << q;
    // Presets 0 to 2 set the top quality of their band (4, 7, 9), but preset 3 sets the bottom of
    // its band (10). Each value still maps back to its own preset.
    EXPECT_EQ(QualityOfPreset(0), 4);
    EXPECT_EQ(QualityOfPreset(1), 7);
    EXPECT_EQ(QualityOfPreset(2), 9);
    EXPECT_EQ(QualityOfPreset(3), 10);
}

// The slider, the preset combo and the edit field start from the stored quality and follow each
// other. Only OK copies anything back into the options.
TEST(FormatOptions, JpegSliderPresetAndEdit) {
    COptions options;
    options.m_nSaveJPEGQuality = 10;
    CFormatOptionsJPEG dialog(options);
    CQualityControls& quality = *dialog.m_pQuality;
    EXPECT_EQ(quality.m_pSlider->value(), 10);
    // Stored quality 10 falls in band 3, shown as "Maximum".
    EXPECT_EQ(quality.m_pPresets->currentText(), "Maximum");
    EXPECT_EQ(quality.m_pEdit->text(), "10");

    // Slider value 6 falls in band 1, so the combo shows "Medium" and the edit field shows "6".
    quality.m_pSlider->setValue(6);
    EXPECT_EQ(quality.m_pPresets->currentText(), "Medium");
    EXPECT_EQ(quality.m_pEdit->text(), "6");

    // setCurrentIndex does not emit activated, the combo's user-choice signal, so it is emitted by
    // hand. Preset 2 then moves the slider to 9.
    quality.m_pPresets->setCurrentIndex(2);
    emit quality.m_pPresets->activated(2);
    EXPECT_EQ(quality.m_pSlider->value(), 9);
    EXPECT_EQ(quality.m_pEdit->text(), "9");

    // Typing moves nothing else; OK stores the typed value.
    quality.m_pEdit->setText("3");
    EXPECT_EQ(quality.m_pSlider->value(), 9);
    // The radio group's button id is stored as the format type when the dialog is accepted.
    dialog.m_pFormatType->button(1)->setChecked(true);
    dialog.accept();
    EXPECT_EQ(options.m_nSaveJPEGQuality, 3);
    EXPECT_EQ(options.m_nSaveJPEGFormatType, 1);
}

// Both dialogs hold their choices in their controls and write them to the options only on accept.
TEST(FormatOptions, CancelStoresNothing) {
    COptions options;
    options.m_nSaveGIFCompression = 1;
    options.m_nSaveTIFCompression = 0;
    CFormatOptionsGIF gif(options);
    gif.m_pCompression->button(2)->setChecked(true);
    gif.reject();
    EXPECT_EQ(options.m_nSaveGIFCompression, 1);

    CFormatOptionsTIFF tiff(options);
    // Stored TIFF compression 0 starts the quality slider disabled. Checking button 3, the JPEG
    // compression, enables it.
    EXPECT_FALSE(tiff.m_pQuality->m_pSlider->isEnabled());
    tiff.m_pCompression->button(3)->setChecked(true);
    EXPECT_TRUE(tiff.m_pQuality->m_pSlider->isEnabled());
    tiff.reject();
    EXPECT_EQ(options.m_nSaveTIFCompression, 0);
    // Accepting after a reject on the same dialog still stores 3, so reject leaves the controls as
    // they were and only skips the write.
    tiff.accept();
    EXPECT_EQ(options.m_nSaveTIFCompression, 3);
}

TEST(FormatOptions, OutOfRangeQualityKeepsDialogOpen) {
    COptions options;
    options.m_nSaveJPEGQuality = 5;
    CFormatOptionsJPEG dialog(options);
    // 13 is one past the accepted range 0 to 12.
    dialog.m_pQuality->m_pEdit->setText("13");
    QString strMessage;
    // accept() shows the warning as a modal box and waits in its event loop. The zero-delay timer
    // runs inside that loop, records the text and closes the box. Without the timer, accept()
    // would never return here.
    QTimer::singleShot(0, [&strMessage] {
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            strMessage = pBox->text();
            pBox->accept();
        }
    });
    dialog.accept();
    EXPECT_EQ(strMessage, "Please enter an integer between 0 and 12.");
    // The dialog stays unaccepted and the stored quality keeps its old value of 5.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(options.m_nSaveJPEGQuality, 5);
}
