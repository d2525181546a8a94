/*
 * Tests how a finished stitch result is placed and titled, using a fake window and host that
 * record what the placement does. CFakeWindow wraps two real panes and two slot images, and
 * bSwapped picks which slot pane 1 shows. CFakeHost creates such windows on request, or refuses
 * them, and counts pan commands and messages. Each test builds a 30 x 20 masked result with
 * MakeResult, places it in a new window or in the source window, and then checks where the image
 * and mask went, the titles, the orientation, activation and clearing.
 */
#include "PlaceResult.h"
#include "GuiTest.h"
#include "PaneHost.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A document window over two real panes; pane 1 shows slot 1 when swapped.
struct CFakeWindow : IResultWindow {
    // Two real panes, handed out by PaneView for pane numbers 1 and 2.
    CTwoPanes panes;
    CRasterImage slotImages[2];
    bool bSwapped = false;
    // Indexed by nPane - 1; tests overwrite entries to steer StitchResultTitle.
    QString titles[2] = {"a.png", "b.png"};
    QString paths[2] = {"/data/x/a.png", "/data/y/b.png"};
    QString strDocTitle;
    int nOrientation = 0;
    int nActivePane = 0;
    int nClears = 0;
    bool bClosed = false;

    CStitchView* PaneView(int nPane) override { return panes.Pane(nPane); }
    // For example, with bSwapped true pane 1 uses &slotImages[1].
    CRasterImage* Pane1SlotImage() override { return &slotImages[bSwapped ? 1 : 0]; }
    QString PaneTitle(int nPane) const override { return titles[nPane - 1]; }
    QString PanePath(int nPane) const override { return paths[nPane - 1]; }
    void SetPaneTitle(int nPane, const QString& strTitle) override { titles[nPane - 1] = strTitle; }
    void SetDocumentTitle(const QString& strTitle) override { strDocTitle = strTitle; }
    int Orientation() const override { return nOrientation; }
    void SetOrientation(int n) override { nOrientation = n; }
    void ClearPane(int nPane) override {
        ++nClears;
        PaneView(nPane)->SetImage(nullptr, false);
        // Destroys the slot owned by nPane: pane 1 unswapped gives slot 0, pane 1 swapped gives
        // slot 1, and pane 2 always gets the other slot.
        slotImages[(nPane == 1) == bSwapped ? 1 : 0].Destroy();
    }
    void LayoutPanes() override {}
    void ActivatePane(int nPane) override { nActivePane = nPane; }
    void CloseWindow() override { bClosed = true; }
};

struct CFakeHost : IResultHost {
    std::vector<std::unique_ptr<CFakeWindow>> windows;
    int nPanCommands = 0;
    std::vector<QString> messages;
    bool bRefuseWindow = false;

    // Returns null when bRefuseWindow is set, so the failure path can be tested.
    IResultWindow* NewDocumentWindow(int nOrientation) override {
        if (bRefuseWindow) return nullptr;
        windows.push_back(std::make_unique<CFakeWindow>());
        // Starts with the other orientation (0 becomes 1, 1 becomes 0), so a matching value later
        // shows that the placement set it.
        windows.back()->nOrientation = 1 - nOrientation; // the placement must set it
        // Pan mode starts off, so the arm-mode check of IsPanMode proves the placement turned it
        // on.
        windows.back()->PaneView(1)->SetPanMode(false);
        windows.back()->panes.window->show();
        return windows.back().get();
    }
    void RunPanViewCommand() override { ++nPanCommands; }
    void ShowMessage(const QString& strText) override { messages.push_back(strText); }
};

// A 30 x 20 result whose mask covers the left half only.
void MakeResult(CRasterImage& result) {
    // Columns 15 to 29 of the mask are set to index 0; the tests expect column 14 to stay set and
    // column 15 to be cleared.
    MakeGradient(result, 30, 20);
    result.CreateMask();
    for (int y = 0; y < 20; ++y)
        for (int x = 15; x < 30; ++x)
            result.Mask()->SetPixelIndex(x, y, 0);
}

} // namespace

TEST(PlaceResult, TitleUsesFileNamesOnlyWithFullPathsShown) {
    CFakeWindow window;
    COptions options;
    options.m_bIsShowFullFilePath = false;
    window.titles[0] = "first";
    // With file names only, pane 1's title "first" is used as is, giving "first+b.png".
    EXPECT_EQ(StitchResultTitle(window, options), "first+b.png");
    options.m_bIsShowFullFilePath = true;
    // With full paths shown, the title "/data/x/a.png" is reduced to "a.png", and pane 2, which
    // has no path, falls back to its title.
    window.titles[0] = "/data/x/a.png";
    window.paths[1].clear(); // no file: the pane's title
    EXPECT_EQ(StitchResultTitle(window, options), "a.png+b.png");
}

TEST(PlaceResult, NewWindowGetsTheResultWithItsMask) {
    for (bool bArmMode : {false, true}) {
        CFakeWindow source;
        source.nOrientation = 1;
        CFakeHost host;
        COptions options;
        // A value of 1 sends the result to a window from the host instead of the source window.
        options.m_nIsPutResultInNewWindow = 1;
        options.m_bIsArmMode = bArmMode;
        CRasterImage result;
        MakeResult(result);
        ASSERT_TRUE(PlaceStitchResult(host, source, result, options));
        ASSERT_EQ(host.windows.size(), 1u);
        CFakeWindow& target = *host.windows[0];
        // The result is moved out, so the caller's image is left empty, and the source panes are
        // not cleared.
        EXPECT_FALSE(result.IsValid());
        EXPECT_EQ(source.nClears, 0);
        const CRasterImage& slot = target.slotImages[0];
        ASSERT_TRUE(slot.IsValid());
        EXPECT_EQ(slot.Width(), 30u);
        ASSERT_TRUE(slot.HasMask());
        EXPECT_TRUE(slot.MaskBit(14, 10));
        EXPECT_FALSE(slot.MaskBit(15, 10));
        // Copied from the source's orientation 1, overriding the 0 set in NewDocumentWindow.
        EXPECT_EQ(target.nOrientation, 1);
        EXPECT_EQ(target.strDocTitle, "a.png+b.png");
        EXPECT_EQ(target.titles[0], "a.png+b.png");
        EXPECT_EQ(target.PaneView(1)->Image(), &slot);
        EXPECT_TRUE(target.PaneView(1)->IsModified());
        EXPECT_EQ(target.nActivePane, 1);
        // The pan tool: on in the pane directly, or through the main window's command.
        if (bArmMode) {
            EXPECT_TRUE(target.PaneView(1)->IsPanMode());
        }
        // Arm mode turns pan on in the pane itself; otherwise exactly one pan command goes through
        // the host.
        EXPECT_EQ(host.nPanCommands, bArmMode ? 0 : 1);
    }
}

TEST(PlaceResult, SameWindowClearsBothPanesAndUsesPaneOnesSlot) {
    CFakeWindow source;
    // Swapped, so pane 1 uses slot 1; both slots are pre-filled to show that clearing empties
    // them.
    source.bSwapped = true;
    MakeGradient(source.slotImages[0], 5, 5);
    MakeGradient(source.slotImages[1], 6, 6);
    CFakeHost host;
    COptions options;
    options.m_nIsPutResultInNewWindow = 0;
    CRasterImage result;
    MakeResult(result);
    ASSERT_TRUE(PlaceStitchResult(host, source, result, options));
    EXPECT_TRUE(host.windows.empty());
    // One clear per pane; afterwards only slot 1, the slot of pane 1, holds the 30-pixel-wide
    // result.
    EXPECT_EQ(source.nClears, 2);
    EXPECT_FALSE(source.slotImages[0].IsValid()); // pane 2's slot stays empty
    EXPECT_EQ(source.slotImages[1].Width(), 30u);
    EXPECT_EQ(source.PaneView(1)->Image(), &source.slotImages[1]);
    EXPECT_EQ(source.strDocTitle, "a.png+b.png");
}

TEST(PlaceResult, NoWindowForTheResultGivesTheMemoryMessage) {
    CFakeWindow source;
    CFakeHost host;
    host.bRefuseWindow = true;
    COptions options;
    options.m_nIsPutResultInNewWindow = 1;
    CRasterImage result;
    MakeResult(result);
    // A refused window gives false and one message, and the result is still emptied.
    EXPECT_FALSE(PlaceStitchResult(host, source, result, options));
    EXPECT_EQ(host.messages, std::vector<QString>{"Memory allocation error!"});
    EXPECT_FALSE(result.IsValid());
}
