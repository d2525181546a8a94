/*
 * Wraps the SANE C library for the scan dialog and the page scan. CSaneLibrary pairs sane_init
 * with sane_exit and lists devices; CSaneDevice keeps one open handle and looks options up by name
 * on every call, passing their values to and from the library as locale-free text. ScanPage first
 * switches to preview mode, or to a low resolution, for a preview. It then calls ReadPage, cancels
 * the device on any result but SCAN_OK, and restores the options. ReadPage starts frames until the
 * last one. A single grey or RGB frame of known length streams straight into image rows through
 * StreamPage; otherwise whole frames are buffered and then converted together by ConvertLines.
 * Every page is built in a local image and moved into the caller's only on success.
 */
#include "SaneScanner.h"

#include "MemoryLimit.h"
#include "ScanLines.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// The header stores the handle as void*, so each library call passes it back through this cast.
SANE_Handle HandleOf(void* p) {
    return static_cast<SANE_Handle>(p);
}

// The library may leave a text null, such as a device without a vendor; that becomes an empty
// string.
std::string Text(SANE_String_Const psz) {
    return psz ? std::string(psz) : std::string();
}

// Integers are rounded with lround, so 299.6 gives "300". Other values are written with two
// decimals and then trimmed. to_chars ignores the locale, so the text always uses a dot and
// ParseNumber reads it back.
std::string NumberText(double dValue, bool bInteger) {
    char buf[64];
    const auto result = bInteger ? std::to_chars(buf, buf + sizeof buf, std::lround(dValue))
                                 : std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::fixed, 2);
    std::string str(buf, result.ptr);
    if (!bInteger) {
        // "215.90" -> "215.9", "10.00" -> "10"
        while (!str.empty() && str.back() == '0')
            str.pop_back();
        if (!str.empty() && str.back() == '.') str.pop_back();
    }
    return str;
}

// Only the whole string as one finite number passes. "12abc", "", " 5" and "inf" all fail, because
// from_chars takes no leading spaces and isfinite rejects infinities.
bool ParseNumber(const std::string& str, double& dValue) {
    const char* pEnd = str.data() + str.size();
    const auto result = std::from_chars(str.data(), pEnd, dValue);
    return result.ec == std::errc() && result.ptr == pEnd && std::isfinite(dValue);
}

// Units without a short text (none, bit, microsecond) give an empty string, so the caption gets no
// unit suffix.
const char* UnitText(SANE_Unit unit) {
    switch (unit) {
    case SANE_UNIT_MM:
        return "mm";
    case SANE_UNIT_DPI:
        return "dpi";
    case SANE_UNIT_PERCENT:
        return "%";
    case SANE_UNIT_PIXEL:
        return "px";
    default:
        return "";
    }
}

// A FIXED word is 16.16 fixed point, so the word 98304 gives 1.5; an INT word is used as is.
double WordValue(SANE_Word word, SANE_Value_Type type) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
}

// The image rows y .. y + nLines - 1 of a view.
CRowView RowsFrom(CRowView rows, uint32_t y, uint32_t nLines) {
    // Only the start row and the height change; stride, width and depth are kept.
    return {rows.Row(y), rows.m_nStride, rows.m_nWidth, nLines, rows.m_nBpp};
}

// Complete device lines of one frame into the image rows `rows` (as many as it has): a grey image
// takes grey frames (line art keeps its bits), a colour image interleaved or single-colour frames.
void ConvertLines(const SANE_Parameters& params, bool bGreyImage, const uint8_t* pData, CRowView rows) {
    const size_t nLineBytes = size_t(params.bytes_per_line);
    // Line art is copied bit for bit, (width + 7) / 8 bytes a row. A 2550-pixel line takes 319
    // bytes, and SANE's 1 for black matches palette entry 1 in CreatePage.
    if (bGreyImage && params.depth == 1) {
        for (uint32_t y = 0; y < rows.m_nHeight; ++y)
            std::memcpy(rows.Row(y), pData + y * nLineBytes, (size_t(rows.m_nWidth) + 7) / 8);
    } else if (bGreyImage) {
        SampleLinesToChannel(pData, nLineBytes, params.depth, true, 0, 1, rows);
    } else if (params.format == SANE_FRAME_RGB) {
        RgbLinesToBgr(pData, nLineBytes, params.depth, rows);
    } else {
        // The colour image holds its samples in B, G, R order, so a red frame fills channel 2,
        // green fills 1 and blue fills 0 of the 3.
        const int nChannel = params.format == SANE_FRAME_RED ? 2 : params.format == SANE_FRAME_GREEN ? 1 : 0;
        SampleLinesToChannel(pData, nLineBytes, params.depth, false, nChannel, 3, rows);
    }
}

// A new page image: 1-bit line art (1 is black), 8-bit grey or 24-bit colour.
bool CreatePage(CRasterImage& page, uint32_t nWidth, uint32_t nHeight, bool bGrey, bool bLineArt,
                uint64_t nPixelLimit) {
    // A zero limit leaves the image's own limit as it is.
    if (nPixelLimit) page.SetPixelLimit(nPixelLimit);
    if (!page.Create(nWidth, nHeight, bLineArt ? 1 : bGrey ? 8 : 24)) return false;
    if (bLineArt) {
        // Index 0 is white and index 1 is black, matching the packed bits that ConvertLines
        // copies.
        const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        page.SetPalette(palette, 2);
    } else if (bGrey) {
        page.SetGrayPalette();
    }
    return true;
}

// What one frame of a page delivered.
struct CFrame {
    // The parameters as sane_get_parameters gave them, and the raw bytes read: whole lines, plus
    // possibly part of one at the end.
    SANE_Parameters m_params{};
    std::vector<uint8_t> m_data;
};

} // namespace

// Built once. Its order is the order Options() returns and the order of the dialog's rows.
const std::vector<std::string>& OfferedScanOptions() {
    static const std::vector<std::string> names = {
        SANE_NAME_SCAN_SOURCE, SANE_NAME_SCAN_MODE, SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_TL_X,
        SANE_NAME_SCAN_TL_Y,   SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    return names;
}

// Vendor "V" and model "M" of "net:1" give "V M (net:1)"; with both empty, only "net:1" is shown.
std::string CScanDeviceInfo::Caption() const {
    std::string str = m_strVendor;
    if (!m_strModel.empty()) str += (str.empty() ? "" : " ") + m_strModel;
    return str.empty() ? m_strName : str + " (" + m_strName + ")";
}

// No authorisation callback is passed. m_bReady records success, so sane_exit in the destructor
// runs only after a good sane_init.
CSaneLibrary::CSaneLibrary() {
    SANE_Int nVersion = 0;
    m_bReady = sane_init(&nVersion, nullptr) == SANE_STATUS_GOOD;
}

CSaneLibrary::~CSaneLibrary() {
    if (m_bReady) sane_exit();
}

std::vector<CScanDeviceInfo> CSaneLibrary::Devices() const {
    std::vector<CScanDeviceInfo> devices;
    const SANE_Device** ppList = nullptr;
    // SANE_FALSE asks for network devices as well as local ones. The list belongs to the library,
    // so its texts are copied into strings.
    if (!m_bReady || sane_get_devices(&ppList, SANE_FALSE) != SANE_STATUS_GOOD || !ppList) return devices;
    for (; *ppList; ++ppList) {
        const SANE_Device* pDevice = *ppList;
        // A device without a name could not be opened, so it is skipped.
        if (!pDevice->name || !*pDevice->name) continue;
        devices.push_back(
            {Text(pDevice->name), Text(pDevice->vendor), Text(pDevice->model), Text(pDevice->type)});
    }
    return devices;
}

bool CSaneDevice::Open(const std::string& strName) {
    // The old handle is closed even if the new open fails, so a failed Open leaves the device
    // closed.
    Close();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(strName.c_str(), &handle);
    if (status != SANE_STATUS_GOOD || !handle) {
        // A GOOD status with a null handle is still a failure; it is reported with the
        // invalid-argument text.
        m_strError = sane_strstatus(status == SANE_STATUS_GOOD ? SANE_STATUS_INVAL : status);
        return false;
    }
    m_pHandle = handle;
    m_strName = strName;
    m_strError.clear();
    return true;
}

void CSaneDevice::Close() {
    if (!m_pHandle) return;
    sane_close(HandleOf(m_pHandle));
    m_pHandle = nullptr;
}

int CSaneDevice::FindOption(const std::string& strName) const {
    if (!m_pHandle) return -1;
    SANE_Int nCount = 0;
    // Option 0 holds the number of options. The search runs through the descriptors from 1 and
    // returns the first name that matches, or -1.
    if (sane_control_option(HandleOf(m_pHandle), 0, SANE_ACTION_GET_VALUE, &nCount, nullptr) !=
        SANE_STATUS_GOOD)
        return -1;
    for (SANE_Int i = 1; i < nCount; ++i) {
        const SANE_Option_Descriptor* pDesc = sane_get_option_descriptor(HandleOf(m_pHandle), i);
        if (pDesc && pDesc->name && strName == pDesc->name) return i;
    }
    return -1;
}

std::string CSaneDevice::OptionValue(const std::string& strName) const {
    const int nIndex = FindOption(strName);
    if (nIndex < 0) return {};
    const SANE_Option_Descriptor* pDesc = sane_get_option_descriptor(HandleOf(m_pHandle), nIndex);
    if (!pDesc || !SANE_OPTION_IS_ACTIVE(pDesc->cap) || pDesc->size <= 0 || pDesc->type == SANE_TYPE_BUTTON ||
        pDesc->type == SANE_TYPE_GROUP)
        return {};
    // One byte more than the option's size, all zeros, so a string that fills the whole option
    // still ends with a terminator.
    std::vector<SANE_Byte> value(size_t(pDesc->size) + 1, 0);
    if (sane_control_option(HandleOf(m_pHandle), nIndex, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return {};
    if (pDesc->type == SANE_TYPE_STRING) return std::string(reinterpret_cast<const char*>(value.data()));
    SANE_Word word = 0;
    std::memcpy(&word, value.data(), sizeof word); // of a word array, the first
    if (pDesc->type == SANE_TYPE_BOOL) return word ? "1" : "0";
    // INT values are written as whole numbers and FIXED values with up to two decimals, for
    // example "215.9".
    return NumberText(WordValue(word, pDesc->type), pDesc->type == SANE_TYPE_INT);
}

std::vector<CScanOption> CSaneDevice::Options() const {
    std::vector<CScanOption> options;
    for (const std::string& strName : OfferedScanOptions()) {
        const int nIndex = FindOption(strName);
        if (nIndex < 0) continue;
        const SANE_Option_Descriptor* pDesc = sane_get_option_descriptor(HandleOf(m_pHandle), nIndex);
        // Inactive and read-only options are not offered, and neither are buttons or groups (the
        // default case below).
        if (!pDesc || !SANE_OPTION_IS_ACTIVE(pDesc->cap) || !SANE_OPTION_IS_SETTABLE(pDesc->cap)) continue;
        CScanOption option;
        option.m_strName = strName;
        option.m_strTitle = Text(pDesc->title).empty() ? option.m_strName : Text(pDesc->title);
        option.m_strUnit = UnitText(pDesc->unit);
        switch (pDesc->type) {
        case SANE_TYPE_BOOL:
            option.m_nKind = CScanOption::SWITCH;
            break;
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED:
            option.m_nKind = CScanOption::NUMBER;
            option.m_bInteger = pDesc->type == SANE_TYPE_INT;
            break;
        case SANE_TYPE_STRING:
            option.m_nKind = CScanOption::TEXT;
            break;
        default:
            continue;
        }
        if (pDesc->constraint_type == SANE_CONSTRAINT_STRING_LIST && pDesc->constraint.string_list) {
            for (const SANE_String_Const* pp = pDesc->constraint.string_list; *pp; ++pp)
                option.m_arrChoices.push_back(*pp);
        } else if (pDesc->constraint_type == SANE_CONSTRAINT_WORD_LIST && pDesc->constraint.word_list) {
            // The first word is the count.
            const SANE_Word nCount = std::max<SANE_Word>(pDesc->constraint.word_list[0], 0);
            // A negative count is clamped to 0 above, so a malformed list adds no choices.
            for (SANE_Word i = 1; i <= nCount; ++i)
                option.m_arrChoices.push_back(
                    NumberText(WordValue(pDesc->constraint.word_list[i], pDesc->type), option.m_bInteger));
        } else if (pDesc->constraint_type == SANE_CONSTRAINT_RANGE && pDesc->constraint.range) {
            option.m_dMin = WordValue(pDesc->constraint.range->min, pDesc->type);
            option.m_dMax = WordValue(pDesc->constraint.range->max, pDesc->type);
            option.m_dStep = WordValue(pDesc->constraint.range->quant, pDesc->type);
        } else if (option.m_nKind == CScanOption::NUMBER) {
            // A number without any constraint still gets bounds, so the dialog's spin box has a
            // usable range.
            option.m_dMin = 0;
            option.m_dMax = 100000;
        }
        // The value is read last, after the kind and choices are known, through a second name
        // lookup.
        option.m_strValue = OptionValue(strName);
        options.push_back(std::move(option));
    }
    return options;
}

bool CSaneDevice::HasPreview() const {
    const int nIndex = FindOption(SANE_NAME_PREVIEW);
    if (nIndex < 0) return false;
    const SANE_Option_Descriptor* pDesc = sane_get_option_descriptor(HandleOf(m_pHandle), nIndex);
    // Only a boolean that is active and settable counts as a preview mode.
    return pDesc && pDesc->type == SANE_TYPE_BOOL && SANE_OPTION_IS_ACTIVE(pDesc->cap) &&
           SANE_OPTION_IS_SETTABLE(pDesc->cap);
}

bool CSaneDevice::SetOption(const std::string& strName, const std::string& strValue) {
    const int nIndex = FindOption(strName);
    if (nIndex < 0) return false;
    const SANE_Option_Descriptor* pDesc = sane_get_option_descriptor(HandleOf(m_pHandle), nIndex);
    if (!pDesc || !SANE_OPTION_IS_ACTIVE(pDesc->cap) || !SANE_OPTION_IS_SETTABLE(pDesc->cap) ||
        pDesc->size <= 0)
        return false;
    // A buffer of the option's full size: the device reads (and for word arrays writes) all of it.
    std::vector<SANE_Byte> value(size_t(pDesc->size), 0);
    if (pDesc->type == SANE_TYPE_STRING) {
        // The text must leave room for its terminator: an 8-byte option takes at most 7
        // characters, and the zero-filled rest ends it.
        if (strValue.size() >= value.size()) return false;
        std::memcpy(value.data(), strValue.data(), strValue.size());
    } else {
        double d = 0;
        // "1" and "0" are parsed as numbers, so a switch takes those as well as "yes" and "no".
        if (pDesc->type == SANE_TYPE_BOOL && (strValue == "yes" || strValue == "no"))
            d = strValue == "yes" ? 1 : 0;
        else if (!ParseNumber(strValue, d))
            return false;
        SANE_Word word = 0;
        // Any nonzero number switches on. INT values within ±2e9 are rounded to fit the 32-bit
        // word. FIXED values must stay within ±32000, inside what 16.16 fixed point holds (about
        // ±32768). Anything else is refused.
        if (pDesc->type == SANE_TYPE_BOOL)
            word = d != 0 ? SANE_TRUE : SANE_FALSE;
        else if (pDesc->type == SANE_TYPE_INT && std::abs(d) < 2e9)
            word = SANE_Word(std::lround(d));
        else if (pDesc->type == SANE_TYPE_FIXED && std::abs(d) < 32000)
            word = SANE_FIX(d);
        else
            return false;
        if (value.size() < sizeof word) return false;
        std::memcpy(value.data(), &word, sizeof word);
    }
    SANE_Int nInfo = 0;
    const SANE_Status status =
        sane_control_option(HandleOf(m_pHandle), nIndex, SANE_ACTION_SET_VALUE, value.data(), &nInfo);
    // Only a refusal by the device updates m_strError; the earlier false returns leave the last
    // error as it was.
    if (status != SANE_STATUS_GOOD) {
        m_strError = sane_strstatus(status);
        return false;
    }
    return true;
}

bool CSaneDevice::IsFeederSource() const {
    std::string str = OptionValue(SANE_NAME_SCAN_SOURCE);
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The search ignores case, so "ADF Duplex" matches and "Flatbed" does not. A device without a
    // source option gives an empty value and so false.
    return str.find("adf") != std::string::npos || str.find("feeder") != std::string::npos ||
           str.find("duplex") != std::string::npos;
}

void CSaneDevice::EndBatch() {
    // ScanPage cancels only after a failed page, so this ends the scan left running after the good
    // pages of a feeder.
    if (m_pHandle) sane_cancel(HandleOf(m_pHandle));
}

ScanResult CSaneDevice::ScanPage(CRasterImage& image, const JobProgressFn& progress, uint64_t nPixelLimit,
                                 bool bPreview) {
    if (!m_pHandle) {
        m_strError = sane_strstatus(SANE_STATUS_INVAL);
        return SCAN_FAILED;
    }
    // A preview uses the device's preview mode, or else a low resolution for this page only.
    const bool bDevicePreview = HasPreview();
    // The preview option is also set to "0" for a normal scan, so a preview mode left on earlier
    // does not carry over.
    if (bDevicePreview) SetOption(SANE_NAME_PREVIEW, bPreview ? "1" : "0");
    // Read before any change, so the resolution can be restored after a low-resolution preview.
    const std::string strResolution = OptionValue(SANE_NAME_SCAN_RESOLUTION);
    if (bPreview && !bDevicePreview) SetOption(SANE_NAME_SCAN_RESOLUTION, PreviewResolution());
    ScanResult result = SCAN_FAILED;
    try {
        result = ReadPage(image, progress, nPixelLimit);
    } catch (const std::bad_alloc&) {
        // Allocations for buffers and frames may throw; these become SCAN_NO_MEMORY instead of
        // leaving the call.
        result = SCAN_NO_MEMORY;
    }
    // A failed or cancelled page leaves no scan running on the device; a good one may be followed
    // by the next page of a feeder.
    if (result != SCAN_OK) sane_cancel(HandleOf(m_pHandle));
    if (bPreview && bDevicePreview) SetOption(SANE_NAME_PREVIEW, "0");
    if (bPreview && !bDevicePreview) SetOption(SANE_NAME_SCAN_RESOLUTION, strResolution);
    return result;
}

// Uses the same option list as the dialog and takes only the resolution entry from it.
std::string CSaneDevice::PreviewResolution() const {
    constexpr double kPreviewDpi = 30;
    for (const CScanOption& option : Options()) {
        if (option.m_strName != SANE_NAME_SCAN_RESOLUTION) continue;
        if (option.m_arrChoices.empty())
            return NumberText(std::clamp(kPreviewDpi, option.m_dMin, std::max(option.m_dMin, option.m_dMax)),
                              option.m_bInteger);
        // The lowest the device offers.
        std::string strLowest = option.m_arrChoices.front();
        double dLowest = 0;
        for (const std::string& strChoice : option.m_arrChoices) {
            double d = 0;
            // Each pass re-parses strLowest into dLowest. If the first choice is not a number, any
            // choice that is a number replaces it. For {"300", "75", "150"} the result is "75".
            if (ParseNumber(strChoice, d) && (!ParseNumber(strLowest, dLowest) || d < dLowest))
                strLowest = strChoice;
        }
        return strLowest;
    }
    // Without a resolution option this is empty; SetOption then fails to parse it and the
    // resolution stays as it is.
    return {};
}

namespace {

// One started frame of known length read into the image's rows; strError gets the library's text
// of a failure.
ScanResult StreamPage(SANE_Handle handle, const SANE_Parameters& params, CRasterImage& image,
                      const JobProgressFn& progress, uint64_t nPixelLimit, std::string& strError) {
    const uint64_t nLines = uint64_t(params.lines);
    // The line count must fit the 32-bit image height, and lines times width must stay within the
    // pixel limit.
    if (nLines > UINT32_MAX || (nPixelLimit && nLines * uint64_t(params.pixels_per_line) > nPixelLimit))
        return SCAN_NO_MEMORY;
    const bool bGrey = params.format == SANE_FRAME_GRAY;
    CRasterImage scanned;
    if (!CreatePage(scanned, uint32_t(params.pixels_per_line), uint32_t(nLines), bGrey,
                    bGrey && params.depth == 1, nPixelLimit))
        return SCAN_NO_MEMORY;
    const CRowView rows = scanned.PixelRows();
    // Whole lines are converted as they arrive; a partial one waits at the front for the rest.
    const size_t nLineBytes = size_t(params.bytes_per_line);
    // Whole lines of about 256 KiB in all, and at least one line. For 7650-byte lines (2550 RGB
    // pixels at 8 bits) that is 34 lines, or 260100 bytes.
    std::vector<uint8_t> staging(std::max<size_t>(1, (size_t(1) << 18) / nLineBytes) * nLineBytes);
    size_t nFilled = 0;
    uint32_t y = 0;
    for (SANE_Status status = SANE_STATUS_GOOD; status != SANE_STATUS_EOF;) {
        SANE_Int nRead = 0;
        // Each read fills the space after the partial line carried over from the previous read.
        status = sane_read(handle, staging.data() + nFilled, SANE_Int(staging.size() - nFilled), &nRead);
        if (status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF) {
            strError = sane_strstatus(status);
            return SCAN_FAILED;
        }
        // The count is clamped, so a bad nRead can never move nFilled past the buffer.
        nFilled += size_t(std::clamp<SANE_Int>(nRead, 0, SANE_Int(staging.size() - nFilled)));
        // Complete lines are capped at the lines still missing, so extra data is never written
        // past the image.
        const size_t nComplete = std::min<size_t>(nFilled / nLineBytes, nLines - y);
        ConvertLines(params, bGrey, staging.data(), RowsFrom(rows, y, uint32_t(nComplete)));
        y += uint32_t(nComplete);
        // Anything past the announced lines is dropped.
        const size_t nUsed = y == nLines ? nFilled : nComplete * nLineBytes;
        std::memmove(staging.data(), staging.data() + nUsed, nFilled - nUsed);
        nFilled -= nUsed;
        // 850 of 3300 lines gives 100 * 850 / 3300 = 25 percent.
        if (progress && !progress(int(100 * uint64_t(y) / nLines))) return SCAN_CANCELLED;
    }
    // An end of data before any complete line is reported with the I/O error text.
    if (y == 0) {
        strError = sane_strstatus(SANE_STATUS_IO_ERROR);
        return SCAN_FAILED;
    }
    // A page that ended early keeps the lines it has.
    if (y < nLines && !scanned.Crop(0, 0, long(scanned.Width()) - 1, long(y) - 1)) return SCAN_NO_MEMORY;
    // The caller's image changes only here, on success.
    image.TakeFrom(scanned);
    return SCAN_OK;
}

} // namespace

ScanResult CSaneDevice::ReadPage(CRasterImage& image, const JobProgressFn& progress, uint64_t nPixelLimit) {
    const SANE_Handle handle = HandleOf(m_pHandle);
    std::vector<CFrame> frames;
    for (bool bLast = false; !bLast;) {
        SANE_Status status = sane_start(handle);
        // An empty feeder is its own result, so a batch can end without an error.
        if (status == SANE_STATUS_NO_DOCS) return SCAN_NO_DOCUMENTS;
        if (status != SANE_STATUS_GOOD) {
            m_strError = sane_strstatus(status);
            return SCAN_FAILED;
        }
        CFrame frame;
        SANE_Parameters& params = frame.m_params;
        if (sane_get_parameters(handle, &params) != SANE_STATUS_GOOD) {
            m_strError = sane_strstatus(SANE_STATUS_INVAL);
            return SCAN_FAILED;
        }
        // Reading stops after the third frame even if the device never marks a frame as last.
        bLast = params.last_frame || frames.size() == 2;
        const bool bSingleChannel = params.format != SANE_FRAME_RGB;
        const uint64_t nSamplesPerLine = uint64_t(params.pixels_per_line) * (bSingleChannel ? 1 : 3);
        const bool bKnownFormat = params.format == SANE_FRAME_GRAY || params.format == SANE_FRAME_RGB ||
                                  params.format == SANE_FRAME_RED || params.format == SANE_FRAME_GREEN ||
                                  params.format == SANE_FRAME_BLUE;
        if (!bKnownFormat || (params.depth != 1 && params.depth != 8 && params.depth != 16) ||
            params.pixels_per_line <= 0 || params.bytes_per_line <= 0 ||
            uint64_t(params.bytes_per_line) < (nSamplesPerLine * uint64_t(params.depth) + 7) / 8) {
            m_strError = "unsupported image format";
            return SCAN_FAILED;
        }
        const size_t nLineBytes = size_t(params.bytes_per_line);
        const size_t nChunk = size_t(1) << 18;
        // The usual page, one frame of known length, goes straight into the image's rows.
        if (frames.empty() && params.last_frame && params.lines > 0 &&
            (params.format == SANE_FRAME_GRAY || params.format == SANE_FRAME_RGB))
            return StreamPage(handle, params, image, progress, nPixelLimit, m_strError);
        // The lines the page may have: as announced, or (unknown length) what the limits allow.
        const uint64_t nMaxLines =
            params.lines > 0 ? uint64_t(params.lines)
                             : (nPixelLimit ? nPixelLimit / uint64_t(params.pixels_per_line) : UINT32_MAX);
        // With a known length, a single line wider than the limit fails at once. With an unknown
        // length where not even one line fits, the cap is 0, and the loop below returns
        // SCAN_NO_MEMORY on its first pass.
        if (nPixelLimit && uint64_t(params.pixels_per_line) * std::min<uint64_t>(nMaxLines, 1) > nPixelLimit)
            return SCAN_NO_MEMORY;
        if (params.lines > 0) {
            const uint64_t nBytes = uint64_t(params.lines) * nLineBytes;
            if ((nPixelLimit && uint64_t(params.lines) * uint64_t(params.pixels_per_line) > nPixelLimit) ||
                !CMemoryBudget::Process().Fits(nBytes))
                return SCAN_NO_MEMORY;
            // The frame plus one spare chunk is reserved, so the chunked resizes below usually
            // stay within this buffer.
            frame.m_data.reserve(size_t(nBytes) + nChunk);
        }
        const uint64_t nExpected = params.lines > 0 ? uint64_t(params.lines) * nLineBytes : 0;
        for (;;) {
            const size_t nOld = frame.m_data.size();
            // At the cap, a frame of known length simply stops reading; an open-ended frame is too
            // large.
            if (nOld / nLineBytes >= nMaxLines) {
                // More lines than the page announced or the limit allows.
                if (params.lines > 0) break;
                return SCAN_NO_MEMORY;
            }
            // An open-ended frame grows by reallocation, which holds the old and the new buffers
            // at once, so the budget is checked for twice the new size.
            if (frame.m_data.capacity() - nOld < nChunk && params.lines <= 0 &&
                !CMemoryBudget::Process().Fits(2 * (nOld + nChunk)))
                return SCAN_NO_MEMORY;
            frame.m_data.resize(nOld + nChunk);
            SANE_Int nRead = 0;
            status = sane_read(handle, frame.m_data.data() + nOld, SANE_Int(nChunk), &nRead);
            // The buffer shrinks back to what was actually read; a bad nRead is clamped into
            // 0..nChunk.
            frame.m_data.resize(nOld + size_t(std::clamp<SANE_Int>(nRead, 0, SANE_Int(nChunk))));
            if (status == SANE_STATUS_EOF) break;
            if (status != SANE_STATUS_GOOD) {
                m_strError = sane_strstatus(status);
                return SCAN_FAILED;
            }
            const int nFramesPlanned = bSingleChannel && params.format != SANE_FRAME_GRAY ? 3 : 1;
            const uint64_t nPercentOfFrame =
                nExpected ? std::min<uint64_t>(100, 100 * frame.m_data.size() / nExpected) : 50;
            // Separate red, green and blue frames share the bar. Half of the second of three
            // frames gives (100 + 50) / 3 = 50.
            const int nPercent = int((frames.size() * 100 + nPercentOfFrame) / nFramesPlanned);
            if (progress && !progress(std::min(nPercent, 100))) return SCAN_CANCELLED;
        }
        frames.push_back(std::move(frame));
    }

    // Every frame must have the same width; the page is as tall as the shortest frame.
    const SANE_Parameters& first = frames.front().m_params;
    uint64_t nLines = UINT64_MAX;
    for (const CFrame& frame : frames) {
        if (frame.m_params.pixels_per_line != first.pixels_per_line) {
            m_strError = "unsupported image format";
            return SCAN_FAILED;
        }
        // Only whole lines count, so a trailing partial line is dropped.
        nLines = std::min<uint64_t>(nLines, frame.m_data.size() / size_t(frame.m_params.bytes_per_line));
    }
    if (nLines == 0 || nLines > UINT32_MAX) {
        m_strError = sane_strstatus(SANE_STATUS_IO_ERROR);
        return SCAN_FAILED;
    }
    // Only a single grey frame makes a grey page; separate colour frames make a 24-bit page.
    const bool bGrey = frames.size() == 1 && first.format == SANE_FRAME_GRAY;
    CRasterImage scanned;
    if (!CreatePage(scanned, uint32_t(first.pixels_per_line), uint32_t(nLines), bGrey,
                    bGrey && first.depth == 1, nPixelLimit))
        return SCAN_NO_MEMORY;
    for (const CFrame& frame : frames)
        ConvertLines(frame.m_params, bGrey, frame.m_data.data(), scanned.PixelRows());
    image.TakeFrom(scanned);
    return SCAN_OK;
}
