// The command-line form of the folder batch:
//   quiltmere --batch LEFT RIGHT OUT [-h|-v] [--format png|jpg|tif] [--quality N] [--force]
//             [--shard I/N] [--report FILE]
// Writes one JSON line per pair into the report, a progress line on a terminal and a summary on
// standard error. Runs on the calling thread (the batch starts its own helpers).
#pragma once

#include "Options.h"

#include <string>
#include <vector>

// Exit codes of a batch run beside the command-line driver's own.
enum BatchCommandExit : int {
    BATCH_EXIT_DONE = 0, // every pair done or skipped
    BATCH_EXIT_BAD_COMMAND_LINE = 2,
    BATCH_EXIT_SOME_FAILED = 8, // the batch ran; at least one pair failed
    BATCH_EXIT_NOT_STARTED = 9, // a folder, the format or the report file was not usable
};

struct CBatchArgs {
    std::string m_strLeft, m_strRight, m_strOut;
    int m_nOrientation = 0;
    std::string m_strFormat = "jpg";
    int m_nQuality = 90;
    bool m_bForce = false;
    uint32_t m_nShardIndex = 0, m_nShardCount = 1;
    std::string m_strReport; // empty: quiltmere-batch[-I-of-N].jsonl in OUT
};

// Parses the arguments after "--batch"; false with `error` for a bad command line.
bool ParseBatchArgs(const std::vector<std::string>& args, CBatchArgs& out, std::string& error);

// The whole batch command; argv[1] is "--batch". Returns the exit code.
int RunBatchCommand(int argc, char** argv, const COptions& options);
