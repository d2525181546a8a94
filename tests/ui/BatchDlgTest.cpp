// "Batch Processing...": the dialog drives a small batch of real pairs, shows each pair's state,
// is cancelled part way, remembers its folders and opens a finished result in a document window.
#include "UiFixture.h"

#include "BatchDlg.h"
#include "Commands.h"
#include "Scene.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

TEST_F(CUiTest, BatchDialogRunsCancelsAndOpensAResult) {
    Start();
    const fs::path left = m_dir / "left", right = m_dir / "right", out = m_dir / "out";
    fs::create_directories(left);
    fs::create_directories(right);
    const int nPairs = 8;
    for (int i = 0; i < nPairs; ++i) {
        std::vector<std::unique_ptr<CRasterImage>> views;
        ASSERT_TRUE(MakeViewChain(SCENE_MAP, uint32_t(20 + i), 2, 480, 360, 0.45, false, views));
        const std::string name = "sheet" + std::to_string(i) + ".jpg";
        ASSERT_TRUE(views[0]->SaveFile((left / name).string(), FORMAT_JPG));
        ASSERT_TRUE(views[1]->SaveFile((right / name).string(), FORMAT_JPG));
    }
    std::ofstream(left / "lonely.jpg") << "x";

    m_pFrame->Action(ID_FILE_BATCH)->trigger();
    CBatchDlg* pDlg = m_pFrame->findChild<CBatchDlg*>();
    ASSERT_NE(pDlg, nullptr);
    // A second Ctrl+B brings the same dialog forward.
    m_pFrame->Action(ID_FILE_BATCH)->trigger();
    EXPECT_EQ(m_pFrame->findChildren<CBatchDlg*>().size(), 1);

    pDlg->m_pFolders[0]->setText(QString::fromStdString(left.string()));
    pDlg->m_pFolders[1]->setText(QString::fromStdString(right.string()));
    pDlg->m_pFolders[2]->setText(QString::fromStdString(out.string()));
    pDlg->m_pFormat->setCurrentIndex(1); // PNG
    QTest::mouseClick(pDlg->m_pStart, Qt::LeftButton);
    ASSERT_TRUE(pDlg->IsRunning());
    EXPECT_EQ(m_app.m_options.m_strLeftImageFolder, left.string());
    EXPECT_EQ(m_app.m_options.m_strResultImageFolder, out.string());
    EXPECT_FALSE(pDlg->m_pStart->isEnabled());
    ASSERT_EQ(pDlg->m_pTable->rowCount(), nPairs + 1);

    const auto states = [pDlg] {
        std::multiset<QString> found;
        for (int r = 0; r < pDlg->m_pTable->rowCount(); ++r)
            found.insert(pDlg->m_pTable->item(r, CBatchDlg::COLUMN_STATE)->text());
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(states().count("done") >= 1, 60000);
    QTest::mouseClick(pDlg->m_pCancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsRunning(), 60000);
    EXPECT_TRUE(pDlg->m_pStart->isEnabled());
    EXPECT_FALSE(pDlg->m_pCancel->isEnabled());

    const std::multiset<QString> after = states();
    EXPECT_EQ(after.count("unpaired"), 1u);
    EXPECT_GE(after.count("cancelled"), 1u);
    EXPECT_EQ(after.count("done") + after.count("cancelled"), size_t(nPairs));
    EXPECT_EQ(pDlg->m_pProgress->value(), pDlg->m_pProgress->maximum());

    // Exactly the done pairs have a result, and no temporary file is left.
    std::set<std::string> results, expected;
    for (const auto& entry : fs::directory_iterator(out))
        results.insert(entry.path().filename().string());
    for (int r = 0; r < pDlg->m_pTable->rowCount(); ++r) {
        if (pDlg->m_pTable->item(r, CBatchDlg::COLUMN_STATE)->text() == "done")
            expected.insert(pDlg->m_pTable->item(r, CBatchDlg::COLUMN_PAIR)->text().toStdString() + ".png");
    }
    EXPECT_EQ(results, expected);

    // A done row opens its result in a new document window.
    int nDone = -1;
    for (int r = 0; r < pDlg->m_pTable->rowCount() && nDone < 0; ++r)
        if (pDlg->m_pTable->item(r, CBatchDlg::COLUMN_STATE)->text() == "done") nDone = r;
    ASSERT_GE(nDone, 0);
    pDlg->m_pTable->selectRow(0); // "lonely": nothing to open
    EXPECT_FALSE(pDlg->m_pOpenResult->isEnabled());
    pDlg->m_pTable->selectRow(nDone);
    ASSERT_TRUE(pDlg->m_pOpenResult->isEnabled());
    const size_t nWindows = m_pFrame->Children().size();
    QTest::mouseClick(pDlg->m_pOpenResult, Qt::LeftButton);
    QTRY_COMPARE(m_pFrame->Children().size(), nWindows + 1);
    EXPECT_TRUE(CMainFrame::HasValidImage(m_pFrame->Children().back()->PaneView(1)));

    // A second run picks up where the first stopped: the done pairs are skipped.
    QTest::mouseClick(pDlg->m_pStart, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsRunning(), 120000);
    const std::multiset<QString> second = states();
    EXPECT_EQ(second.count("skipped"), expected.size());
    EXPECT_EQ(second.count("done"), size_t(nPairs) - expected.size());
    pDlg->close();
}

} // namespace
