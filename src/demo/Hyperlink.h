// CHyperlink: a link-styled text control in notifying mode: a click, or Space or Enter while it
// has the focus, emits activated() instead of opening an address. Its font is the parent's font
// enlarged 1.5 times. GUI thread only.
#pragma once

#include <QLabel>

class CHyperlink : public QLabel {
    Q_OBJECT
  public:
    explicit CHyperlink(const QString& strText, QWidget* pParent = nullptr);

  signals:
    void activated();

  protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
};
