// Pane layout of a document window: equal panes, the empty pane minimised, the orientation switch
// and the child toolbar's published button layout.
#include "UiFixture.h"

#include "Commands.h"
#include "Options.h"

#include <QApplication>
#include <QRegularExpression>
#include <QToolBar>

TEST_F(CUiTest, EmptyPaneShrinksOnlyWhenAskedAndExactlyOnePaneIsFilled) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    CTogSplitterWnd* pSplitter = Child()->m_wndSplitter;
    auto sizes = [pSplitter] { return pSplitter->sizes(); };
    Child()->LayoutPanes();
    EXPECT_LE(std::abs(sizes()[0] - sizes()[1]), 1); // both empty: equal

    m_app.m_options.m_bIsMinimizeEmptyView = true;
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(a)), 0);
    ASSERT_GT(pSplitter->m_nMinWidth1, 0);
    EXPECT_EQ(sizes()[0], pSplitter->m_nMinWidth1);
    EXPECT_GT(sizes()[1], sizes()[0]);

    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    EXPECT_LE(std::abs(sizes()[0] - sizes()[1]), 1); // both filled: equal again

    m_app.m_options.m_bIsMinimizeEmptyView = false;
    Child()->ClearPane(Pane(1));
    Child()->LayoutPanes();
    EXPECT_LE(std::abs(sizes()[0] - sizes()[1]), 1);
    EXPECT_EQ(Child()->ClearPane(nullptr), 2);
}

TEST_F(CUiTest, SplitCommandsSwitchOrientationAndToolbars) {
    Start();
    CChildFrame* pChild = Child();
    pChild->showNormal();
    pChild->resize(120, 90);
    m_pFrame->OnCommand(ID_VIEW_SPLIT_HORIZONTAL);
    EXPECT_FALSE(pChild->IsSideBySide());
    EXPECT_EQ(pChild->m_wndSplitter->orientation(), Qt::Vertical);
    EXPECT_TRUE(m_pFrame->IsCommandChecked(ID_VIEW_SPLIT_HORIZONTAL));
    EXPECT_FALSE(m_pFrame->IsCommandChecked(ID_VIEW_SPLIT_VERTICAL));
    // A small window grows to the new minimum tracking size.
    const QSize sizeMin = pChild->GetMinTrackSize();
    EXPECT_GE(pChild->width(), sizeMin.width());
    EXPECT_GE(pChild->height(), sizeMin.height());
    // A new window for a result keeps the layout it is asked for.
    CChildFrame* pSecond = m_pFrame->NewDocumentWindow(1);
    EXPECT_FALSE(pSecond->IsSideBySide());
    m_pFrame->OnCommand(ID_VIEW_SPLIT_VERTICAL);
    EXPECT_TRUE(pSecond->IsSideBySide());
}

TEST_F(CUiTest, ChildToolbarPublishesItsButtonRectangles) {
    Start();
    QApplication::processEvents();
    CSmallToolBar* pBar = Child()->ChildToolBar();
    Child()->LayoutPanes();
    const QString strText = pBar->windowTitle();
    const QRegularExpression pattern(
        "^Child Toolbar(;r([1-4])x1=(-?\\d+);r\\2y1=(-?\\d+);r\\2x2=(-?\\d+);r\\2y2=(-?\\d+)){4}$");
    EXPECT_TRUE(pattern.match(strText).hasMatch()) << strText.toStdString();
    // "Open 2..." starts one pane width plus the bar after "Open 1...".
    const int nOffset = Child()->m_wndSplitter->sizes()[0] + Child()->m_wndSplitter->handleWidth();
    EXPECT_EQ(pBar->Pane2Offset(), nOffset);
    EXPECT_NEAR(pBar->ButtonRect(2).left() - pBar->ButtonRect(0).left(), nOffset, 2);
    EXPECT_EQ(pBar->ButtonRect(3).left() - pBar->ButtonRect(2).left(),
              pBar->ButtonRect(1).left() - pBar->ButtonRect(0).left());
}
