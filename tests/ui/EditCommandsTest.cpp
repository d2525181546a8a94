// The Edit menu's image commands on the real main frame: transforms with their point mapping,
// resize through the Resample dialog, copy and paste, the crop cut, and Undo/Redo compared byte
// for byte.
#include "EditCommands.h"
#include "Commands.h"
#include "EditHistory.h"
#include "GuiTest.h"
#include "Options.h"
#include "ResampleDlg.h"
#include "UiFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>

#include <cstring>
#include <vector>

namespace {

QString Q(const std::string& str) {
    return QString::fromStdString(str);
}

// Everything of a pane an edit may change, for exact comparisons.
struct CPaneSeen {
    // Size, depth and resolution stay 0 when the pane's image is not valid, because Seen fills
    // them only in that case.
    uint32_t m_nWidth = 0, m_nHeight = 0, m_nBpp = 0, m_nDpiX = 0, m_nDpiY = 0;
    // Each stays empty when the image has no mask or alpha plane, so gaining or losing one makes
    // two seens differ.
    std::vector<uint8_t> m_bits, m_mask, m_alpha;
    QPoint m_pt1, m_pt2;
    bool m_b1 = false, m_b2 = false, m_bModified = false;
    QString m_strPath, m_strTitle;
    // The defaulted comparison checks every member, so any changed byte, point, flag, path or
    // title fails an EXPECT_EQ on two seens.
    friend bool operator==(const CPaneSeen&, const CPaneSeen&) = default;
};

// The pixel bytes of every row, without the padding at the row ends (not part of the picture).
std::vector<uint8_t> RowBytes(CConstRowView rows) {
    std::vector<uint8_t> bytes;
    // Whole bytes per row, then the bits left over: a width of 5 at 1 bpp gives 0 whole bytes and
    // 5 rest bits, while 24 bpp never leaves rest bits.
    const size_t nFull = size_t(rows.m_nWidth) * rows.m_nBpp / 8;
    const uint32_t nRestBits = rows.m_nWidth * rows.m_nBpp % 8;
    for (uint32_t y = 0; y < rows.m_nHeight; ++y) {
        const uint8_t* pRow = rows.Row(y);
        bytes.insert(bytes.end(), pRow, pRow + nFull);
        // Only the high nRestBits bits of the last partial byte are kept, so padding bits never
        // count: with 5 rest bits, 0xFF00 >> 5 is 0x07F8, whose low byte 0xF8 keeps the top five
        // bits.
        if (nRestBits) bytes.push_back(uint8_t(pRow[nFull] & (0xFF00 >> nRestBits)));
    }
    return bytes;
}

CPaneSeen Seen(CChildFrame* pChild, CStitchView* pPane) {
    CPaneSeen seen;
    // The image is looked up through the child by pane number, the same route the edit commands
    // use, rather than through the pane itself.
    const CRasterImage& image = *pChild->PaneImage(pChild->PaneNumberOf(pPane));
    // An invalid image leaves every picture field at its default, so two empty panes compare equal
    // on them.
    if (image.IsValid()) {
        seen.m_nWidth = image.Width();
        seen.m_nHeight = image.Height();
        seen.m_nBpp = image.Bpp();
        seen.m_nDpiX = image.DpiX();
        seen.m_nDpiY = image.DpiY();
        seen.m_bits = RowBytes(image.PixelRows());
        if (image.HasMask()) seen.m_mask = RowBytes(image.Mask()->PixelRows());
        if (image.HasAlpha()) seen.m_alpha = RowBytes(image.AlphaRows());
    }
    // Coordinates and set flags are recorded separately, so an unset point's stored coordinate
    // (-1, -1) also takes part in comparisons.
    seen.m_pt1 = pPane->FirstPoint();
    seen.m_pt2 = pPane->SecondPoint();
    seen.m_b1 = pPane->IsFirstPointSet();
    seen.m_b2 = pPane->IsSecondPointSet();
    seen.m_bModified = pPane->IsModified();
    seen.m_strPath = pChild->GetPanePath(pPane);
    seen.m_strTitle = pChild->GetPaneTitle(pPane);
    return seen;
}

class CEditCommandsTest : public CUiTest {
  protected:
    // Pane 1 (active) shows a width x height picture with an uncovered corner in its mask.
    void OpenPane1(int nWidth, int nHeight) {
        Start();
        ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(MakeImageFile("one.png", nWidth, nHeight))), 0);
        // Clearing the mask at (0, 0) makes the mask non-uniform, so a transform or undo that
        // mishandles the mask changes the bytes that Seen records.
        Pane(1)->Image()->Mask()->SetPixelIndex(0, 0, 0);
        Child()->SetActivePane(Pane(1));
        // The pane gets focus and pending events are handled before any command is sent, so
        // commands that look for the focused pane find pane 1.
        Pane(1)->setFocus();
        QApplication::processEvents();
    }
    // Pane 2 shows a second picture; pane 1 stays the active one.
    void OpenPane2(int nWidth, int nHeight) {
        ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(MakeImageFile("two.png", nWidth, nHeight))), 0);
        // Opening a file into pane 2 may change the active pane; this makes pane 1 the active one
        // again.
        Child()->SetActivePane(Pane(1));
    }
    // Answers the Resample dialog the next Resize command opens.
    void AnswerResample(std::function<void(CResampleDlg*)> fill) {
        // fill is captured by value, so it is still alive when the dialog opens later inside
        // OnCommand; accept follows it, so the resize goes ahead.
        ActOnNextDialog<CResampleDlg>([fill](CResampleDlg* pDlg) {
            fill(pDlg);
            pDlg->accept();
        });
    }
};

} // namespace

TEST_F(CEditCommandsTest, TransformsMoveThePointsWithThePicture) {
    struct CRow {
        int m_nCommand;
        QSize m_size;
        QPoint m_pt;
    };
    // Worked from a 400x300 picture with the point at (10, 20): rotating left gives (20, 399 - 10)
    // = (20, 389); rotating right gives (299 - 20, 10) = (279, 10); 180 degrees gives (389, 279);
    // a flip changes only y, to 279; a mirror changes only x, to 389.
    const CRow rows[] = {
        {ID_EDIT_ROTATE_LEFT, QSize(300, 400), QPoint(20, 389)},
        {ID_EDIT_ROTATE_RIGHT, QSize(300, 400), QPoint(279, 10)},
        {ID_EDIT_ROTATE_180, QSize(400, 300), QPoint(389, 279)},
        {ID_EDIT_FLIP, QSize(400, 300), QPoint(10, 279)},
        {ID_EDIT_MIRROR, QSize(400, 300), QPoint(389, 20)},
    };
    OpenPane1(400, 300);
    CRasterImage original;
    ASSERT_TRUE(original.CopyFrom(*Pane(1)->Image()));
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_nCommand);
        // Both points are set again on every round so that each command starts from the same
        // marks. The second point stays unset so the test can check it is not moved.
        Pane(1)->SetFirstPoint(QPoint(10, 20));
        Pane(1)->ClearSecondPoint();
        const CPaneSeen before = Seen(Child(), Pane(1));
        m_pFrame->OnCommand(row.m_nCommand);
        const CRasterImage& image = *Pane(1)->Image();
        EXPECT_EQ(QSize(int(image.Width()), int(image.Height())), row.m_size);
        EXPECT_EQ(Pane(1)->FirstPoint(), row.m_pt);
        EXPECT_FALSE(Pane(1)->IsSecondPointSet()); // an unset point is not moved
        EXPECT_EQ(Pane(1)->SecondPoint(), QPoint(-1, -1));
        EXPECT_TRUE(Pane(1)->IsModified());
        // The pixel that was at (10, 20) is where the point went, mask included.
        EXPECT_EQ(image.PixelColor(row.m_pt.x(), row.m_pt.y()), original.PixelColor(10, 20));
        ASSERT_TRUE(m_pFrame->IsCommandEnabled(ID_EDIT_UNDO));
        m_pFrame->OnCommand(ID_EDIT_UNDO);
        // Undo must restore everything Seen records, including the modified flag and the unset
        // second point, before the next row runs.
        EXPECT_EQ(Seen(Child(), Pane(1)), before);
    }
}

TEST_F(CEditCommandsTest, FourRotationsGiveBackTheStart) {
    OpenPane1(40, 30);
    Pane(1)->SetFirstPoint(QPoint(3, 4));
    Pane(1)->SetSecondPoint(QPoint(39, 29));
    CPaneSeen before = Seen(Child(), Pane(1));
    for (int i = 0; i < 4; ++i)
        m_pFrame->OnCommand(ID_EDIT_ROTATE_LEFT);
    // Four left turns give back the original size, pixels, mask and both points. Only the modified
    // flag remains changed.
    before.m_bModified = true;
    EXPECT_EQ(Seen(Child(), Pane(1)), before);
}

TEST_F(CEditCommandsTest, UndoAndRedoOfEveryEditAreExact) {
    OpenPane1(60, 40);
    OpenPane2(25, 35);
    Pane(1)->SetFirstPoint(QPoint(5, 6));
    Pane(1)->SetSecondPoint(QPoint(50, 30));
    // Unequal horizontal and vertical resolutions make any swap or loss of them visible in the
    // comparison.
    Pane(1)->Image()->SetDpi(150, 72);
    // The copy source is pane 2, which is 25x35, so pasting changes pane 1's size and pixels.
    m_pFrame->m_pCopySource = Pane(2);
    const std::function<void()> edits[] = {
        [&] { m_pFrame->OnCommand(ID_EDIT_ROTATE_LEFT); },
        [&] { m_pFrame->OnCommand(ID_EDIT_ROTATE_RIGHT); },
        [&] { m_pFrame->OnCommand(ID_EDIT_ROTATE_180); },
        [&] { m_pFrame->OnCommand(ID_EDIT_FLIP); },
        [&] { m_pFrame->OnCommand(ID_EDIT_MIRROR); },
        [&] {
            AnswerResample([](CResampleDlg* pDlg) {
                // A factor of 150 with method index 2 grows the 60x40 picture through a filtered
                // resample.
                pDlg->findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR))->setValue(150);
                pDlg->findChild<QComboBox*>(QString::number(CResampleDlg::IDC_METHOD))->setCurrentIndex(2);
            });
            m_pFrame->OnCommand(ID_EDIT_RESIZE);
        },
        [&] { m_pFrame->OnCommand(ID_EDIT_PASTE); },
        [&] { Pane(1)->ApplyCrop(QRect(QPoint(4, 3), QPoint(30, 20))); },
    };
    int nEdit = 0;
    for (const auto& edit : edits) {
        SCOPED_TRACE(nEdit++);
        const CPaneSeen before = Seen(Child(), Pane(1));
        edit();
        const CPaneSeen after = Seen(Child(), Pane(1));
        // An edit that changed nothing would let the undo checks pass trivially, so a real change
        // is required first.
        ASSERT_NE(after, before);
        ASSERT_TRUE(m_pFrame->IsCommandEnabled(ID_EDIT_UNDO));
        // A fresh edit leaves nothing to redo.
        EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_EDIT_REDO));
        m_pFrame->OnCommand(ID_EDIT_UNDO);
        EXPECT_EQ(Seen(Child(), Pane(1)), before);
        ASSERT_TRUE(m_pFrame->IsCommandEnabled(ID_EDIT_REDO));
        m_pFrame->OnCommand(ID_EDIT_REDO);
        EXPECT_EQ(Seen(Child(), Pane(1)), after);
        // The last undo returns pane 1 to the same start, so every entry of edits is applied to an
        // identical picture.
        m_pFrame->OnCommand(ID_EDIT_UNDO);
        EXPECT_EQ(Seen(Child(), Pane(1)), before);
    }
    // Several steps unwind in order; a new image ends the history.
    const CPaneSeen start = Seen(Child(), Pane(1));
    m_pFrame->OnCommand(ID_EDIT_ROTATE_LEFT);
    Pane(1)->ApplyCrop(QRect(0, 0, 10, 10));
    m_pFrame->OnCommand(ID_EDIT_MIRROR);
    for (int i = 0; i < 3; ++i)
        m_pFrame->OnCommand(ID_EDIT_UNDO);
    EXPECT_EQ(Seen(Child(), Pane(1)), start);
    // All three steps have been undone, so no step is left on the history.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_EDIT_UNDO));
    m_pFrame->OnCommand(ID_EDIT_FLIP);
    // The modified flag is cleared so that opening the new file goes ahead without a save
    // question. The following check shows that the opened image drops the flip step.
    Pane(1)->SetModified(false);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(MakeImageFile("three.png", 12, 12))), 0);
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_EDIT_UNDO));
}

TEST_F(CEditCommandsTest, AStateLargerThanTheBudgetIsNotKept) {
    OpenPane1(200, 100);
    const uint64_t nBytes = CEditHistory::StateBytes(*Pane(1)->Image());
    // 200 pixels x 3 bytes = 600 bytes per row, already a multiple of 4, so 60000 bytes. The
    // mask's 200 bits take 25 bytes, padded to 28 per row, so 2800 bytes, for 62800 in all.
    ASSERT_EQ(nBytes, 200u * 3 * 100 + 100u * 28); // pixels and a 1-bpp mask, rows padded to 4 bytes
    uint64_t nHeadroom = 4 * nBytes;
    // The lambda reads nHeadroom by reference, so lowering it later changes the budget the history
    // sees without rebuilding the history.
    CEditHistory history([&] { return nHeadroom; });
    EXPECT_TRUE(history.Fits(nBytes));
    ASSERT_TRUE(history.KeepState(*Child(), Pane(1)));
    history.Commit(Pane(1));
    EXPECT_EQ(history.HeldBytes(), nBytes);
    // With the first state held, a second one only fits once the first goes.
    ASSERT_TRUE(history.KeepState(*Child(), Pane(1)));
    history.Commit(Pane(1));
    // The held total is still a single state after the second commit, not two.
    EXPECT_EQ(history.HeldBytes(), nBytes);
    // A huge image: nothing is kept, and the older steps go too.
    nHeadroom = 2 * nBytes;
    // A transform step is recorded first, so the failed keep below can be seen dropping older
    // steps as well as refusing the new one.
    history.BeforeTransform(Pane(1));
    history.AddTransform(Pane(1), CEditHistory::FLIP, false);
    EXPECT_FALSE(history.KeepState(*Child(), Pane(1)));
    EXPECT_FALSE(history.CanUndo(Pane(1)));
    EXPECT_EQ(history.HeldBytes(), 0u);
}

TEST_F(CEditCommandsTest, AStepThatCannotBeKeptIsAnnouncedAndStillDone) {
    OpenPane1(50, 40);
    m_pFrame->OnCommand(ID_EDIT_MIRROR);
    // Assigning a new history with no headroom discards the mirror step recorded just before.
    m_pFrame->EditHistory() = CEditHistory([] { return uint64_t(0); });
    m_pFrame->EditHistory().BeforeTransform(Pane(1));
    m_pFrame->EditHistory().AddTransform(Pane(1), CEditHistory::MIRROR, false);
    // The inclusive corners (0, 0) and (9, 9) give a 10x10 crop. The crop happens although its
    // state cannot be kept.
    Pane(1)->ApplyCrop(QRect(QPoint(0, 0), QPoint(9, 9)));
    EXPECT_EQ(Pane(1)->Image()->Width(), 10u);
    EXPECT_EQ(m_pFrame->statusBar()->currentMessage(),
              "Not enough memory to keep the image for Undo: this step cannot be undone.");
    // The transform step added before the crop is gone too, so Undo has nothing left.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_EDIT_UNDO));
}

TEST_F(CEditCommandsTest, ResampleDialogRules) {
    // The limits checked are 3000 for 1000x800, 100 for 30000x10 and 400 for 7000x7000; at 3000
    // percent, 1000x800 becomes 30000x24000.
    EXPECT_EQ(CResampleDlg::MaxFactor(1000, 800), 3000);
    EXPECT_EQ(CResampleDlg::MaxFactor(30000, 10), 100);
    EXPECT_EQ(CResampleDlg::MaxFactor(7000, 7000), 400);
    {
        // Mode 0 works by factor: the factor box is enabled and the width box is not. The last
        // argument is the method that Method() returns.
        CResampleDlg dialog(1000, 800, 0, false, 1);
        EXPECT_EQ(dialog.ResultSize(), QSize(1000, 800));
        auto* pFactor = dialog.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR));
        EXPECT_EQ(pFactor->maximum(), 3000);
        pFactor->setValue(50);
        EXPECT_EQ(dialog.ResultSize(), QSize(500, 400));
        // QSpinBox clamps setValue to its maximum, so 9999 becomes 3000 and the result is
        // 30000x24000.
        pFactor->setValue(9999); // beyond the limit: not taken
        EXPECT_EQ(dialog.ResultSize(), QSize(30000, 24000));
        EXPECT_TRUE(pFactor->isEnabled());
        EXPECT_FALSE(dialog.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_WIDTH))->isEnabled());
    }
    {
        // Mode 1 works by size with the ratio kept: the factor box is disabled, and each size box
        // drives the other.
        CResampleDlg dialog(1000, 800, 1, true, 3);
        auto* pWidth = dialog.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_WIDTH));
        auto* pHeight = dialog.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_HEIGHT));
        EXPECT_FALSE(dialog.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR))->isEnabled());
        pWidth->setValue(500);
        // 500 x 800 / 1000 = 400.
        EXPECT_EQ(pHeight->value(), 400);
        pHeight->setValue(101);
        // 101 x 1000 / 800 = 126.25, shown as 126.
        EXPECT_EQ(pWidth->value(), 126); // 126.25
        dialog.findChild<QCheckBox*>(QString::number(CResampleDlg::IDC_KEEP_RATIO))->setChecked(false);
        pWidth->setValue(700);
        // With the ratio no longer kept, changing the width leaves the height alone.
        EXPECT_EQ(pHeight->value(), 101);
        EXPECT_EQ(dialog.ResultSize(), QSize(700, 101));
        EXPECT_EQ(dialog.Method(), 3);
    }
    // Factors round halves away from zero; a factor never leaves less than a pixel.
    CResampleDlg odd(5, 3, 0, false, 0);
    odd.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR))->setValue(50);
    EXPECT_EQ(odd.ResultSize(), QSize(3, 2));
    odd.findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR))->setValue(1);
    EXPECT_EQ(odd.ResultSize(), QSize(1, 1));
}

TEST_F(CEditCommandsTest, MethodChoiceBySize) {
    using R = CResampleChoice;
    const QSize from(1000, 800);
    struct CRow {
        int m_nMethod;
        QSize m_to;
        CResampleChoice m_choice;
    };
    // Method 0 is the fast nearest choice at any size. Method 1 takes the fast shrink only when
    // both sides shrink; growing one side, or keeping its size (1000 wide), falls back to
    // bilinear. Methods 2 to 5 always map to their filters.
    const CRow rows[] = {
        {0, QSize(500, 400), {R::NEAREST_FAST, 0}},
        {0, QSize(1500, 400), {R::NEAREST_FAST, 0}},
        {1, QSize(500, 400), {R::SHRINK_FAST, 0}},
        {1, QSize(1500, 400), {R::FILTERED, RESAMPLE_BILINEAR}},
        {1, QSize(1000, 400), {R::FILTERED, RESAMPLE_BILINEAR}},
        {2, QSize(500, 400), {R::FILTERED, RESAMPLE_BICUBIC}},
        {3, QSize(500, 400), {R::FILTERED, RESAMPLE_BICUBIC2}},
        {4, QSize(500, 400), {R::FILTERED, RESAMPLE_BSPLINE}},
        {5, QSize(500, 400), {R::FILTERED, RESAMPLE_LANCZOS}},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_nMethod);
        EXPECT_EQ(ChooseResample(row.m_nMethod, from, row.m_to), row.m_choice);
    }
}

TEST_F(CEditCommandsTest, ResizeKeepsPointsAndStoresTheChoice) {
    OpenPane1(100, 80);
    Pane(1)->SetFirstPoint(QPoint(90, 70));
    // These stored settings preset the dialog, which the callback checks through Mode() and
    // KeepRatio().
    m_app.m_options.m_nResampleMode = 1;
    m_app.m_options.m_nIsResampleKeepRatio = 1;
    AnswerResample([](CResampleDlg* pDlg) {
        EXPECT_EQ(pDlg->Mode(), 1);
        EXPECT_TRUE(pDlg->KeepRatio());
        // With the ratio kept, a width of 50 gives a height of 40, half of 80.
        pDlg->findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_WIDTH))->setValue(50);
        pDlg->findChild<QComboBox*>(QString::number(CResampleDlg::IDC_METHOD))->setCurrentIndex(4);
    });
    m_pFrame->OnCommand(ID_EDIT_RESIZE);
    EXPECT_EQ(Pane(1)->Image()->Width(), 50u);
    EXPECT_EQ(Pane(1)->Image()->Height(), 40u);
    // The point is not scaled: it stays at (90, 70), even though that now lies outside the 50x40
    // picture.
    EXPECT_EQ(Pane(1)->FirstPoint(), QPoint(90, 70));
    EXPECT_TRUE(Pane(1)->IsModified());
    EXPECT_EQ(m_app.m_options.m_nResampleMethod, 4);
    EXPECT_EQ(m_app.m_options.m_nResampleMode, 1);
    // Cancel changes nothing, the settings included.
    const CPaneSeen before = Seen(Child(), Pane(1));
    ActOnNextDialog<CResampleDlg>([](CResampleDlg* pDlg) {
        // The mode is switched before cancelling, to show that a rejected dialog does not store
        // the changed mode.
        pDlg->findChild<QRadioButton*>(QString::number(CResampleDlg::IDC_MODE_FACTOR))->setChecked(true);
        pDlg->reject();
    });
    m_pFrame->OnCommand(ID_EDIT_RESIZE);
    EXPECT_EQ(Seen(Child(), Pane(1)), before);
    EXPECT_EQ(m_app.m_options.m_nResampleMode, 1);
}

TEST_F(CEditCommandsTest, PasteTakesEverythingFromTheSource) {
    OpenPane1(30, 20);
    OpenPane2(12, 16);
    Pane(1)->SetFirstPoint(QPoint(7, 8));
    // Pane 1 gets an alpha plane, a point and the modified flag, so the paste can show which of
    // these travel with the picture.
    Pane(1)->Image()->CreateAlpha();
    Pane(1)->SetModified(true);
    m_pFrame->OnCommand(ID_EDIT_COPY);
    EXPECT_EQ(m_pFrame->m_pCopySource, Pane(1));
    Child()->SetActivePane(Pane(2));
    Pane(2)->SetSecondPoint(QPoint(1, 1));
    ASSERT_TRUE(m_pFrame->IsCommandEnabled(ID_EDIT_PASTE));
    m_pFrame->OnCommand(ID_EDIT_PASTE);
    // m_asked holds the questions the fixture answered. It stays empty because pane 2 was
    // unmodified and so was not offered for saving.
    EXPECT_TRUE(m_asked.isEmpty()); // pane 2 was not modified
    CPaneSeen expected = Seen(Child(), Pane(1));
    // The expected state is pane 1's own: pixels, mask, points, modified flag, path and title, but
    // not the alpha plane.
    expected.m_alpha.clear(); // the alpha plane stays behind
    EXPECT_EQ(Seen(Child(), Pane(2)), expected);
    EXPECT_EQ(Pane(2)->Zoom(), Pane(1)->Zoom());
    EXPECT_EQ(Child()->GetPaneTitle(Pane(2)), "one.png");

    // Into its own source: no image changes, but a modified pane is still offered for saving.
    m_pFrame->m_pCopySource = Pane(2);
    const CPaneSeen before = Seen(Child(), Pane(2));
    // Pane 2 now carries the modified flag taken from pane 1, so pasting into it, even from
    // itself, first asks to save; answering No lets the paste continue.
    m_answers.push_back(QMessageBox::No);
    m_pFrame->OnCommand(ID_EDIT_PASTE);
    EXPECT_EQ(m_asked, QStringList{"Save changes to the \"one.png\" before closing?"});
    EXPECT_EQ(Seen(Child(), Pane(2)), before);

    // Cancel at the question leaves both panes as they were.
    m_pFrame->m_pCopySource = Pane(1);
    Child()->SetActivePane(Pane(2));
    // Cancelling at the save question stops the paste, leaving pane 2 unchanged and pane 1
    // untouched as the source.
    m_answers.push_back(QMessageBox::Cancel);
    const CPaneSeen one = Seen(Child(), Pane(1));
    m_pFrame->OnCommand(ID_EDIT_PASTE);
    EXPECT_EQ(Seen(Child(), Pane(2)), before);
    EXPECT_EQ(Seen(Child(), Pane(1)), one);

    // The copy source is forgotten when its pane goes.
    Child()->ClearPane(Pane(1));
    EXPECT_EQ(m_pFrame->m_pCopySource, nullptr);
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_EDIT_PASTE));
}

TEST_F(CEditCommandsTest, CropCutsAndAsksToSaveOnClose) {
    OpenPane1(100, 100);
    Pane(1)->SetFirstPoint(QPoint(60, 20));
    Pane(1)->SetSecondPoint(QPoint(10, 10));
    Pane(1)->Image()->SetDpi(300, 200);
    // The inclusive corners 10 to 59 give 50x50. The first point (60, 20) lies outside and is
    // unset; the second point (10, 10) moves to (0, 0).
    Pane(1)->ApplyCrop(QRect(QPoint(10, 10), QPoint(59, 59)));
    EXPECT_EQ(Pane(1)->Image()->Width(), 50u);
    EXPECT_EQ(Pane(1)->Image()->Height(), 50u);
    EXPECT_FALSE(Pane(1)->IsFirstPointSet());
    EXPECT_EQ(Pane(1)->FirstPoint(), QPoint(-1, -1));
    EXPECT_EQ(Pane(1)->SecondPoint(), QPoint(0, 0));
    EXPECT_EQ(Pane(1)->Image()->DpiX(), 300u);
    EXPECT_EQ(Pane(1)->Image()->DpiY(), 200u);
    // The status text reports the new size, the depth and the resolution kept by the crop.
    EXPECT_EQ(Child()->StatusField(341), "50x50x24b; 300dpi");
    m_answers.push_back(QMessageBox::Cancel);
    // Cancel at the save question keeps the window open, and the question is asked only once.
    EXPECT_FALSE(Child()->close());
    EXPECT_EQ(m_asked, QStringList{"Save changes to the \"one.png\" before closing?"});
}

// Pictures of the edits for the manual and the issue notes: runs only with QM_SHOT_DIR set, on a
// real display (xvfb-run with QT_QPA_PLATFORM=xcb), and saves PNG files there.
TEST_F(CEditCommandsTest, Screenshots) {
    const QString strDir = qEnvironmentVariable("QM_SHOT_DIR");
    if (strDir.isEmpty()) GTEST_SKIP() << "QM_SHOT_DIR not set";
    m_app.m_options.m_bIsArmMode = false;
    Start();
    m_pFrame->show();
    // The frame is placed at the origin so that window positions in the shots are known.
    m_pFrame->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get()));
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(MakeImageFile("left.png", 360, 240))), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(MakeImageFile("right.png", 300, 220))), 0);
    Child()->showMaximized();
    Child()->SetActivePane(Pane(1));
    Pane(1)->setFocus();
    Pane(1)->SetFirstPoint(QPoint(40, 30));
    Pane(1)->SetSecondPoint(QPoint(300, 200));
    // The screen as the windows paint themselves: each visible window rendered where it stands, the
    // frame first, so that nothing depends on when a display server shows what was painted.
    auto shoot = [&](const char* pszName) {
        QApplication::processEvents();
        // Black fills whatever no window covers. The frame is drawn first so that dialogs and
        // other top-level windows paint over it, as on screen.
        QImage shot(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
        shot.fill(Qt::black);
        QPainter painter(&shot);
        painter.drawPixmap(m_pFrame->mapToGlobal(QPoint(0, 0)), m_pFrame->grab());
        for (QWidget* pTop : QApplication::topLevelWidgets())
            if (pTop != m_pFrame.get() && pTop->isVisible())
                painter.drawPixmap(pTop->mapToGlobal(QPoint(0, 0)), pTop->grab());
        painter.end();
        EXPECT_TRUE(shot.save(strDir + QLatin1Char('/') + QLatin1String(pszName))) << pszName;
        return shot;
    };
    // The picture shows pane 1 as it paints itself, where it stands on the screen.
    auto expectPane = [&](const QImage& shot) {
        QWidget* pViewport = Pane(1)->viewport();
        // The grab is converted to RGB32 because QImage equality also compares formats, and the
        // shot is RGB32.
        const QImage pane = pViewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shot.copy(QRect(pViewport->mapToGlobal(QPoint(0, 0)), pViewport->size())), pane);
    };
    expectPane(shoot("1-before.png"));
    m_pFrame->OnCommand(ID_EDIT_ROTATE_LEFT);
    expectPane(shoot("2-rotated-left.png"));
    ActOnNextDialog<CResampleDlg>([&](CResampleDlg* pDlg) {
        pDlg->findChild<QSpinBox*>(QString::number(CResampleDlg::IDC_FACTOR))->setValue(50);
        // The shot is taken while the dialog is open. Its centre pixel must match the dialog's own
        // rendering, which shows the dialog was drawn where it stands. Rejecting it then means no
        // resize takes place.
        const QImage shot = shoot("3-resample-dialog.png");
        const QPoint ptCentre(pDlg->width() / 2, pDlg->height() / 2);
        EXPECT_EQ(shot.pixelColor(pDlg->mapToGlobal(ptCentre)), pDlg->grab().toImage().pixelColor(ptCentre));
        pDlg->reject();
    });
    m_pFrame->OnCommand(ID_EDIT_RESIZE);
    m_pFrame->OnCommand(ID_EDIT_CROP);
    QWidget* pViewport = Pane(1)->viewport();
    // Points are given in image coordinates and mapped to the viewport. After the left rotation
    // the picture is 240x360, so (180, 260) lies inside it.
    auto client = [&](int x, int y) { return Pane(1)->ZoomedToClient(QPoint(x, y)); };
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, client(30, 40));
    QTest::mouseMove(pViewport, client(100, 120));
    QTest::mouseMove(pViewport, client(180, 260));
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, client(180, 260));
    expectPane(shoot("4-crop-rectangle.png"));
    // The double click lands inside the dragged rectangle, and the shot that follows records the
    // cropped result.
    QTest::mouseDClick(pViewport, Qt::LeftButton, Qt::NoModifier, client(100, 150));
    expectPane(shoot("5-cropped.png"));
    // The resize was cancelled, so two undos take back the crop and then the rotation.
    m_pFrame->OnCommand(ID_EDIT_UNDO);
    expectPane(shoot("6-crop-undone.png"));
    m_pFrame->OnCommand(ID_EDIT_UNDO);
    expectPane(shoot("7-rotation-undone.png"));
}
