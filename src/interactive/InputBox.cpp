/*
 * Collects field descriptions through the Add calls, then builds fixed-position widgets for them
 * on the first Show. Show waits in a local event loop until the dialog finishes. Only an accepted
 * dialog copies the edit texts back into the caller's variables, parsing integer fields with
 * ParseIntField.
 */
#include "InputBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool ParseIntField(const QString& strText, int& nValue) {
    const QByteArray text = strText.toLatin1();
    const char* pszBegin = text.constData();
    char* pszEnd = nullptr;
    errno = 0;
    const long long nRead = std::strtoll(pszBegin, &pszEnd, 0);
    // When no digits are read, nValue is left untouched.
    if (pszEnd == pszBegin) return false;
    // For example, "99999999999" reads as a long long and clamps to INT_MAX.
    nValue = int(std::clamp<long long>(nRead, INT_MIN, INT_MAX));
    return true;
}

CInputBox::CInputBox(QWidget* pParent) : QDialog(pParent) {
    setModal(true);
}

bool CInputBox::AddIntField(const QString& strLabel, int* pnValue, const QStringList& choices) {
    // A full box or a null target refuses the field and adds nothing.
    if (int(m_fields.size()) >= MAX_FIELDS || !pnValue) return false;
    m_fields.push_back({strLabel, pnValue, nullptr, choices});
    return true;
}

bool CInputBox::AddTextField(const QString& strLabel, std::string* pstrValue, const QStringList& choices) {
    if (int(m_fields.size()) >= MAX_FIELDS || !pstrValue) return false;
    m_fields.push_back({strLabel, nullptr, pstrValue, choices});
    return true;
}

QLineEdit* CInputBox::Edit(int i) const {
    return i >= 0 && i < int(m_fields.size()) ? m_fields[size_t(i)].m_pEdit : nullptr;
}

QComboBox* CInputBox::Choices(int i) const {
    return i >= 0 && i < int(m_fields.size()) ? m_fields[size_t(i)].m_pChoices : nullptr;
}

void CInputBox::Build() {
    const int nCount = int(m_fields.size());
    // Each field takes a 40-pixel row starting at y = 15 + 40 * i. For example, three fields give
    // a height of 240, with the buttons at y = 170.
    setFixedSize(580, 120 + 40 * nCount);
    move(100, 100);
    for (int i = 0; i < nCount; ++i) {
        CField& field = m_fields[size_t(i)];
        const int nTop = 15 + 40 * i;
        auto* pLabel = new QLabel(field.m_strLabel, this);
        pLabel->setGeometry(10, nTop, 270, 25);
        const QString strValue =
            field.m_pnValue ? QString::number(*field.m_pnValue) : QString::fromStdString(*field.m_pstrValue);
        field.m_pEdit = new QLineEdit(strValue, this);
        field.m_pEdit->setGeometry(300, nTop, 120, 25);
        field.m_pChoices = new QComboBox(this);
        field.m_pChoices->setGeometry(440, nTop, 120, 25);
        field.m_pChoices->view()->setMinimumWidth(300);
        field.m_pChoices->addItems(field.m_choices);
        // indexOf gives -1 when the current value is not among the choices, which leaves the combo
        // box with no selection.
        field.m_pChoices->setCurrentIndex(int(field.m_choices.indexOf(strValue)));
        field.m_pChoices->setVisible(!field.m_choices.isEmpty());
        QLineEdit* pEdit = field.m_pEdit;
        // Picking a choice only copies its text into the edit box; WriteBack reads nothing but the
        // edits.
        connect(field.m_pChoices, &QComboBox::textActivated, pEdit, &QLineEdit::setText);
    }
    auto* pOk = new QPushButton("OK", this);
    pOk->setGeometry(80, 40 * nCount + 50, 70, 20);
    pOk->setDefault(true);
    auto* pCancel = new QPushButton("Cancel", this);
    pCancel->setGeometry(170, 40 * nCount + 50, 80, 20);
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
    if (nCount > 0) m_fields[0].m_pEdit->setFocus();
}

void CInputBox::WriteBack() {
    for (const CField& field : m_fields) {
        // Text that does not parse leaves the integer as it was.
        if (field.m_pnValue)
            ParseIntField(field.m_pEdit->text(), *field.m_pnValue);
        else
            *field.m_pstrValue = field.m_pEdit->text().toStdString();
    }
}

int CInputBox::Show(const QString& strCaption) {
    setWindowTitle(strCaption);
    // Widgets are built once; a later Show reuses them, along with whatever text they hold.
    if (!m_bBuilt) {
        Build();
        m_bBuilt = true;
    }
    // Not modal: the other windows keep working while the box waits in its own loop. The close
    // box rejects, which counts as Cancel.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    // Resetting the result clears an Accepted left over from an earlier Show.
    setResult(QDialog::Rejected);
    setWindowModality(Qt::NonModal);
    show();
    // The keys go to the box (Escape cancels it), also where no window manager hands it the focus.
    raise();
    activateWindow();
    // The loop quits on finished, which both accept and reject emit.
    loop.exec();
    hide();
    if (result() != QDialog::Accepted) return RESULT_CANCEL;
    WriteBack();
    return RESULT_OK;
}
