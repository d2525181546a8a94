// Opening into the panes, swapping, saving in every writable format, the save questions and what
// a failed save leaves behind.
#include "UiFixture.h"

#include "Commands.h"
#include "Options.h"
#include "StitchDoc.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

namespace {

// Turns a std::string path into the QString the frame and child window take.
QString Q(const std::string& str) {
    return QString::fromStdString(str);
}

// Reads the file's bytes whole. A missing file gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "width height" of a file as ImageMagick reads it.
std::string IdentifySize(const std::string& path) {
    // "[0]" asks for the first frame only, so a multi-frame file prints one size. Errors go to
    // /dev/null, so a failure gives empty output. The path is put in single quotes for the shell.
    const std::string cmd = "identify -format '%w %h' '" + path + "[0]' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return "";
    char buf[64] = {};
    // At most 63 bytes are read, and exactly the bytes read are returned.
    const size_t n = fread(buf, 1, sizeof(buf) - 1, pipe);
    pclose(pipe);
    return std::string(buf, n);
}

// GIF, JPEG, PNG and TIFF ask for their options before saving.
bool FormatOfPathHasDialog(const std::string& extension) {
    // Takes the extension alone. bmp, tga, pcx and jp2 give false, so no options dialog is
    // expected for them.
    return extension == "gif" || extension == "jpg" || extension == "png" || extension == "tif";
}

} // namespace

TEST_F(CUiTest, OpenIntoBothPanes) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    const std::string b = MakeImageFile("b.png", 20, 30);
    // With this hint turned on, the reference point info appears only once both panes hold an
    // image.
    m_app.m_options.m_bIsShowSelectRefPointNeedInfo = true;
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(b)), 0);
    EXPECT_TRUE(m_hints.isEmpty()); // only one image so far
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    EXPECT_EQ(m_hints, QStringList{"Quiltmere Panorama - Reference Point Info"});
    EXPECT_EQ(Pane(1)->Image()->Width(), 30u);
    EXPECT_EQ(Pane(2)->Image()->Width(), 20u);
    // Unswapped, pane 1 shows the document's slot 0 image.
    EXPECT_EQ(Pane(1)->Image(), Child()->Document()->GetSlotImage(0));
    EXPECT_TRUE(Pane(1)->Image()->HasMask());
    EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "a.png");
    EXPECT_EQ(Child()->GetPanePath(Pane(2)), Q(b));
    EXPECT_FALSE(Pane(1)->IsModified());
    // Status field 341 shows width x height x bits per pixel, then the resolution.
    EXPECT_EQ(Child()->StatusField(341), "30x20x24b; 96dpi");
    EXPECT_EQ(m_pFrame->windowTitle(), "Quiltmere x64 - [a.png]");
    // The file opened last comes first.
    EXPECT_EQ(m_pFrame->RecentFiles(), QStringList({Q(a), Q(b)}));

    // The open dialog: cancel changes nothing; a chosen file remembers its filter and folder.
    EXPECT_EQ(Child()->OpenImageFile(Pane(1)), 1);
    EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "a.png");
    EXPECT_EQ(m_lastRequest.m_strTitle, "Open Image File");
    m_dialogPaths.push_back(Q(b));
    m_lastRequest.m_nFilter = 4;
    // The prompt reports filter 4 as the one chosen. The frame stores that filter's format and the
    // chosen file's folder, with a trailing slash, for the next open.
    m_pFrame->Prompts().m_openFile = [this](QWidget*, CFileDialogRequest& request) {
        request.m_nFilter = 4; // "PNG files"
        return m_dialogPaths.front();
    };
    EXPECT_EQ(Child()->OpenImageFile(Pane(1)), 0);
    EXPECT_EQ(m_app.m_options.m_nOpenExtensionIndex, FORMAT_PNG);
    EXPECT_EQ(m_app.m_options.m_strLastOpenFolderStr, m_dir.string() + "/");
}

// Three unreadable sources: text named .png, a JPEG cut in half, and a file that does not exist.
// Each returns 2 and leaves the pane exactly as captured.
TEST_F(CUiTest, FailedOpenKeepsThePaneAsItWasAndNamesTheFile) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    const std::string garbage = TempPath("garbage.png");
    std::ofstream(garbage) << "not an image at all";
    // The first half of a JPEG file.
    const std::string truncated = TempPath("truncated.jpg");
    {
        // A 30x20 PNG is saved as JPEG, then the file is overwritten with its first half.
        CRasterImage image;
        ASSERT_TRUE(image.LoadFile(a));
        ASSERT_TRUE(image.SaveFile(truncated, FORMAT_JPG));
        const std::string bytes = ReadAll(truncated);
        std::ofstream(truncated, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    }
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    Pane(1)->SetZoom(2.0);
    Pane(1)->SetFirstPoint(QPoint(3, 4));
    Pane(1)->SetSecondPoint(QPoint(20, 10));
    CRasterImage* pImage = Pane(1)->Image();
    // Captures everything a failed open must not touch: image pointer, validity, path, title, both
    // points, zoom, two status fields and the window title.
    auto state = [this] {
        return std::tuple(Pane(1)->Image(), CMainFrame::HasValidImage(Pane(1)), Child()->GetPanePath(Pane(1)),
                          Child()->GetPaneTitle(Pane(1)), Pane(1)->FirstPoint(), Pane(1)->IsFirstPointSet(),
                          Pane(1)->SecondPoint(), Pane(1)->IsSecondPointSet(), Pane(1)->Zoom(),
                          Child()->StatusField(341), Child()->StatusField(342), m_pFrame->windowTitle());
    };
    const auto before = state();
    const QStringList recentBefore = m_pFrame->RecentFiles();
    for (const std::string& bad : {garbage, truncated, TempPath("missing.png")}) {
        // Cleared each time, so the count covers only this open's message.
        m_told.clear();
        EXPECT_EQ(Child()->OpenImageFile(Pane(1), Q(bad)), 2) << bad;
        EXPECT_EQ(state(), before) << bad;
        // The image pointer taken before still reads 30 wide, so the old image object was neither
        // freed nor replaced.
        EXPECT_EQ(pImage->Width(), 30u);
        EXPECT_EQ(m_pFrame->RecentFiles(), recentBefore) << bad;
        // The message names the file and says what went wrong with it.
        ASSERT_EQ(m_told.size(), 1) << bad;
        // The message is exactly two lines: one naming the file, and a non-empty reason.
        const QStringList lines = m_told[0].split('\n');
        ASSERT_EQ(lines.size(), 2) << m_told[0].toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Can't open the file \"%1\".").arg(Q(bad)));
        EXPECT_FALSE(lines[1].isEmpty()) << bad;
    }
    // A null pane gives 4.
    EXPECT_EQ(Child()->OpenImageFile(nullptr, Q(a)), 4);

    // A recent entry whose file is gone leaves the list; the others stay.
    m_pFrame->AddRecentFile(Q(a));
    std::filesystem::remove(a);
    const qsizetype nBefore = m_pFrame->RecentFiles().size();
    // Entry 0 is a, just added. Its file is gone, so opening it drops it from the list and leaves
    // the pane as it was.
    m_pFrame->OpenRecentFile(0);
    EXPECT_EQ(m_pFrame->RecentFiles().size(), nBefore - 1);
    EXPECT_FALSE(m_pFrame->RecentFiles().contains(Q(a)));
    EXPECT_EQ(state(), before);
}

TEST_F(CUiTest, OpeningIntoAModifiedPaneAsksFirst) {
    const std::string a = MakeImageFile("a.png", 30, 20);
    const std::string b = MakeImageFile("b.png", 20, 30);
    // What the pane ends up with: the old image, the new image after a save, or the new image with
    // the changes dropped.
    enum { KEPT, SAVED_AND_REPLACED, REPLACED };
    struct CCase {
        const char* m_pszName;
        QMessageBox::StandardButton m_answer;
        const char* m_pszSaveTo; // the pane's path for "Yes", under the test folder
        int m_nResult;
        int m_nOutcome;
    };
    // Cancel returns 3 and keeps the pane. No returns 0 and replaces without saving. Yes saves to
    // the pane's path, then replaces. Yes with a path in a missing folder fails to save, returns 3
    // and keeps the pane.
    const CCase cases[] = {
        {"cancel", QMessageBox::Cancel, "kept.png", 3, KEPT},
        {"no", QMessageBox::No, "kept.png", 0, REPLACED},
        {"yes", QMessageBox::Yes, "saved.png", 0, SAVED_AND_REPLACED},
        {"yes, save fails", QMessageBox::Yes, "missing-folder/saved.png", 3, KEPT},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_pszName);
        for (bool bRecent : {false, true}) {
            SCOPED_TRACE(bRecent ? "from the recent list" : "with Open 1...");
            // A fresh frame for each run, so answers, dialog paths and recent entries from the
            // previous run cannot carry over.
            NewFrame();
            Start();
            // A modified pane with points, like a stitch result being worked on.
            ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
            const QString strSaveTo = Q(TempPath(c.m_pszSaveTo));
            // The target is removed first, so finding it afterwards proves this run wrote it.
            std::filesystem::remove(strSaveTo.toStdString());
            // The path changes but the title stays "a.png", which is why the question names a.png.
            Child()->SetPanePath(Pane(1), strSaveTo);
            Pane(1)->SetFirstPoint(QPoint(3, 4));
            Pane(1)->SetModified(true);
            m_answers = {c.m_answer};
            m_dialogPaths = {Q(b)};
            if (bRecent) {
                m_pFrame->AddRecentFile(Q(b));
                m_pFrame->OpenRecentFile(0);
                // An open that did not read the file keeps its entry.
                EXPECT_EQ(m_pFrame->RecentFiles().value(0), Q(b));
            } else {
                EXPECT_EQ(Child()->OpenImageFile(Pane(1)), c.m_nResult);
            }
            // Every case asks the question exactly once, naming the pane's title.
            EXPECT_EQ(m_asked, QStringList{"Save changes to the \"a.png\" before closing?"});
            // The question comes before the file dialog: a cancelled one opens none.
            if (!bRecent) {
                // The dialog path is taken only when the pane is replaced, so it is still queued
                // whenever the pane is kept.
                EXPECT_EQ(m_dialogPaths.empty(), c.m_nOutcome != KEPT);
            }
            EXPECT_EQ(std::filesystem::exists(strSaveTo.toStdString()), c.m_nOutcome == SAVED_AND_REPLACED);
            if (c.m_nOutcome == KEPT) {
                EXPECT_EQ(Pane(1)->Image()->Width(), 30u);
                EXPECT_TRUE(Pane(1)->IsModified());
                EXPECT_TRUE(Pane(1)->IsFirstPointSet());
                EXPECT_EQ(Child()->GetPanePath(Pane(1)), strSaveTo);
                EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "a.png");
            } else {
                EXPECT_EQ(Pane(1)->Image()->Width(), 20u);
                EXPECT_FALSE(Pane(1)->IsModified());
                EXPECT_FALSE(Pane(1)->IsFirstPointSet());
                EXPECT_EQ(Child()->GetPanePath(Pane(1)), Q(b));
            }
            // The failed save said so, naming the file.
            const bool bSaveFailed = c.m_answer == QMessageBox::Yes && c.m_nOutcome == KEPT;
            // Only the failed Yes reports anything. Cancel, No and a good save show no message.
            ASSERT_EQ(m_told.size(), bSaveFailed ? 1 : 0);
            if (bSaveFailed) {
                EXPECT_TRUE(m_told[0].startsWith("Can't save the file \"" + strSaveTo + "\"."));
            }
        }
    }
    // An unmodified pane is replaced without a question.
    NewFrame();
    // A fresh frame, so no question or answer is left over from the loop.
    Start();
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(b)), 0);
    EXPECT_TRUE(m_asked.isEmpty());
}

// A swap exchanges every piece of pane state between the panes, so swapping twice must bring back
// both captures exactly.
TEST_F(CUiTest, SwapTwiceRestoresEverything) {
    Start();
    const std::string a = MakeImageFile("a.png", 300, 200);
    const std::string b = MakeImageFile("b.png", 200, 300);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(b)), 0);
    Pane(1)->SetZoom(2.0);
    Pane(1)->ScrollTo(QPoint(40, 30));
    Pane(2)->SetZoom(0.5);
    Pane(1)->SetFirstPoint(QPoint(5, 6));
    Pane(2)->SetSecondPoint(QPoint(7, 8));
    Pane(2)->SetModified(true);
    Child()->SetActivePane(Pane(1));
    auto state = [this](int nPane) {
        CStitchView* pView = Pane(nPane);
        return std::tuple(pView->Image(), Child()->GetPanePath(pView), Child()->GetPaneTitle(pView),
                          pView->Zoom(), pView->ScrollPosition(), pView->IsFirstPointSet(),
                          pView->FirstPoint(), pView->IsSecondPointSet(), pView->SecondPoint(),
                          pView->IsModified());
    };
    const auto before1 = state(1);
    const auto before2 = state(2);
    m_pFrame->OnCommand(ID_VIEW_SWAP);
    EXPECT_EQ(state(1), before2);
    EXPECT_EQ(state(2), before1);
    EXPECT_TRUE(Child()->IsSwapped());
    // The active pane follows its image: pane 1 was active, so pane 2 is active after the swap.
    EXPECT_EQ(Child()->ActivePane(), Pane(2)); // the active image stays active
    // Swapped, pane 1 shows the document's slot 1 image.
    EXPECT_EQ(Child()->PaneImage(1), Child()->Document()->GetSlotImage(1));

    m_pFrame->OnCommand(ID_VIEW_SWAP);
    EXPECT_FALSE(Child()->IsSwapped());
    EXPECT_EQ(state(1), before1);
    EXPECT_EQ(state(2), before2);
    EXPECT_EQ(Child()->ActivePane(), Pane(1));

    // After a swap, "Save As 1..." writes the image pane 1 shows.
    m_pFrame->OnCommand(ID_VIEW_SWAP);
    // After the third swap pane 1 shows b, so the file gets b's 200x300 size and pane 1 takes the
    // new path.
    const std::string saved = TempPath("saved.png");
    m_dialogPaths.push_back(Q(saved));
    m_pFrame->OnCommand(ID_FILE_SAVE_AS_1);
    EXPECT_EQ(IdentifySize(saved), "200 300");
    EXPECT_EQ(Child()->GetPanePath(Pane(1)), Q(saved));
}

TEST_F(CUiTest, SaveAndReopenInEveryWritableFormat) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    const char* extensions[] = {"bmp", "jpg", "png", "tif", "tga", "pcx", "jp2"};
    for (const char* pszExtension : extensions) {
        const std::string path = TempPath(std::string("out.") + pszExtension);
        // Cleared before each save, so the count shows whether this save opened an options dialog.
        m_formats.clear();
        ASSERT_EQ(Child()->SaveImageFile(Pane(1), Q(path)), 0) << pszExtension;
        EXPECT_EQ(m_formats.size(), FormatOfPathHasDialog(pszExtension) ? 1 : 0) << pszExtension;
        EXPECT_EQ(IdentifySize(path), "30 20") << pszExtension;
        EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), QStringLiteral("out.%1").arg(pszExtension));
        ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(path)), 0) << pszExtension;
        EXPECT_EQ(Pane(2)->Image()->Width(), 30u);
        // Pixel (2,1) must come back as 20, 10, 77. The tolerance of 12 allows for JPEG's lossy
        // compression.
        const RGBQUAD c = Pane(2)->Image()->PixelColor(2, 1);
        // Lossless formats give the pixel back exactly, JPEG nearly.
        const int nTolerance = std::string(pszExtension) == "jpg" ? 12 : 0;
        EXPECT_NEAR(c.rgbRed, 20, nTolerance) << pszExtension;
        EXPECT_NEAR(c.rgbGreen, 10, nTolerance) << pszExtension;
        EXPECT_NEAR(c.rgbBlue, 77, nTolerance) << pszExtension;
    }
    // GIF takes palette images only: a true-colour pane is refused with a message.
    EXPECT_EQ(Child()->SaveImageFile(Pane(1), Q(TempPath("out.gif"))), 1);
    EXPECT_EQ(m_told.back(), "Sorry, but the program can't save this image as TrueColor GIF.");
    EXPECT_FALSE(std::filesystem::exists(TempPath("out.gif")));
    // ImageMagick writes a 16x8 palette GIF, which the program may then save as GIF.
    ASSERT_EQ(std::system(("convert -size 16x8 xc:red -type Palette '" + TempPath("p.gif") + "'").c_str()),
              0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(TempPath("p.gif"))), 0);
    EXPECT_EQ(Child()->SaveImageFile(Pane(2), Q(TempPath("out.gif"))), 0);
    EXPECT_EQ(IdentifySize(TempPath("out.gif")), "16 8");

    // A cancelled options dialog writes nothing.
    m_bFormatOptionsOk = false;
    // With the options dialog answered by cancel the save returns 1 and writes no file.
    EXPECT_EQ(Child()->SaveImageFile(Pane(1), Q(TempPath("c.jpg"))), 1);
    EXPECT_FALSE(std::filesystem::exists(TempPath("c.jpg")));
}

TEST_F(CUiTest, SaveDialogProposesTheJoinedTitles) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    // A freshly read image has no saved format: the dialog starts at "Supported files".
    EXPECT_EQ(Child()->SaveImageFile(Pane(1)), 1);
    // Filter 0 is the "Supported files" entry. No default suffix is proposed.
    EXPECT_EQ(m_lastRequest.m_nFilter, 0);
    EXPECT_EQ(m_lastRequest.m_strDefaultSuffix, "");
    // A save as PNG here is what makes the later dialog start at "PNG files".
    ASSERT_EQ(Child()->SaveImageFile(Pane(1), Q(TempPath("s.png"))), 0);
    // A stitch result: no path, title joined from its sources.
    Child()->SetPanePath(Pane(1), QString());
    Child()->SetPaneTitle(Pane(1), "a.jpg+b.png");
    EXPECT_EQ(Child()->SaveImageFile(Pane(1)), 1); // cancelled
    EXPECT_EQ(m_lastRequest.m_strTitle, "Save Image File");
    // Each source title loses its extension: "a.jpg+b.png" becomes "a+b".
    EXPECT_EQ(m_lastRequest.m_strFileName, "a+b");
    EXPECT_EQ(m_lastRequest.m_nFilter, 4); // last saved as PNG: "PNG files"
    EXPECT_EQ(m_lastRequest.m_strDefaultSuffix, "png");
    // With a path the dialog starts at it, without its extension.
    Child()->SetPanePath(Pane(1), Q(a));
    EXPECT_EQ(Child()->SaveImageFile(Pane(1)), 1);
    // The proposed name is the pane's full path with its extension cut, so the dialog opens in the
    // image's folder.
    EXPECT_EQ(m_lastRequest.m_strFileName, Q(TempPath("a")));
}

// The pane has transparency and the save target is JPEG. Cancel writes nothing (1). No flattens to
// white and writes t.jpg. Yes writes t.png instead, keeping alpha.
TEST_F(CUiTest, TransparencyQuestionAnswers) {
    const std::string a = MakeImageFile("a.png", 30, 20);
    struct CCase {
        QMessageBox::StandardButton m_answer;
        int m_nResult;
        const char* m_pszWritten; // nullptr: nothing written
    };
    const CCase cases[] = {
        {QMessageBox::Cancel, 1, nullptr},
        {QMessageBox::No, 0, "t.jpg"},
        {QMessageBox::Yes, 0, "t.png"},
    };
    for (const CCase& c : cases) {
        NewFrame();
        Start();
        ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
        // The left half is uncovered and transparent, like the corners of a stitch result.
        CRasterImage* pImage = Pane(1)->Image();
        // The left 15 of 30 columns get alpha 0 and mask 0.
        ASSERT_TRUE(pImage->CreateAlpha());
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 15; ++x) {
                pImage->AlphaSet(x, y, 0);
                pImage->Mask()->SetPixelIndex(x, y, 0);
            }
        m_answers = {c.m_answer};
        // Both candidates are removed, so each existence check reflects only this answer.
        std::filesystem::remove(TempPath("t.jpg"));
        std::filesystem::remove(TempPath("t.png"));
        EXPECT_EQ(Child()->SaveImageFile(Pane(1), Q(TempPath("t.jpg"))), c.m_nResult);
        ASSERT_EQ(m_asked.size(), 1);
        EXPECT_TRUE(m_asked[0].startsWith("This image have a transparency channel"));
        EXPECT_EQ(std::filesystem::exists(TempPath("t.jpg")),
                  c.m_pszWritten && std::string(c.m_pszWritten) == "t.jpg");
        EXPECT_EQ(std::filesystem::exists(TempPath("t.png")),
                  c.m_pszWritten && std::string(c.m_pszWritten) == "t.png");
        if (c.m_answer == QMessageBox::No) {
            // The uncovered area turned white in the pane and in the file.
            EXPECT_FALSE(Pane(1)->Image()->HasAlpha());
            // A pixel in the cleared half is now opaque white in the pane.
            EXPECT_EQ(Pane(1)->Image()->PixelColor(3, 3), (RGBQUAD{255, 255, 255, 0}));
            CRasterImage written;
            ASSERT_TRUE(written.LoadFile(TempPath("t.jpg")));
            // At least 245 rather than 255, because the JPEG file is lossy.
            EXPECT_GE(written.PixelColor(3, 3).rgbRed, 245);
            // The JPEG options dialog was shown and no other.
            EXPECT_EQ(m_formats, QStringList{QString::number(FORMAT_JPG)});
        }
        if (c.m_answer == QMessageBox::Yes) {
            EXPECT_TRUE(Pane(1)->Image()->HasAlpha());
            // The pane takes the PNG name, and only the PNG options dialog was shown.
            EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "t.png");
            EXPECT_EQ(m_formats, QStringList{QString::number(FORMAT_PNG)});
        }
    }
}

// The 200x200 true-colour bitmap comes to about 120 KB. A 4 KB file-size limit makes its write
// fail. SIGXFSZ is ignored, so going over the limit gives a write error instead of killing the
// process. Both settings are restored right after the save.
TEST_F(CUiTest, FailedSaveKeepsTheOldFile) {
    Start();
    const std::string a = MakeImageFile("a.png", 200, 200);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    const std::string target = TempPath("old.bmp");
    std::ofstream(target, std::ios::binary) << "the old file";
    m_app.m_options.m_bIsShowCxImageErrorReport = true;
    // Files may not grow beyond 4 KB while saving: the 120 KB bitmap cannot be written.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const int nResult = Child()->SaveImageFile(Pane(1), Q(target));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(nResult, 2);
    // The old contents are intact, so the save did not write straight into the target.
    EXPECT_EQ(ReadAll(target), "the old file");
    EXPECT_EQ(m_told.size(), 1); // the error report was asked for
    EXPECT_EQ(Child()->GetPanePath(Pane(1)), Q(a));
    // No temporary file is left behind.
    int nFiles = 0;
    // Only a.png and old.bmp may remain in the folder.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir))
        ++nFiles;
    EXPECT_EQ(nFiles, 2);
}

TEST_F(CUiTest, GreyScaleSavingWritesAGreyCopy) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    m_app.m_options.m_nIsSaveToGrayScale = 1;
    const std::string path = TempPath("g.png");
    ASSERT_EQ(Child()->SaveImageFile(Pane(1), Q(path)), 0);
    // Only the written copy is grey. The pane keeps 24 bits per pixel.
    EXPECT_EQ(Pane(1)->Image()->Bpp(), 24u); // the pane keeps its colours
    // ImageMagick sees a grey file.
    FILE* pipe = popen(("identify -format '%[colorspace]' '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[32] = {};
    // buf stays zero-terminated because only 31 of its 32 bytes can be filled.
    fread(buf, 1, sizeof(buf) - 1, pipe);
    pclose(pipe);
    EXPECT_STREQ(buf, "Gray");
}

TEST_F(CUiTest, PaneFileButtonsActOnTheirOwnWindow) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    const std::string b = MakeImageFile("b.png", 20, 30);
    CChildFrame* pFirst = Child();
    ASSERT_EQ(pFirst->OpenImageFile(pFirst->PaneView(1), Q(a)), 0);
    // The new window becomes the active child.
    CChildFrame* pSecond = m_pFrame->NewDocumentWindow(0);
    ASSERT_EQ(Child(), pSecond);
    CSmallToolBar* pBar = pSecond->ChildToolBar();
    // The Save buttons follow the panes of their own window.
    EXPECT_TRUE(pFirst->ChildToolBar()->Button(1)->isEnabled());
    EXPECT_FALSE(pBar->Button(1)->isEnabled());
    EXPECT_FALSE(pBar->Button(3)->isEnabled());
    m_dialogPaths.push_back(Q(b));
    // Open 2 takes the queued path b into the second window's pane 2.
    pBar->Button(2)->trigger(); // "Open 2..."
    EXPECT_EQ(pSecond->GetPanePath(pSecond->PaneView(2)), Q(b));
    EXPECT_TRUE(pBar->Button(3)->isEnabled());
    EXPECT_FALSE(pBar->Button(1)->isEnabled());

    // "Save 1" of the window that is not active saves that window's pane 1.
    ASSERT_EQ(Child(), pSecond);
    pFirst->PaneView(1)->SetModified(true);
    // a is deleted, so finding it again with its size proves the first window's pane was saved.
    std::filesystem::remove(a);
    pFirst->ChildToolBar()->Button(1)->trigger();
    EXPECT_EQ(IdentifySize(a), "30 20");
    EXPECT_FALSE(pFirst->PaneView(1)->IsModified());
    // The active second window's pane 1 stays empty.
    EXPECT_FALSE(pSecond->PaneView(1)->HasImage());
}

// Even with the image kit's own reports off, every failed save shows one two-line message. Path,
// titles and the modified flag stay as they were.
TEST_F(CUiTest, FailedSaveAlwaysSaysSoAndKeepsTheTitle) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(a)), 0);
    Pane(1)->SetModified(true);
    std::filesystem::create_directories(TempPath("folder.png"));
    ASSERT_FALSE(m_app.m_options.m_bIsShowCxImageErrorReport); // the image kit's reports are off
    struct CCase {
        std::string m_path;
        int m_nResult;
    };
    // A missing folder and a folder in the file's place give 2, an unknown extension gives 5, and
    // no extension gives 4.
    const CCase cases[] = {
        {TempPath("missing-folder/x.png"), 2},
        {TempPath("folder.png"), 2}, // a folder stands where the file would go
        {TempPath("x.abc"), 5},
        {TempPath("noext"), 4},
    };
    for (const CCase& c : cases) {
        m_told.clear();
        EXPECT_EQ(Child()->SaveImageFile(Pane(1), Q(c.m_path)), c.m_nResult) << c.m_path;
        ASSERT_EQ(m_told.size(), 1) << c.m_path;
        const QStringList lines = m_told[0].split('\n');
        ASSERT_EQ(lines.size(), 2) << m_told[0].toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Can't save the file \"%1\".").arg(Q(c.m_path)));
        EXPECT_FALSE(lines[1].isEmpty()) << c.m_path;
        EXPECT_EQ(Child()->GetPanePath(Pane(1)), Q(a));
        EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "a.png");
        EXPECT_EQ(m_pFrame->windowTitle(), "Quiltmere x64 - [a.png]");
        EXPECT_TRUE(Pane(1)->IsModified());
    }
    // The folder standing in the way is untouched, and no file was created for the unknown
    // extension.
    EXPECT_TRUE(std::filesystem::is_directory(TempPath("folder.png")));
    EXPECT_FALSE(std::filesystem::exists(TempPath("x.abc")));
}
