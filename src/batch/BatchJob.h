// A folder batch: pairs of images from a left and a right folder, matched by base name, each pair
// stitched with the automatic reference-point search and written into a result folder.
//
// Paths are UTF-8 file names as the system gives them. A pair's failure is recorded in its row and
// the batch goes on. Results are written through the raster's temporary-file-and-rename, so a batch
// ended at any moment leaves only complete results. Run keeps both cores busy by encoding the
// previous result and then decoding the next pair while a pair is stitched (at most three pairs in
// flight, and never a decode and an encode at once).
// A job is used from one thread; its observer is called on that thread.
#pragma once

#include "Options.h"
#include "PairStitch.h"
#include "SearchTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum BatchStatus : int {
    BATCH_WAITING = 0,
    BATCH_RUNNING,
    BATCH_DONE,
    BATCH_SKIPPED,   // the result exists and is newer than both inputs
    BATCH_FAILED,    // m_strReason says why
    BATCH_UNPAIRED,  // a file without a partner, or a base name with several files on one side
    BATCH_CANCELLED, // the batch was cancelled before this pair was finished
};

// Errors of the whole batch (nothing was stitched).
enum BatchError : int {
    BATCH_OK = 0,
    BATCH_NO_FOLDER = 1,       // a folder cannot be read (the error text says which)
    BATCH_RESULT_IS_INPUT = 2, // the result folder is one of the input folders
    BATCH_BAD_FORMAT = 3,      // the result format cannot be written
};

// Text of a status as the report and the dialog show it ("waiting", "done", ...).
const char* BatchStatusName(int nStatus);

struct CBatchSettings {
    std::string m_strLeftFolder;
    std::string m_strRightFolder;
    std::string m_strResultFolder;
    int m_nOrientation = 0;             // 0 left and right side by side, 1 left above right
    std::string m_strExtension = "jpg"; // of the results; decides their format
    int m_nJpegQuality = 90;
    uint32_t m_nCodecOption = 0; // codec option word of the result format
    bool m_bForce = false;       // redo pairs whose result is up to date
    uint32_t m_nShardIndex = 0;  // this run's share: names whose hash % count == index
    uint32_t m_nShardCount = 1;
};

// One pair (or one unpaired name) and what became of it.
struct CBatchRow {
    std::string m_strName;                                      // the common base name
    std::string m_strLeftPath, m_strRightPath, m_strResultPath; // empty where there is none
    int m_nStatus = BATCH_WAITING;
    std::string m_strReason;
    bool m_bHasPoints = false;
    CPairPoints m_points{};
    double m_dLoadSeconds = 0, m_dSearchSeconds = 0, m_dStitchSeconds = 0, m_dSaveSeconds = 0;
};

// The row's report line: one JSON object without a line end.
std::string BatchReportLine(const CBatchRow& row);

// "h:mm:ss" of a duration, for times left.
std::string FormatDuration(double dSeconds);

// 64-bit FNV-1a of `name`: the stable hash that decides a name's shard.
uint64_t BatchNameHash(const std::string& name);
// True when `name` belongs to shard nIndex of nCount (nCount >= 1, nIndex < nCount).
bool InBatchShard(const std::string& name, uint32_t nIndex, uint32_t nCount);

// Pairs the files of two folders by base name (file name without its last extension). Only regular,
// visible files with an image extension count. Rows come sorted by name: matched pairs as waiting,
// the rest as unpaired with the reason. Returns a BatchError; `error` says which folder failed.
int PairBatchFolders(const std::string& leftFolder, const std::string& rightFolder,
                     std::vector<CBatchRow>& rows, std::string& error);

class CBatchJob {
  public:
    // Called with the row's index after every change of its state.
    using ObserverFn = std::function<void(size_t nRow, const CBatchRow& row)>;

    CBatchJob(CBatchSettings settings, const COptions& options, const CSurfSearchParams& searchParams);

    // Pairs the folders, keeps this shard's names, names the results and marks the up-to-date ones
    // skipped. Returns a BatchError with `error` telling why.
    int Prepare(std::string& error);
    const std::vector<CBatchRow>& Rows() const { return m_arrRows; }

    // Stitches every waiting pair. `cancel` may be null; once it is set no new pair starts, the
    // running stitch stops and a result being written is finished. Pairs not finished are marked
    // cancelled.
    void Run(const ObserverFn& observer, const std::atomic<bool>* cancel);

  private:
    struct CPairWork;
    void Decode(CPairWork& work) const;
    void Compute(CPairWork& work, const std::atomic<bool>* cancel) const;
    void Encode(CPairWork& work) const;

    CBatchSettings m_settings;
    COptions m_options; // a copy: the live record may change while the batch runs
    CSurfSearchParams m_searchParams;
    uint32_t m_nFormat = 0;
    std::vector<CBatchRow> m_arrRows;
};
