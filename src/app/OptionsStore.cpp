#include "OptionsStore.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString KeyOf(const COptionItem& item) {
    return QString::fromStdString(item.m_strSection + "/" + item.m_strKey);
}

// The text of a stored value. The INI reader turns unquoted commas into lists; a hand-edited
// value with a comma is read back as one text.
QString StoredText(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                    : value.toString();
}

// The stored text of an item, or false when the key is absent.
bool ReadText(const QSettings& settings, const COptionItem& item, QString& text) {
    const QVariant value = settings.value(KeyOf(item));
    if (!value.isValid()) return false;
    text = StoredText(value);
    return true;
}

// A stored whole number: decimal, in the range a 32-bit registry value can hold. Values above
// INT32_MAX wrap like an unsigned 32-bit value read into a signed field.
bool ParseStoredInt(const QString& text, int& nValue) {
    bool bOk = false;
    const qlonglong n = text.trimmed().toLongLong(&bOk, 10);
    if (!bOk || n < INT32_MIN || n > qlonglong(UINT32_MAX)) return false;
    nValue = int(int32_t(uint32_t(n)));
    return true;
}

// True when the settings file is absent or a regular file. Anything else (a FIFO, a device, a
// folder) is neither read nor replaced; opening it without O_NONBLOCK could wait forever.
bool IsRegularOrMissing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return bRegular;
}

} // namespace

std::string FormatStoredReal(double dValue) {
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof(buf), dValue, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buf, result.ptr) : std::string("0.000000");
}

bool ParseStoredReal(const std::string& strText, double& dValue) {
    size_t i = 0;
    while (i < strText.size() && std::isspace(static_cast<unsigned char>(strText[i])))
        ++i;
    if (i < strText.size() && strText[i] == '+') ++i;
    double d = 0.0;
    const auto result = std::from_chars(strText.data() + i, strText.data() + strText.size(), d);
    if (result.ec != std::errc() || !std::isfinite(d)) return false;
    dValue = d;
    return true;
}

COptionsStore::COptionsStore() : m_strFile(DefaultFileName()) {}

COptionsStore::COptionsStore(std::string strFile) : m_strFile(std::move(strFile)) {}

std::string COptionsStore::DefaultFileName() {
    // Where QSettings places the user's INI file, worked out without a QSettings object: one reads
    // the file as it is made, before Load could see that it is no regular file.
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/Brenholt/Quiltmere 4.0.ini"))
        .toStdString();
}

void COptionsStore::Load(COptions& options) const {
    if (!IsRegularOrMissing(m_strFile)) {
        options.ApplyDefaults();
        return;
    }
    const QSettings settings(QString::fromStdString(m_strFile), QSettings::IniFormat);
    for (const COptionItem& item : options.Items()) {
        QString text;
        const bool bPresent = ReadText(settings, item, text);
        switch (item.m_nType) {
        case OPTION_INT: {
            int n = item.m_nIntDefault;
            if (!bPresent || !ParseStoredInt(text, n)) n = item.m_nIntDefault;
            item.IntIn(options) = n;
            break;
        }
        case OPTION_BOOL: {
            int n = item.m_bBoolDefault ? 1 : 0;
            if (!bPresent || !ParseStoredInt(text, n)) n = item.m_bBoolDefault ? 1 : 0;
            item.BoolIn(options) = n != 0;
            break;
        }
        case OPTION_REAL: {
            double d = item.m_dRealDefault;
            if (!bPresent || !ParseStoredReal(text.toStdString(), d)) d = item.m_dRealDefault;
            item.RealIn(options) = d;
            break;
        }
        case OPTION_TEXT:
            item.TextIn(options) = bPresent ? text.toStdString() : item.m_strTextDefault;
            break;
        }
    }
}

bool COptionsStore::Save(const COptions& options) const {
    if (!IsRegularOrMissing(m_strFile)) return false;
    QSettings settings(QString::fromStdString(m_strFile), QSettings::IniFormat);
    for (const COptionItem& item : options.Items()) {
        const QString key = KeyOf(item);
        switch (item.m_nType) {
        case OPTION_INT:
            settings.setValue(key, item.IntIn(options));
            break;
        case OPTION_BOOL:
            settings.setValue(key, item.BoolIn(options) ? 1 : 0);
            break;
        case OPTION_REAL:
            settings.setValue(key, QString::fromStdString(FormatStoredReal(item.RealIn(options))));
            break;
        case OPTION_TEXT:
            settings.setValue(key, QString::fromStdString(item.TextIn(options)));
            break;
        }
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

CScannerSettings COptionsStore::LoadScanner() const {
    CScannerSettings scanner;
    if (!IsRegularOrMissing(m_strFile)) return scanner;
    QSettings settings(QString::fromStdString(m_strFile), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Scanner"));
    for (const QString& key : settings.childKeys()) {
        const QString text = StoredText(settings.value(key));
        if (key == QStringLiteral("Device"))
            scanner.m_strDevice = text.toStdString();
        else
            scanner.m_options[key.toStdString()] = text.toStdString();
    }
    return scanner;
}

bool COptionsStore::SaveScanner(const CScannerSettings& scanner) const {
    if (!IsRegularOrMissing(m_strFile)) return false;
    QSettings settings(QString::fromStdString(m_strFile), QSettings::IniFormat);
    settings.remove(QStringLiteral("Scanner"));
    settings.beginGroup(QStringLiteral("Scanner"));
    settings.setValue(QStringLiteral("Device"), QString::fromStdString(scanner.m_strDevice));
    for (const auto& [name, value] : scanner.m_options)
        settings.setValue(QString::fromStdString(name), QString::fromStdString(value));
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}
