#include "StitchDoc.h"
#include "StitchView.h"
#include "TestHost.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

class CStitchDocTest : public QObject {
    Q_OBJECT
  private slots:
    void slotImages() {
        CTestHost host;
        CStitchDoc doc(&host);
        CRasterImage* pSlot0 = doc.GetSlotImage(0);
        CRasterImage* pSlot1 = doc.GetSlotImage(1);
        QVERIFY(pSlot0 && pSlot1 && pSlot0 != pSlot1);
        QCOMPARE(doc.m_pCurImage, pSlot0);
        QVERIFY(!pSlot0->IsValid() && !pSlot1->IsValid());
        QCOMPARE(doc.GetSlotImage(2), nullptr);
        QCOMPARE(doc.GetSlotImage(-1), nullptr);
    }

    void openingShowsTheImageInEveryView() {
        QTemporaryDir dir;
        const QString strPath = dir.filePath(QStringLiteral("red.png"));
        QCOMPARE(QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("3x2"),
                                                               QStringLiteral("xc:red"), strPath}),
                 0);
        CTestHost host;
        CStitchDoc doc(&host);
        CStitchView view(&host);
        view.SetDocument(&doc);
        QVERIFY(!doc.OnOpenDocument(dir.filePath(QStringLiteral("missing.png")).toStdString()));
        QVERIFY(doc.OnOpenDocument(strPath.toStdString()));
        QCOMPARE(view.Image(), doc.GetSlotImage(0));
        QVERIFY(view.HasImage());
        QCOMPARE(doc.GetSlotImage(0)->Width(), 3u);
        QCOMPARE(doc.PathName(), strPath.toStdString());
    }

    // Answers per question; the save function records which panes it saved.
    void closingQuery_data() {
        QTest::addColumn<bool>("modified1");
        QTest::addColumn<bool>("modified2");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("saveWorks");
        QTest::addColumn<bool>("mayClose");
        QTest::addColumn<QList<int>>("saved");
        const int nYes = QMessageBox::Yes;
        const int nNo = QMessageBox::No;
        const int nCancel = QMessageBox::Cancel;
        QTest::newRow("nothing modified asks nothing")
            << false << false << QList<int>{} << true << true << QList<int>{};
        QTest::newRow("No then Cancel keeps the window")
            << true << true << QList<int>{nNo, nCancel} << true << false << QList<int>{};
        QTest::newRow("Yes saves, No skips")
            << true << true << QList<int>{nYes, nNo} << true << true << QList<int>{1};
        QTest::newRow("only pane 2 asked")
            << false << true << QList<int>{nYes} << true << true << QList<int>{2};
        QTest::newRow("abandoned save stops")
            << true << true << QList<int>{nYes} << false << false << QList<int>{1};
    }
    void closingQuery() {
        QFETCH(bool, modified1);
        QFETCH(bool, modified2);
        QFETCH(QList<int>, answers);
        QFETCH(bool, saveWorks);
        QFETCH(bool, mayClose);
        QFETCH(QList<int>, saved);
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
        frame.m_query = [&] {
            return QuerySavePanes(
                frame, nullptr, [](int nPane) { return QStringLiteral("title%1").arg(nPane); },
                [&](int nPane) {
                    savedPanes.append(nPane);
                    return saveWorks;
                });
        };
        // Each answer is given once its box is up; a box too many would stay open and fail the test.
        QList<int> pending = answers;
        std::function<void()> answerNext = [&] {
            if (pending.isEmpty()) return;
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!pBox) {
                QTimer::singleShot(5, answerNext);
                return;
            }
            texts.append(pBox->text());
            pBox->button(QMessageBox::StandardButton(pending.takeFirst()))->click();
            QTimer::singleShot(5, answerNext);
        };
        QTimer::singleShot(0, answerNext);
        CStitchDoc doc(&host);
        doc.SetFrame(&frame);
        QCOMPARE(doc.SaveModified(), mayClose);
        QVERIFY(pending.isEmpty());
        QCOMPARE(savedPanes, saved);
        QCOMPARE(texts.size(), answers.size());
        if (!texts.isEmpty())
            QCOMPARE(
                texts.first(),
                QStringLiteral("Save changes to the \"title%1\" before closing?").arg(modified1 ? 1 : 2));
        QCOMPARE(host.m_nThumbnailClears, 0);
    }

    void closingInAutoModeEmptiesTheThumbnailList() {
        CTestHost host;
        host.m_options.m_bIsAutoMode = true;
        CTestFrame frame;
        CStitchDoc doc(&host);
        doc.SetFrame(&frame);
        frame.m_query = [] { return false; };
        QVERIFY(!doc.SaveModified());
        QCOMPARE(host.m_nThumbnailClears, 0);
        frame.m_query = [] { return true; };
        QVERIFY(doc.SaveModified());
        QCOMPARE(host.m_nThumbnailClears, 1);
    }
};

int RunStitchDocTests(int argc, char** argv) {
    CStitchDocTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StitchDocTest.moc"
