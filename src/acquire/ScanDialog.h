// The two dialogs of the scanner commands: the source list and the scan dialog, which is built
// from the open device's options (source, mode, resolution, scan area) and offers a preview scan. Every
// change is set on the device at once and the form is built again from what the device then reports, since
// one option may change the others. Texts from the device are shown as plain text. GUI thread only.
#pragma once

#include "Acquire.h"
#include "SaneScanner.h"

#include <QDialog>
#include <QStringList>

class QFormLayout;
class QLabel;
class QListWidget;
class QPushButton;

class CSourceDialog : public QDialog {
    Q_OBJECT
  public:
    CSourceDialog(const QStringList& arrCaptions, int nCurrent, QWidget* pParent = nullptr);
    // The chosen row, -1 when none.
    int Chosen() const;
    QListWidget* List() const { return m_pList; }

  private:
    QListWidget* m_pList = nullptr;
};

class CScanDialog : public QDialog {
    Q_OBJECT
  public:
    // The device must stay open while the dialog exists.
    CScanDialog(CSaneDevice& device, const QString& strCaption, CScanPrompts::PreviewFn preview,
                QWidget* pParent = nullptr);

    // The editor of an option, nullptr when the device does not offer it now.
    QWidget* Editor(const std::string& strName) const;
    QPushButton* PreviewButton() const { return m_pPreview; }
    QPushButton* ScanButton() const { return m_pScan; }
    QLabel* PreviewLabel() const { return m_pPreviewLabel; }

  private:
    // Builds the option rows again from the device.
    void Rebuild();
    void Change(const std::string& strName, const std::string& strValue);
    void RunPreview();

    CSaneDevice& m_device;
    CScanPrompts::PreviewFn m_preview;
    QFormLayout* m_pForm = nullptr;
    QPushButton* m_pPreview = nullptr;
    QPushButton* m_pScan = nullptr;
    QLabel* m_pPreviewLabel = nullptr;
    std::vector<std::pair<std::string, QWidget*>> m_editors;
};
