/*
 * Turns the arguments after "--batch" into a folder batch and reports how it went. ParseBatchArgs
 * checks the options and the three folders and collects them in CBatchArgs. RunBatchCommand copies
 * them into CBatchSettings and lets CBatchJob prepare its rows. It then writes each row to the
 * JSON-lines report, the rows already settled before the run first and the others as they settle.
 * The progress line, the summary and the exit code all come from the row statuses the job leaves
 * behind.
 */
#include "BatchCommand.h"

#include "BatchJob.h"
#include "SearchSettings.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

const char* const BATCH_USAGE =
    "USAGE: quiltmere --batch <left folder> <right folder> <result folder> [-h|-v]\n"
    "                 [--format png|jpg|tif] [--quality 0-100] [--force] [--shard I/N] [--report FILE]\n"
    "\n"
    "Pairs the images of the two folders by base name and stitches each pair into the result folder.\n"
    "-h, -v:          the left image is left of (-h, default) or above (-v) the right one\n"
    "--format:        format of the results (default jpg)\n"
    "--quality:       JPEG quality (default 90)\n"
    "--force:         redo pairs whose result is newer than both inputs (skipped otherwise)\n"
    "--shard I/N:     only the pairs of share I of N (0 <= I < N), by a stable hash of the name\n"
    "--report FILE:   JSON lines, one per pair (default <result folder>/quiltmere-batch.jsonl,\n"
    "                 quiltmere-batch-I-of-N.jsonl with --shard)\n"
    "Exit codes: 0 all pairs done or skipped, 8 some failed, 9 nothing could start, 2 bad command line.";

// Whole decimal number in [nMin, nMax].
bool ReadNumber(const std::string& text, long nMin, long nMax, long& n) {
    // At most nine digits and nothing but digits, so std::stol below can neither throw nor
    // overflow, and signed text such as "-5" or "+5" is refused outright.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::stol(text);
    return n >= nMin && n <= nMax;
}

} // namespace

bool ParseBatchArgs(const std::vector<std::string>& args, CBatchArgs& out, std::string& error) {
    std::vector<std::string> folders;
    // Options and folders may come in any order, and a repeated option keeps its last value, so
    // "-v -h" stitches side by side.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that needs a value but ends the line skips its own branch and is caught below
        // as incomplete.
        const bool bHasValue = i + 1 < args.size();
        long n = 0;
        if (arg == "-h" || arg == "-v") {
            out.m_nOrientation = arg == "-v";
        } else if (arg == "--force") {
            out.m_bForce = true;
        } else if (arg == "--format" && bHasValue) {
            out.m_strFormat = args[++i];
            if (out.m_strFormat != "png" && out.m_strFormat != "jpg" && out.m_strFormat != "tif") {
                error = "unknown format " + out.m_strFormat;
                return false;
            }
        } else if (arg == "--quality" && bHasValue) {
            if (!ReadNumber(args[++i], 0, 100, n)) {
                error = "bad quality " + args[i];
                return false;
            }
            out.m_nQuality = int(n);
        } else if (arg == "--shard" && bHasValue) {
            const std::string& shard = args[++i];
            const size_t slash = shard.find('/');
            long nIndex = 0, nCount = 0;
            // The count N is read first because it bounds the index. "2/4" gives N = 4 and then I
            // = 2 within 0..3. "4/4" fails on the index, and "2/0" fails on the count before the
            // index is looked at.
            if (slash == std::string::npos || !ReadNumber(shard.substr(slash + 1), 1, 1000000, nCount) ||
                !ReadNumber(shard.substr(0, slash), 0, nCount - 1, nIndex)) {
                error = "bad shard " + shard + " (I/N with 0 <= I < N)";
                return false;
            }
            out.m_nShardIndex = uint32_t(nIndex);
            out.m_nShardCount = uint32_t(nCount);
        } else if (arg == "--report" && bHasValue) {
            out.m_strReport = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown or incomplete option " + arg;
            return false;
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() != 3) {
        error = "three folders are needed: left, right and result";
        return false;
    }
    out.m_strLeft = folders[0];
    out.m_strRight = folders[1];
    out.m_strOut = folders[2];
    if (out.m_strReport.empty()) {
        // Only a real split (N > 1) gets its own name: "--shard 2/4" writes
        // quiltmere-batch-2-of-4.jsonl in the result folder, so shards sharing that folder never
        // share a report. "0/1" keeps the plain name.
        out.m_strReport = (std::filesystem::path(out.m_strOut) /
                           (out.m_nShardCount > 1 ? "quiltmere-batch-" + std::to_string(out.m_nShardIndex) +
                                                        "-of-" + std::to_string(out.m_nShardCount) + ".jsonl"
                                                  : std::string("quiltmere-batch.jsonl")))
                              .string();
    }
    return true;
}

int RunBatchCommand(int argc, char** argv, const COptions& options) {
    CBatchArgs args;
    std::string error;
    if (!ParseBatchArgs(std::vector<std::string>(argv + 2, argv + argc), args, error)) {
        std::fprintf(stderr, "Bad command line: %s\n%s\n", error.c_str(), BATCH_USAGE);
        return BATCH_EXIT_BAD_COMMAND_LINE;
    }
    CBatchSettings settings;
    settings.m_strLeftFolder = args.m_strLeft;
    settings.m_strRightFolder = args.m_strRight;
    settings.m_strResultFolder = args.m_strOut;
    settings.m_nOrientation = args.m_nOrientation;
    settings.m_strExtension = args.m_strFormat;
    settings.m_nJpegQuality = args.m_nQuality;
    settings.m_bForce = args.m_bForce;
    settings.m_nShardIndex = args.m_nShardIndex;
    settings.m_nShardCount = args.m_nShardCount;
    CBatchJob job(settings, options, SearchParamsOf(options));
    if (job.Prepare(error) != BATCH_OK) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return BATCH_EXIT_NOT_STARTED;
    }
    // Opened with "w", so an earlier report of the same name is replaced.
    FILE* report = std::fopen(args.m_strReport.c_str(), "w");
    if (!report) {
        std::fprintf(stderr, "Can't create the report %s: %s\n", args.m_strReport.c_str(),
                     std::strerror(errno));
        return BATCH_EXIT_NOT_STARTED;
    }
    // Flushed after each line, so the report holds every settled pair even if the run is cut
    // short.
    const auto writeRow = [report](const CBatchRow& row) {
        std::fprintf(report, "%s\n", BatchReportLine(row).c_str());
        std::fflush(report);
    };
    size_t nToDo = 0;
    // Rows that Prepare already settled are reported at once. Only the waiting rows count toward
    // the progress total.
    for (const CBatchRow& row : job.Rows()) {
        if (row.m_nStatus == BATCH_WAITING)
            ++nToDo;
        else
            writeRow(row);
    }

    const bool bTerminal = ::isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    size_t nFinished = 0, nFailed = 0;
    job.Run(
        [&](size_t, const CBatchRow& row) {
            // The callback also fires when a pair starts. Only the settled outcome is written and
            // counted, and any outcome but done counts as failed.
            if (row.m_nStatus == BATCH_RUNNING) return;
            writeRow(row);
            ++nFinished;
            nFailed += row.m_nStatus != BATCH_DONE;
            if (!bTerminal) return;
            const double dElapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Average time per finished pair times the pairs still to do: 3 finished in 30 s with
            // 10 to do gives 10 s × 7 = 70 s left. nFinished is at least 1 here.
            const double dLeft = dElapsed / double(nFinished) * double(nToDo - nFinished);
            // "\r" and ESC [K return to the start of the line and erase it, so each update redraws
            // a single line in place.
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %zu failed, %s left; %s %s", nFinished, nToDo, nFailed,
                         FormatDuration(dLeft).c_str(), row.m_strName.c_str(),
                         BatchStatusName(row.m_nStatus));
            std::fflush(stderr);
        },
        nullptr);
    std::fclose(report);

    // Indexed by status, so every row status must lie in 0..BATCH_CANCELLED.
    size_t counts[BATCH_CANCELLED + 1] = {};
    for (const CBatchRow& row : job.Rows())
        ++counts[row.m_nStatus];
    // The leading newline ends the progress line when one was drawn, so the summary does not
    // overwrite it.
    std::fprintf(stderr, "%sBatch: %zu done, %zu skipped, %zu failed, %zu unpaired; report %s\n",
                 bTerminal && nToDo ? "\n" : "", counts[BATCH_DONE], counts[BATCH_SKIPPED],
                 counts[BATCH_FAILED], counts[BATCH_UNPAIRED], args.m_strReport.c_str());
    // Skipped and unpaired rows do not fail the run. Any failed or cancelled row gives exit code
    // 8.
    return counts[BATCH_FAILED] + counts[BATCH_CANCELLED] ? BATCH_EXIT_SOME_FAILED : BATCH_EXIT_DONE;
}
