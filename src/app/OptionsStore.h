// COptionsStore: keeps a COptions record in the per-user settings file
// ($XDG_CONFIG_HOME/Brenholt/Quiltmere 4.0.ini by default), one group per section and one key per
// option. Integers and booleans are decimal numbers (booleans 0 or 1), reals "%lf" text, texts text.
// Load never fails: a missing, unreadable or garbled file or value leaves the record's defaults, and
// so does a path that is no regular file (a FIFO is never opened for reading, so it cannot block).
// Not thread safe; use one store per thread.
#pragma once

#include "Options.h"

#include <map>
#include <string>

// The scanner last chosen and its last scan options (option name -> value text), kept in the
// group "Scanner" of the same file: key "Device" and one key per option.
struct CScannerSettings {
    std::string m_strDevice;
    std::map<std::string, std::string> m_options;
    friend bool operator==(const CScannerSettings&, const CScannerSettings&) = default;
};

class COptionsStore {
  public:
    // The user's settings file.
    COptionsStore();
    // Any INI file; tests and tools use this.
    explicit COptionsStore(std::string strFile);

    const std::string& FileName() const { return m_strFile; }

    // Reads every item in table order into `options`; a value that is absent or does not parse
    // gives the item's default.
    void Load(COptions& options) const;
    // Writes every item in table order; false when the file could not be written or the path holds
    // something other than a regular file (which is left alone).
    bool Save(const COptions& options) const;

    // The scanner group; absent keys give an empty device and no options.
    CScannerSettings LoadScanner() const;
    // Replaces the whole scanner group; false as for Save.
    bool SaveScanner(const CScannerSettings& scanner) const;

    // The user's settings file path as the platform's settings layer places it.
    static std::string DefaultFileName();

  private:
    std::string m_strFile;
};

// Text of a real value as stored: "%lf", six decimals, always with a dot.
std::string FormatStoredReal(double dValue);
// Parses stored real text the way "%lf" reads it (leading blanks, sign, trailing junk ignored);
// false for empty text, no number or a value that is not finite.
bool ParseStoredReal(const std::string& strText, double& dValue);
