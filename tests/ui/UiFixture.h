// A main frame on a fresh settings record in a temporary folder, with every prompt scripted:
// questions take the next queued answer, file dialogs the next queued path, and every prompt is
// recorded so tests can check what was asked.
#pragma once

#include "AppContext.h"
#include "ChildFrame.h"
#include "GuiTest.h"
#include "MainFrame.h"
#include "RasterImage.h"
#include "StitchView.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

class CUiTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    void TearDownFrame();

    // A fresh frame (the old one goes without questions) with the scripted prompts.
    void NewFrame();
    // The frame after the windowed start-up.
    void Start();
    CChildFrame* Child() const { return m_pFrame->ActiveChild(); }
    CStitchView* Pane(int nPane) const { return Child()->PaneView(nPane); }
    // A width x height 24-bit image whose pixel (x, y) is (r, g, b) = (10x, 10y, 77), saved as PNG.
    std::string MakeImageFile(const std::string& name, int nWidth, int nHeight);
    std::string TempPath(const std::string& name) const { return (m_dir / name).string(); }

    CAppContext m_app;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::filesystem::path m_dir;

    std::deque<QMessageBox::StandardButton> m_answers; // the next question's answer (Yes when empty)
    std::deque<QString> m_dialogPaths;         // file dialogs: the next chosen path (Cancel when empty)
    std::deque<QStringList> m_dialogFileLists; // multi-file dialogs: the next chosen files
    bool m_bFormatOptionsOk = true;
    bool m_bHintTicked = false;
    QStringList m_asked;        // question texts
    QStringList m_told;         // message texts
    QStringList m_hints;        // hint captions
    QStringList m_formats;      // format numbers of options dialogs
    QStringList m_jobMessages;  // boxes of the stitch and search commands
    int m_nRefPointsNeeded = 0; // "You must setup reference points ..." boxes

    // The demonstration browser: the next task button chosen (Close when empty), times shown.
    std::deque<int> m_browserChoices;
    int m_nBrowserShown = 0;
    CFileDialogRequest m_lastRequest;
};
