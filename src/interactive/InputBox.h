// CInputBox: a box of labelled input fields (integer or text) with OK and Cancel. Each field edits
// a caller's variable, which must outlive the box; only OK writes the fields back. Closing the box
// through its caption bar or with Escape counts as Cancel. Not modal: Show waits in a local event
// loop while the other windows keep working. GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

class CInputBox : public QDialog {
    Q_OBJECT
  public:
    static constexpr int MAX_FIELDS = 20;
    static constexpr int RESULT_OK = 1;
    static constexpr int RESULT_CANCEL = 2;

    explicit CInputBox(QWidget* pParent = nullptr);

    // Fields beyond MAX_FIELDS are ignored (false).
    bool AddIntField(const QString& strLabel, int* pnValue, const QStringList& choices = {});
    bool AddTextField(const QString& strLabel, std::string* pstrValue, const QStringList& choices = {});

    // Shows the box with the caption and waits; RESULT_OK or RESULT_CANCEL.
    int Show(const QString& strCaption);

    // The edit box of field i (for tests and for scripted input).
    QLineEdit* Edit(int i) const;
    QComboBox* Choices(int i) const;

  private:
    struct CField {
        QString m_strLabel;
        int* m_pnValue = nullptr;
        std::string* m_pstrValue = nullptr;
        QStringList m_choices;
        QLineEdit* m_pEdit = nullptr;
        QComboBox* m_pChoices = nullptr;
    };
    void Build();
    void WriteBack();

    std::vector<CField> m_fields;
    bool m_bBuilt = false;
};

// Reads an integer the way "%i" does (decimal, 0x hexadecimal, leading-0 octal, leading blanks and
// sign, trailing junk ignored); false when no number starts the text. Out-of-range values are
// clamped to the int range.
bool ParseIntField(const QString& strText, int& nValue);
