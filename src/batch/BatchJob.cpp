/*
 * Turns two folders of images into pairs matched by base name, keeps the pairs of this run's shard
 * and stitches each pair into a result file. Run moves every pair through three stages: Decode,
 * then Compute (search and stitch), then Encode. It updates the pair's row in m_arrRows in place
 * and reports each change to the observer. While one pair is computed, a helper thread encodes the
 * previous result and then decodes the next pair. Report lines, durations and the shard hash are
 * built by the free functions.
 */
#include "BatchJob.h"

#include "MemoryLimit.h"
#include "RasterImage.h"
#include "SearchJob.h"
#include "Strings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Modification time in nanoseconds; false when `path` is no regular file.
bool FileTime(const std::string& path, int64_t& nNanoseconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // POSIX nanosecond modification time: seconds times 1e9 plus the nanosecond part.
    nNanoseconds = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The result must be strictly newer than both inputs; equal times or any missing file make the
// pair run again.
bool ResultUpToDate(const CBatchRow& row) {
    int64_t nResult = 0, nLeft = 0, nRight = 0;
    return FileTime(row.m_strResultPath, nResult) && FileTime(row.m_strLeftPath, nLeft) &&
           FileTime(row.m_strRightPath, nRight) && nResult > nLeft && nResult > nRight;
}

// Image files of `folder` by base name; false when the folder cannot be listed.
bool ListImages(const std::string& folder, std::map<std::string, std::vector<std::string>>& byName,
                std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error_code overloads report failures in ec instead of throwing; the loop stops at the
    // first one.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code typeError;
        // Hidden names and anything that is not a regular file are skipped; a failed type check
        // counts as not regular.
        if (name.empty() || name[0] == '.' || !it->is_regular_file(typeError)) continue;
        if (ResultFormatOf(name) == FORMAT_NONE) continue;
        // The stem drops only the last extension: "a.b.jpg" files under "a.b". Both "a.jpg" and
        // "a.png" file under "a", which later marks that name unpaired.
        byName[path.stem().string()].push_back(path.string());
    }
    if (!ec) return true;
    error = "Can't read the folder " + folder + ": " + ec.message();
    return false;
}

std::string JoinNames(std::vector<std::string> paths) {
    // The copy is sorted by full path so the listed names come in a stable order.
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const std::string& path : paths)
        out += (out.empty() ? "" : ", ") + fs::path(path).filename().string();
    return out;
}

} // namespace

const char* BatchStatusName(int nStatus) {
    static const char* const names[] = {"waiting", "running",  "done",     "skipped",
                                        "failed",  "unpaired", "cancelled"};
    // The table follows the BatchStatus order; values outside it give "unknown".
    return nStatus >= 0 && nStatus < int(std::size(names)) ? names[nStatus] : "unknown";
}

std::string BatchReportLine(const CBatchRow& row) {
    std::string line =
        "{\"pair\":" + JsonString(row.m_strName) + ",\"left\":" + JsonString(row.m_strLeftPath) +
        ",\"right\":" + JsonString(row.m_strRightPath) + ",\"result\":" + JsonString(row.m_strResultPath) +
        ",\"status\":" + JsonString(BatchStatusName(row.m_nStatus)) +
        ",\"reason\":" + JsonString(row.m_strReason) + ",\"points\":";
    // Eight ints of at most 11 characters each, plus brackets and commas, fit in 256 bytes.
    char buf[256];
    if (row.m_bHasPoints) {
        const CPairPoints& p = row.m_points;
        std::snprintf(buf, sizeof buf, "[[%d,%d],[%d,%d],[%d,%d],[%d,%d]]", p.m_nX11, p.m_nY11, p.m_nX12,
                      p.m_nY12, p.m_nX21, p.m_nY21, p.m_nX22, p.m_nY22);
        line += buf;
    } else {
        line += "null";
    }
    std::snprintf(buf, sizeof buf, ",\"load_s\":%.3f,\"search_s\":%.3f,\"stitch_s\":%.3f,\"save_s\":%.3f}",
                  row.m_dLoadSeconds, row.m_dSearchSeconds, row.m_dStitchSeconds, row.m_dSaveSeconds);
    return line + buf;
}

std::string FormatDuration(double dSeconds) {
    // Rounded to the nearest second; zero, negative and NaN durations give 0:00:00. Example:
    // 3725.6 rounds to 3726 and gives "1:02:06". Hours do not wrap.
    const long n = dSeconds > 0 ? long(dSeconds + 0.5) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", n / 3600, n / 60 % 60, n % 60);
    return buf;
}

uint64_t BatchNameHash(const std::string& name) {
    uint64_t nHash = 0xcbf29ce484222325ull;
    for (const char ch : name) {
        // Each byte is xored in and the product wraps modulo 2^64. Bytes are read unsigned, so the
        // hash is the same on every platform.
        nHash ^= static_cast<unsigned char>(ch);
        nHash *= 0x100000001b3ull;
    }
    return nHash;
}

bool InBatchShard(const std::string& name, uint32_t nIndex, uint32_t nCount) {
    // With count 0 or 1 every name belongs; with count 3 and index 1, only names whose hash % 3 ==
    // 1 belong.
    return nCount <= 1 || BatchNameHash(name) % nCount == nIndex;
}

int PairBatchFolders(const std::string& leftFolder, const std::string& rightFolder,
                     std::vector<CBatchRow>& rows, std::string& error) {
    std::map<std::string, std::vector<std::string>> left, right;
    // A failing left folder stops the right folder from being listed; on either failure rows is
    // left as it was.
    if (!ListImages(leftFolder, left, error) || !ListImages(rightFolder, right, error))
        return BATCH_NO_FOLDER;
    rows.clear();
    std::map<std::string, CBatchRow> byName;
    for (const auto& [name, paths] : left)
        byName[name].m_strLeftPath = paths.size() == 1 ? paths[0] : std::string();
    for (const auto& [name, paths] : right)
        byName[name].m_strRightPath = paths.size() == 1 ? paths[0] : std::string();
    // std::map iterates in byte order, so the rows come sorted by name.
    for (auto& [name, row] : byName) {
        row.m_strName = name;
        const auto l = left.find(name);
        const auto r = right.find(name);
        // Several files of one name on a side are not guessed between.
        if (l != left.end() && l->second.size() > 1) {
            row.m_strReason = "several left images: " + JoinNames(l->second);
        } else if (r != right.end() && r->second.size() > 1) {
            row.m_strReason = "several right images: " + JoinNames(r->second);
        } else if (l == left.end()) {
            row.m_strReason = "no left image";
        } else if (r == right.end()) {
            row.m_strReason = "no right image";
        }
        row.m_nStatus = row.m_strReason.empty() ? BATCH_WAITING : BATCH_UNPAIRED;
        rows.push_back(std::move(row));
    }
    return BATCH_OK;
}

// Carries one pair through the stages. m_pRow points into m_arrRows, which is not resized during
// Run, so the pointer stays valid.
struct CBatchJob::CPairWork {
    size_t m_nRow = 0;
    CBatchRow* m_pRow = nullptr;
    CRasterImage m_left, m_right, m_result;
    bool m_bFailed = false; // the row's status and reason are final

    // Bytes of the two decoded inputs.
    uint64_t InputBytes() const { return uint64_t(m_left.ImageBytes()) + m_right.ImageBytes(); }
    // Freeing all three images makes a failed pair hold no memory; m_bFailed makes the later
    // stages skip it.
    void Fail(int nStatus, std::string reason) {
        m_pRow->m_nStatus = nStatus;
        m_pRow->m_strReason = std::move(reason);
        m_bFailed = true;
        m_left.Destroy();
        m_right.Destroy();
        m_result.Destroy();
    }
};

CBatchJob::CBatchJob(CBatchSettings settings, const COptions& options, const CSurfSearchParams& searchParams)
    : m_settings(std::move(settings)), m_options(options), m_searchParams(searchParams) {}

int CBatchJob::Prepare(std::string& error) {
    // The extension gets a dot so that ResultFormatOf finds it. wmf and emf both map to
    // FORMAT_WMF, which is refused as a result format.
    m_nFormat = ResultFormatOf("." + m_settings.m_strExtension);
    if (m_nFormat == FORMAT_NONE || m_nFormat == FORMAT_WMF) {
        error = "Can't write results as \"" + m_settings.m_strExtension + "\"";
        return BATCH_BAD_FORMAT;
    }
    std::vector<CBatchRow> rows;
    if (const int nError =
            PairBatchFolders(m_settings.m_strLeftFolder, m_settings.m_strRightFolder, rows, error))
        return nError;
    std::error_code ec;
    // The creation error is ignored; the is_directory check below decides.
    fs::create_directories(m_settings.m_strResultFolder, ec);
    if (!fs::is_directory(m_settings.m_strResultFolder, ec)) {
        error = "Can't create the result folder " + m_settings.m_strResultFolder;
        return BATCH_NO_FOLDER;
    }
    // Results named like the inputs would replace them.
    for (const std::string& input : {m_settings.m_strLeftFolder, m_settings.m_strRightFolder}) {
        // When either path cannot be checked, equivalent gives false with ec set, and no error is
        // raised for it.
        if (fs::equivalent(input, m_settings.m_strResultFolder, ec)) {
            error = "The result folder must not be an input folder: " + m_settings.m_strResultFolder;
            return BATCH_RESULT_IS_INPUT;
        }
    }
    // m_arrRows is replaced only after every check has passed.
    m_arrRows.clear();
    for (CBatchRow& row : rows) {
        // Unpaired rows are also split by shard, so each name is reported by exactly one shard.
        if (!InBatchShard(row.m_strName, m_settings.m_nShardIndex, m_settings.m_nShardCount)) continue;
        if (row.m_nStatus == BATCH_WAITING) {
            // Only waiting rows get a result path; unpaired rows keep it empty.
            row.m_strResultPath =
                (fs::path(m_settings.m_strResultFolder) / (row.m_strName + "." + m_settings.m_strExtension))
                    .string();
            if (!m_settings.m_bForce && ResultUpToDate(row)) row.m_nStatus = BATCH_SKIPPED;
        }
        m_arrRows.push_back(std::move(row));
    }
    return BATCH_OK;
}

void CBatchJob::Decode(CPairWork& work) const {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t nLimit = ImagePixelLimit(m_options);
    // Left is loaded before right, and the first failure ends the loop. The load time is recorded
    // even on failure.
    for (const auto& [image, path] : {std::pair{&work.m_left, &work.m_pRow->m_strLeftPath},
                                      std::pair{&work.m_right, &work.m_pRow->m_strRightPath}}) {
        if (!LoadStitchInput(*image, *path, nLimit)) {
            work.Fail(BATCH_FAILED, "Can't open file \"" + fs::path(*path).filename().string() +
                                        "\" or unknown format. " + image->LastError());
            break;
        }
    }
    work.m_pRow->m_dLoadSeconds = SecondsSince(start);
}

void CBatchJob::Compute(CPairWork& work, const std::atomic<bool>* cancel) const {
    CBatchRow& row = *work.m_pRow;
    // A progress value of 0 asks the search or stitch to stop; a null cancel never stops them.
    const auto progress = [cancel](int) { return cancel && cancel->load() ? 0 : 1; };
    auto start = std::chrono::steady_clock::now();
    const CSearchJobResult found =
        RunSearchJob(work.m_left, work.m_right, m_searchParams, m_settings.m_nOrientation, progress);
    row.m_dSearchSeconds = SecondsSince(start);
    if (found.m_nResult == SEARCH_CANCELED) return work.Fail(BATCH_CANCELLED, "");
    // Points chosen from what was found before memory ran out are not trusted, as on the command line.
    if (found.m_bOutOfMemory) return work.Fail(BATCH_FAILED, found.m_strError);
    if (found.m_nResult != SEARCH_POINTS_FOUND) {
        return work.Fail(BATCH_FAILED,
                         LoadString(found.m_nResult == SEARCH_TOO_FEW_VECTORS ? IDS_REF_POINTS_NOT_FOUND
                                                                              : IDS_CANT_SELECT_REF_POINTS));
    }
    // The points are stored before the stitch, so the report shows them even when the stitch
    // fails.
    row.m_points = {found.p11.x, found.p11.y, found.p12.x, found.p12.y,
                    found.p21.x, found.p21.y, found.p22.x, found.p22.y};
    row.m_bHasPoints = true;
    start = std::chrono::steady_clock::now();
    std::string reason;
    const int nResult = StitchImagePair(work.m_left, work.m_right, work.m_result, m_settings.m_nOrientation,
                                        row.m_points, m_options, m_nFormat, reason, progress);
    row.m_dStitchSeconds = SecondsSince(start);
    // The inputs are freed as soon as the stitch returns, so a successful pair waits for its
    // encode holding only the result.
    work.m_left.Destroy();
    work.m_right.Destroy();
    if (nResult == PAIR_CANCELLED) return work.Fail(BATCH_CANCELLED, "");
    if (nResult == PAIR_NOT_SAVABLE) return work.Fail(BATCH_FAILED, reason);
    if (nResult == PAIR_NO_TRANSFORM) return work.Fail(BATCH_FAILED, "Wrong reference point position");
    if (nResult != PAIR_STITCHED) {
        const std::string detail = work.m_result.LastError();
        return work.Fail(BATCH_FAILED,
                         LoadString(IDS_CANT_CREATE_RESULT) + (detail.empty() ? "" : ": " + detail));
    }
}

void CBatchJob::Encode(CPairWork& work) const {
    const auto start = std::chrono::steady_clock::now();
    // Quality and codec option are set before saving. The result is freed on success; on failure
    // Fail frees it.
    work.m_result.SetJpegQuality(m_settings.m_nJpegQuality);
    work.m_result.SetCodecOption(m_settings.m_nCodecOption, m_nFormat);
    if (work.m_result.SaveFile(work.m_pRow->m_strResultPath, m_nFormat)) {
        work.m_pRow->m_nStatus = BATCH_DONE;
        work.m_result.Destroy();
    } else {
        work.Fail(BATCH_FAILED, work.m_result.LastError());
    }
    work.m_pRow->m_dSaveSeconds = SecondsSince(start);
}

void CBatchJob::Run(const ObserverFn& observer, const std::atomic<bool>* cancel) {
    const auto notify = [&](const CPairWork& work) {
        if (observer) observer(work.m_nRow, *work.m_pRow);
    };
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    std::vector<size_t> todo;
    // Only waiting rows are worked on; skipped and unpaired rows are never touched or reported
    // here.
    for (size_t i = 0; i < m_arrRows.size(); ++i)
        if (m_arrRows[i].m_nStatus == BATCH_WAITING) todo.push_back(i);
    const auto startPair = [&](size_t t) {
        auto work = std::make_unique<CPairWork>();
        work->m_nRow = todo[t];
        work->m_pRow = &m_arrRows[todo[t]];
        // A row is marked running and reported before its decode starts.
        work->m_pRow->m_nStatus = BATCH_RUNNING;
        notify(*work);
        return work;
    };

    // While the current pair is searched and stitched (on all cores), one helper thread encodes the
    // previous result and then decodes the next pair: never a decode and an encode at once.
    std::unique_ptr<CPairWork> previous, current;
    // The first pair is decoded on this thread because there is nothing yet to overlap with.
    if (!todo.empty() && !cancelled()) {
        current = startPair(0);
        Decode(*current);
    }
    for (size_t t = 0; current; ++t) {
        const bool bMore = t + 1 < todo.size();
        // The next pair is decoded meanwhile only when its images and this pair's result fit the
        // memory as well, guessed from this pair's inputs; otherwise it waits its turn.
        std::unique_ptr<CPairWork> next;
        // Example: inputs of 600 MB require 1.2 GB to be allocatable before the next pair is
        // decoded alongside.
        if (bMore && !cancelled() && !current->m_bFailed && CanAllocateBytes(2 * current->InputBytes()))
            next = startPair(t + 1);
        std::future<void> helper;
        if (previous || next) {
            // The helper gets plain pointers; previous and next stay owned here until helper.get()
            // returns.
            helper = std::async(std::launch::async, [this, pPrevious = previous.get(), pNext = next.get()] {
                if (pPrevious) Encode(*pPrevious);
                if (pNext) Decode(*pNext);
            });
        }
        if (!current->m_bFailed) {
            if (cancelled())
                current->Fail(BATCH_CANCELLED, "");
            else
                Compute(*current, cancel);
        }
        // get() waits for the helper and rethrows its exception, if any; only then are previous
        // and next touched again.
        if (helper.valid()) helper.get();
        // The previous row is reported here rather than in the helper, so the observer runs only
        // on this thread.
        if (previous) notify(*previous);
        previous.reset();
        // A finished pair becomes previous and is encoded during the next iteration; a failed pair
        // is reported now.
        if (current->m_bFailed)
            notify(*current);
        else
            previous = std::move(current);
        // A next pair that was held back for memory, or because the current pair failed, is
        // decoded now, after the previous result is freed.
        if (!next && bMore && !cancelled()) {
            next = startPair(t + 1);
            Decode(*next);
        }
        current = std::move(next);
    }
    // The last result is encoded here, with nothing left to overlap with.
    if (previous) {
        Encode(*previous);
        notify(*previous);
    }
    // Rows still waiting or running were not finished because of cancellation; with 5 pairs and
    // cancel after the second, the last three become cancelled.
    for (size_t i : todo) {
        CBatchRow& row = m_arrRows[i];
        if (row.m_nStatus != BATCH_WAITING && row.m_nStatus != BATCH_RUNNING) continue;
        row.m_nStatus = BATCH_CANCELLED;
        if (observer) observer(i, row);
    }
}
