// Several document windows in the main frame: which one outlines its active pane, each window's
// own split and swap buttons, the Window menu's window list, the keypad zoom keys, and the hidden
// parameters box that stays single while the windows keep working.
#include "UiFixture.h"

#include "CommandTable.h"
#include "Commands.h"
#include "GuiTest.h"
#include "InputBox.h"
#include "ModeLayout.h"
#include "Options.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <utility>

namespace {

// The button of pChild's own toolbars for a command text ("Split Vertical"); nullptr if none.
QAction* OwnButton(CChildFrame* pChild, const QString& strText) {
    for (QAction* pAction : pChild->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (pAction->text() == strText) return pAction;
    return nullptr;
}

QImage ImageOf(const QIcon& icon) {
    return icon.pixmap(26, 24).toImage();
}

int VisibleInputBoxes() {
    int nBoxes = 0;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (qobject_cast<CInputBox*>(pWidget) && pWidget->isVisible()) ++nBoxes;
    return nBoxes;
}

} // namespace

TEST_F(CUiTest, OnlyTheActiveWindowOutlinesItsActivePane) {
    Start();
    CChildFrame* pFirst = Child();
    CChildFrame* pSecond = m_pFrame->NewDocumentWindow(1);
    auto outlined = [](CChildFrame* pChild) { return pChild->m_wndSplitter->HighlightedPane(); };
    EXPECT_EQ(outlined(pSecond), pSecond->PaneView(1));
    EXPECT_EQ(outlined(pFirst), nullptr);

    // Activating a pane of the other window moves the outline with it.
    pFirst->ActivatePane(2);
    EXPECT_EQ(m_pFrame->ActiveChild(), pFirst);
    EXPECT_EQ(outlined(pFirst), pFirst->PaneView(2));
    EXPECT_EQ(outlined(pSecond), nullptr);

    // So does activating the window itself: it outlines the pane it had active.
    m_pFrame->MdiArea()->setActiveSubWindow(pSecond);
    EXPECT_EQ(outlined(pSecond), pSecond->PaneView(1));
    EXPECT_EQ(outlined(pFirst), nullptr);

    // Closing the active window hands the outline to the one left.
    pSecond->close();
    QTRY_COMPARE(m_pFrame->Children().size(), size_t(1));
    EXPECT_EQ(outlined(pFirst), pFirst->PaneView(2));
}

TEST_F(CUiTest, ANewWindowLeavesTheOthersActivePaneAlone) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    CChildFrame* pFirst = Child();
    ASSERT_EQ(pFirst->OpenImageFile(pFirst->PaneView(1), QString::fromStdString(a)), 0);
    ASSERT_TRUE(pFirst->isMaximized());
    // The new window takes the maximised place; the focus the first one gives up on the way is
    // no choice of the user's.
    m_pFrame->NewDocumentWindow(0);
    EXPECT_EQ(pFirst->ActivePane(), pFirst->PaneView(1));
    EXPECT_EQ(pFirst->windowTitle(), "a.png");
}

TEST_F(CUiTest, EachWindowShowsItsOwnSplitAndSwapButtons) {
    Start();
    CChildFrame* pSide = Child();
    CChildFrame* pStacked = m_pFrame->NewDocumentWindow(1);
    ASSERT_EQ(Child(), pStacked);
    auto expectButtons = [](CChildFrame* pChild, bool bSideBySide) {
        QAction* pVertical = OwnButton(pChild, "Split Vertical");
        QAction* pHorizontal = OwnButton(pChild, "Split Horizontal");
        QAction* pSwap = OwnButton(pChild, "Swap");
        ASSERT_TRUE(pVertical && pHorizontal && pSwap);
        EXPECT_EQ(pVertical->isChecked(), bSideBySide);
        EXPECT_EQ(pHorizontal->isChecked(), !bSideBySide);
        EXPECT_EQ(ImageOf(pSwap->icon()), ImageOf(CModeLayout::SwapImage(bSideBySide)));
    };
    expectButtons(pSide, true); // not the active window
    expectButtons(pStacked, false);

    // The inactive window's own button lays out that window, and only that one.
    OwnButton(pSide, "Split Horizontal")->trigger();
    EXPECT_FALSE(pSide->IsSideBySide());
    expectButtons(pSide, false);
    OwnButton(pStacked, "Split Vertical")->trigger();
    EXPECT_TRUE(pStacked->IsSideBySide());
    expectButtons(pStacked, true);
    expectButtons(pSide, false);
}

TEST_F(CUiTest, WindowMenuListsTheWindowsAndActivatesTheChosenOne) {
    Start();
    CChildFrame* pFirst = Child();
    CChildFrame* pSecond = m_pFrame->NewDocumentWindow(0);
    CChildFrame* pThird = m_pFrame->NewDocumentWindow(1);
    // Titles that tell the windows apart, whichever pane is active.
    for (auto [pChild, pszTitle] : {std::pair{pFirst, "first"}, {pSecond, "second"}, {pThird, "third"}}) {
        pChild->SetPaneTitle(1, pszTitle);
        pChild->SetPaneTitle(2, pszTitle);
        pChild->SetDocumentTitle(pszTitle);
    }
    QMenu* pWindowMenu = nullptr;
    for (QAction* pAction : m_pFrame->menuBar()->actions())
        if (pAction->text() == "&Window") pWindowMenu = pAction->menu();
    ASSERT_TRUE(pWindowMenu);
    // What the menu shows after its last separator: the items' texts, "*" marking a check.
    auto listed = [pWindowMenu] {
        emit pWindowMenu->aboutToShow();
        QStringList items;
        for (QAction* pAction : pWindowMenu->actions()) {
            if (pAction->isSeparator())
                items.clear();
            else if (pAction->isVisible())
                items << (pAction->isChecked() ? "*" : "") + pAction->text();
        }
        return items;
    };
    EXPECT_EQ(listed(), QStringList({"&1 first", "&2 second", "*&3 third"}));

    // Choosing an entry activates its window.
    m_pFrame->Commands().Action(ID_WINDOW_CHILD_FIRST)->trigger();
    EXPECT_EQ(m_pFrame->ActiveChild(), pFirst);
    EXPECT_EQ(listed(), QStringList({"*&1 first", "&2 second", "&3 third"}));

    // A closed window leaves the list.
    pSecond->close();
    QTRY_COMPARE(m_pFrame->Children().size(), size_t(2));
    EXPECT_EQ(listed(), QStringList({"*&1 first", "&2 third"}));
    m_pFrame->Commands().Action(ID_WINDOW_CHILD_FIRST + 1)->trigger();
    EXPECT_EQ(m_pFrame->ActiveChild(), pThird);
    EXPECT_EQ(listed(), QStringList({"&1 first", "*&2 third"}));
}

TEST_F(CUiTest, KeypadZoomKeysActOnTheFocusedPane) {
    Start();
    const std::string a = MakeImageFile("a.png", 300, 200);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(a)), 0);
    Pane(1)->FitToWindow();
    const double dFit = Pane(1)->Zoom();
    ASSERT_NE(dFit, 3.0);
    struct {
        const char* m_pszKey;
        Qt::Key m_key;
        Qt::KeyboardModifiers m_modifiers;
        double m_dZoom1, m_dZoom2; // afterwards; 3 is the zoom before
    } const cases[] = {
        {"NumPad *", Qt::Key_Asterisk, Qt::KeypadModifier, dFit, 3.0},
        {"NumPad /", Qt::Key_Slash, Qt::KeypadModifier, 1.0, 3.0},
        {"Shift+NumPad *", Qt::Key_Asterisk, Qt::KeypadModifier | Qt::ShiftModifier, dFit, dFit},
        {"* of the main keyboard", Qt::Key_Asterisk, Qt::NoModifier, 3.0, 3.0},
    };
    // As on X11, where a shortcut with the keypad modifier never matches: the key reaches the
    // focused pane, which leaves it to the windows around it.
    for (int nId : {ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, ID_VIEW_ZOOM_FIT_ALL})
        m_pFrame->Commands().Action(nId)->setShortcuts({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pszKey);
        Pane(1)->SetZoom(3.0);
        Pane(2)->SetZoom(3.0);
        Child()->ActivatePane(1);
        QKeyEvent press(QEvent::KeyPress, c.m_key, c.m_modifiers, "*");
        QApplication::sendEvent(Pane(1), &press);
        EXPECT_DOUBLE_EQ(Pane(1)->Zoom(), c.m_dZoom1);
        EXPECT_DOUBLE_EQ(Pane(2)->Zoom(), c.m_dZoom2);
    }
}

TEST_F(CUiTest, HiddenParametersBoxOpensOnceAndEscapeCancelsIt) {
    Start();
    m_pFrame->activateWindow();
    QTRY_VERIFY(m_pFrame->isActiveWindow());
    const int nWidth = m_app.m_options.m_nScreenShotModeMainFrameWidth;
    int nBoxesAfterSecondPress = -1;
    bool bBoxActive = false;
    bool bEscapeClosed = false;
    ActOnNextDialog<CInputBox>([&](CInputBox* pBox) {
        pBox->Edit(1)->setText(QString::number(nWidth + 100)); // would be stored on OK
        // The other windows keep working: Ctrl+H reaches the main frame again, and only brings
        // the open box back to the front.
        m_pFrame->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_pFrame->isActiveWindow(); }));
        // Counted from the event loop, which also ends a second box should one wait in its own.
        QTimer::singleShot(0, pBox, [&nBoxesAfterSecondPress, pBox] {
            nBoxesAfterSecondPress = VisibleInputBoxes();
            for (QWidget* pWidget : QApplication::topLevelWidgets())
                if (auto* pOther = qobject_cast<CInputBox*>(pWidget); pOther && pOther != pBox)
                    pOther->reject();
        });
        QTest::keyClick(m_pFrame.get(), Qt::Key_H, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&nBoxesAfterSecondPress] { return nBoxesAfterSecondPress >= 0; }));
        bBoxActive = QTest::qWaitFor([pBox] { return pBox->isActiveWindow(); });
        // Escape, typed wherever the keyboard focus is now, cancels the box.
        if (QWidget* pFocus = QApplication::focusWidget()) QTest::keyClick(pFocus, Qt::Key_Escape);
        bEscapeClosed = !pBox->isVisible();
        if (!bEscapeClosed) pBox->reject(); // the test goes on either way
    });
    QTest::keyClick(m_pFrame.get(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(nBoxesAfterSecondPress, 1);
    EXPECT_TRUE(bBoxActive);
    EXPECT_TRUE(bEscapeClosed);
    EXPECT_EQ(VisibleInputBoxes(), 0);
    EXPECT_EQ(m_app.m_options.m_nScreenShotModeMainFrameWidth, nWidth);
}
