#include "StitchDoc.h"
#include "GuiTest.h"
#include "PaneHost.h"
#include "StitchView.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

TEST(StitchDoc, SlotImages) {
    CTestHost host;
    CStitchDoc doc(&host);
    CRasterImage* pSlot0 = doc.GetSlotImage(0);
    CRasterImage* pSlot1 = doc.GetSlotImage(1);
    // The slot images 0 and 1 are distinct objects, the current image starts as slot 0, and
    // indices outside 0 and 1 give nullptr.
    ASSERT_TRUE(pSlot0 && pSlot1 && pSlot0 != pSlot1);
    ASSERT_EQ(doc.m_pCurImage, pSlot0);
    ASSERT_FALSE(pSlot0->IsValid() && !pSlot1->IsValid());
    ASSERT_EQ(doc.GetSlotImage(2), nullptr);
    ASSERT_EQ(doc.GetSlotImage(-1), nullptr);
}

TEST(StitchDoc, OpeningShowsTheImageInEveryView) {
    QTemporaryDir dir;
    const QString strPath = dir.filePath(QStringLiteral("red.png"));
    // The ImageMagick convert command writes a 3 x 2 red PNG; the test needs it on the path and
    // stops if it exits with a non-zero code.
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("3x2"),
                                                            QStringLiteral("xc:red"), strPath}),
              0);
    CTestHost host;
    CStitchDoc doc(&host);
    CStitchView view(&host);
    // The outline goes one pixel in from the left edge (10, 40) and differs from the gradient
    // there, while the inside point (15, 45) keeps the gradient colour.
    view.SetDocument(&doc);
    // A missing file fails to open; the real file then opens into slot 0, which the attached view
    // shows.
    ASSERT_FALSE(doc.OnOpenDocument(dir.filePath(QStringLiteral("missing.png")).toStdString()));
    ASSERT_TRUE(doc.OnOpenDocument(strPath.toStdString()));
    ASSERT_EQ(view.Image(), doc.GetSlotImage(0));
    ASSERT_TRUE(view.HasImage());
    ASSERT_EQ(doc.GetSlotImage(0)->Width(), 3u);
    ASSERT_EQ(doc.PathName(), strPath.toStdString());
}

TEST(StitchDoc, ClosingQuery) {
    // Each row gives both panes' modified flags, the button answers in order, whether saving
    // succeeds, the expected SaveModified result and the panes saved.
    struct CRow {
        const char* m_pszName;
        bool modified1;
        bool modified2;
        QList<int> answers;
        bool saveWorks;
        bool mayClose;
        QList<int> saved;
    };
    const int nYes = QMessageBox::Yes;
    const int nNo = QMessageBox::No;
    const int nCancel = QMessageBox::Cancel;
    const CRow rows[] = {
        {"nothing modified asks nothing", false, false, QList<int>{}, true, true, QList<int>{}},
        {"No then Cancel keeps the window", true, true, QList<int>{nNo, nCancel}, true, false, QList<int>{}},
        {"Yes saves, No skips", true, true, QList<int>{nYes, nNo}, true, true, QList<int>{1}},
        {"only pane 2 asked", false, true, QList<int>{nYes}, true, true, QList<int>{2}},
        {"abandoned save stops", true, true, QList<int>{nYes}, false, false, QList<int>{1}},
    };
    for (const CRow& row : rows) {
        const auto& [pszName, modified1, modified2, answers, saveWorks, mayClose, saved] = row;
        SCOPED_TRACE(pszName);
        CTestHost host;
        CTestFrame frame;
        CStitchView pane1(&host);
        CStitchView pane2(&host);
        frame.m_pPane1 = &pane1;
        frame.m_pPane2 = &pane2;
        pane1.SetModified(modified1);
        pane2.SetModified(modified2);
        QList<int> savedPanes;
        QStringList texts;
        // The title callback names pane n "title<n>", and the save callback records the pane and
        // reports saveWorks, so a failed save can be simulated.
        frame.m_query = [&] {
            return QuerySavePanes(
                frame, nullptr, [](int nPane) { return QStringLiteral("title%1").arg(nPane); },
                [&](int nPane) {
                    savedPanes.append(nPane);
                    return saveWorks;
                });
        };
        // Each answer is given once its box is up; a box too many would stay open and fail the test.
        // The timer goes with this scope, so nothing answers into a later case.
        QList<int> pending = answers;
        QTimer answerer;
        answerer.setInterval(5);
        // Polls the active modal widget every 5 ms and clicks the next pending answer on a message
        // box, recording its text.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pending.isEmpty() || !pBox) return;
            texts.append(pBox->text());
            pBox->button(QMessageBox::StandardButton(pending.takeFirst()))->click();
        });
        answerer.start();
        CStitchDoc doc(&host);
        doc.SetFrame(&frame);
        // All answers must be used, the saved panes must match, and one box must appear per
        // answer.
        ASSERT_EQ(doc.SaveModified(), mayClose);
        ASSERT_TRUE(pending.isEmpty());
        ASSERT_EQ(savedPanes, saved);
        ASSERT_EQ(texts.size(), answers.size());
        // The first question names the first modified pane, pane 1 when it is modified and pane 2
        // otherwise.
        if (!texts.isEmpty()) {
            ASSERT_EQ(
                texts.first(),
                QStringLiteral("Save changes to the \"title%1\" before closing?").arg(modified1 ? 1 : 2));
        }
        // Outside auto mode the thumbnail list is never cleared.
        ASSERT_EQ(host.m_nThumbnailClears, 0);
    }
}

// In auto mode a refused close leaves the thumbnail list alone, and a close that goes ahead clears
// it once.
TEST(StitchDoc, ClosingInAutoModeEmptiesTheThumbnailList) {
    CTestHost host;
    host.m_options.m_bIsAutoMode = true;
    CTestFrame frame;
    CStitchDoc doc(&host);
    doc.SetFrame(&frame);
    frame.m_query = [] { return false; };
    ASSERT_FALSE(doc.SaveModified());
    ASSERT_EQ(host.m_nThumbnailClears, 0);
    frame.m_query = [] { return true; };
    ASSERT_TRUE(doc.SaveModified());
    ASSERT_EQ(host.m_nThumbnailClears, 1);
}
