// The folder batch: pairing by base name, shards, a run with a failing pair, resume, --force-style
// redo, cancel and the report rows.
#include "BatchJob.h"
#include "RasterImage.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates or overwrites a small file whose content is not an image, so it only counts by its name
// and kind.
void Touch(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

class BatchFolders : public ::testing::Test {
  protected:
    // One folder per process id and test name, cleared first, with left, right and out folders
    // below it.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("qm-batch-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        for (const char* sub : {"left", "right", "out"})
            fs::create_directories(m_dir / sub);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Left() const { return m_dir / "left"; }
    fs::path Right() const { return m_dir / "right"; }
    fs::path Out() const { return m_dir / "out"; }

    // Base settings that point at the three folders and ask for png results; tests change single
    // fields from here.
    CBatchSettings Settings() const {
        CBatchSettings settings;
        settings.m_strLeftFolder = Left().string();
        settings.m_strRightFolder = Right().string();
        settings.m_strResultFolder = Out().string();
        settings.m_strExtension = "png";
        return settings;
    }

    fs::path m_dir;
};

// Keyed by pair name, so the comparison ignores row order; if a name appears twice, its last row
// wins.
std::map<std::string, std::pair<int, std::string>> StatesOf(const std::vector<CBatchRow>& rows) {
    std::map<std::string, std::pair<int, std::string>> states;
    for (const CBatchRow& row : rows)
        states[row.m_strName] = {row.m_nStatus, row.m_strReason};
    return states;
}

TEST_F(BatchFolders, PairsByBaseNameAndReportsTheRest) {
    for (const char* name :
         {"a.jpg", "b.png", "c.TIF", "d.jpg", "d.png", ".hidden.jpg", "notes.txt", "f.jpg"})
        Touch(Left() / name);
    for (const char* name : {"a.png", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.bmp", "f.gif", ".hidden.jpg"})
        Touch(Right() / name);
    fs::create_directories(Left() / "g.jpg"); // a folder is no image
    Touch(Right() / "g.jpg");

    std::vector<CBatchRow> rows;
    std::string error;
    ASSERT_EQ(PairBatchFolders(Left().string(), Right().string(), rows, error), BATCH_OK) << error;
    // Pairs are matched by file name without its last extension, whatever the extension's case.
    // Two images with one base name on a side leave that pair unpaired, with the names listed. A
    // base name found on one side only gets a reason naming the missing side, as with g, whose
    // left entry is a folder. notes.txt and .hidden.jpg appear in no row.
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"a", {BATCH_WAITING, ""}},
        {"b", {BATCH_WAITING, ""}},
        {"c", {BATCH_WAITING, ""}},
        {"d", {BATCH_UNPAIRED, "several left images: d.jpg, d.png"}},
        {"e", {BATCH_UNPAIRED, "no left image"}},
        {"f", {BATCH_UNPAIRED, "several right images: f.bmp, f.gif"}},
        {"g", {BATCH_UNPAIRED, "no left image"}},
    };
    EXPECT_EQ(StatesOf(rows), expected);
    ASSERT_EQ(rows.size(), expected.size());
    // Rows come sorted strictly ascending by name, so no name appears twice.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].m_strName, rows[i].m_strName);
    // The paths in a row are the folder joined with the file's own name.
    EXPECT_EQ(rows[0].m_strLeftPath, (Left() / "a.jpg").string());
    EXPECT_EQ(rows[0].m_strRightPath, (Right() / "a.png").string());
}

TEST_F(BatchFolders, RefusesWhatCannotRun) {
    std::string error;
    CBatchSettings settings = Settings();
    settings.m_strLeftFolder = (m_dir / "missing").string();
    // A missing input folder is refused, and the error text names it.
    EXPECT_EQ(CBatchJob(settings, COptions(), CSurfSearchParams()).Prepare(error), BATCH_NO_FOLDER);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    settings = Settings();
    // The right folder spelled with "/./" and a trailing slash is still recognised as the input
    // folder.
    settings.m_strResultFolder = (Right() / "." / "").string();
    EXPECT_EQ(CBatchJob(settings, COptions(), CSurfSearchParams()).Prepare(error), BATCH_RESULT_IS_INPUT);

    // wmf, a non-image suffix and an empty suffix are all refused as result formats.
    for (const char* extension : {"wmf", "txt", ""}) {
        settings = Settings();
        settings.m_strExtension = extension;
        EXPECT_EQ(CBatchJob(settings, COptions(), CSurfSearchParams()).Prepare(error), BATCH_BAD_FORMAT)
            << extension;
    }

    // A result folder that does not exist yet is made.
    settings = Settings();
    settings.m_strResultFolder = (m_dir / "new" / "deeper").string();
    EXPECT_EQ(CBatchJob(settings, COptions(), CSurfSearchParams()).Prepare(error), BATCH_OK) << error;
    // Prepare creates the missing result folder, parents included.
    EXPECT_TRUE(fs::is_directory(settings.m_strResultFolder));
}

TEST(BatchShards, HashIsFnv1a64) {
    // Published FNV-1a test vectors.
    EXPECT_EQ(BatchNameHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(BatchNameHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(BatchNameHash("foobar"), 0x85944171f73967e8ull);
}

TEST_F(BatchFolders, EveryPairLandsInExactlyOneShardAndStaysThere) {
    for (int i = 0; i < 40; ++i) {
        const std::string name = "sheet" + std::to_string(i);
        Touch(Left() / (name + ".jpg"));
        Touch(Right() / (name + ".jpg"));
    }
    // Prepares one job per shard index and records which shard listed each name. If emplace
    // returns false, a name turned up in two shards.
    const auto shardOf = [&](uint32_t nCount) {
        std::map<std::string, uint32_t> owner;
        for (uint32_t nIndex = 0; nIndex < nCount; ++nIndex) {
            CBatchSettings settings = Settings();
            settings.m_nShardIndex = nIndex;
            settings.m_nShardCount = nCount;
            CBatchJob job(settings, COptions(), CSurfSearchParams());
            std::string error;
            EXPECT_EQ(job.Prepare(error), BATCH_OK) << error;
            for (const CBatchRow& row : job.Rows())
                EXPECT_TRUE(owner.emplace(row.m_strName, nIndex).second) << row.m_strName << " twice";
        }
        return owner;
    };
    // Each pass adds one pair at its end, so count n starts with 40 + n - 1 pairs. At n = 3,
    // added1 and added2 already exist and 42 names are expected.
    for (uint32_t nCount = 1; nCount <= 7; ++nCount) {
        // One pair more was added for every count before this one.
        const std::map<std::string, uint32_t> before = shardOf(nCount);
        // The size check also shows that the shards together hold every pair.
        EXPECT_EQ(before.size(), 40u + nCount - 1) << nCount;
        // With more than one shard, the pairs must spread over at least two of them.
        if (nCount > 1) {
            std::set<uint32_t> used;
            for (const auto& entry : before)
                used.insert(entry.second);
            EXPECT_GT(used.size(), 1u) << "all pairs in one of " << nCount << " shards";
        }
        Touch(Left() / ("added" + std::to_string(nCount) + ".jpg"));
        Touch(Right() / ("added" + std::to_string(nCount) + ".jpg"));
        std::map<std::string, uint32_t> after = shardOf(nCount);
        EXPECT_EQ(after.size(), before.size() + 1);
        // Adding a pair must not move any existing one, so a pair's shard depends on its name and
        // the shard count, not on the other names.
        for (const auto& [name, nShard] : before)
            EXPECT_EQ(after[name], nShard) << name << " moved when a pair was added";
    }
}

TEST(BatchReport, RowsAreJsonLines) {
    CBatchRow row;
    row.m_strName = "odd \"name\"\n";
    row.m_strLeftPath = "l/a.jpg";
    row.m_strRightPath = "r/a.jpg";
    row.m_strResultPath = "o/a.png";
    row.m_nStatus = BATCH_FAILED;
    row.m_strReason = "back\\slash";
    row.m_dLoadSeconds = 0.25;
    EXPECT_EQ(BatchReportLine(row),
              "{\"pair\":\"odd \\\"name\\\"\\u000a\",\"left\":\"l/a.jpg\",\"right\":\"r/a.jpg\","
              "\"result\":\"o/a.png\",\"status\":\"failed\",\"reason\":\"back\\\\slash\",\"points\":null,"
              "\"load_s\":0.250,\"search_s\":0.000,\"stitch_s\":0.000,\"save_s\":0.000}");
    row.m_nStatus = BATCH_DONE;
    row.m_bHasPoints = true;
    // The eight numbers become four [x,y] pairs, in order.
    row.m_points = {1, 2, 3, 4, 5, 6, -7, 8};
    EXPECT_NE(BatchReportLine(row).find("\"status\":\"done\""), std::string::npos);
    EXPECT_NE(BatchReportLine(row).find("\"points\":[[1,2],[3,4],[5,6],[-7,8]]"), std::string::npos);
}

TEST(BatchReport, DurationsReadAsHoursMinutesSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0, "0:00:00"}, {59.6, "0:01:00"}, {3725, "1:02:05"}, {-3, "0:00:00"}, {100 * 3600, "100:00:00"}};
    // Durations are rounded to whole seconds, so 59.6 gives 0:01:00, and 3725 s is 1 h 2 min 5 s.
    // Negative values show as zero, and hours do not wrap, so 100 hours print as 100:00:00.
    for (const auto& [dSeconds, text] : cases)
        EXPECT_EQ(FormatDuration(dSeconds), text) << dSeconds;
}

// Real pairs: overlapping views of a generated map, stitched with the search.
class BatchRun : public BatchFolders {
  protected:
    // Size of each generated view; the result checks below are fractions of it.
    static constexpr uint32_t VIEW_WIDTH = 480, VIEW_HEIGHT = 360;

    void WritePair(const std::string& name, uint32_t nSeed) {
        std::vector<std::unique_ptr<CRasterImage>> views;
        // Makes two views of one generated map from the seed. The left folder gets the first view
        // and the right folder the second, under the same base name so they pair.
        ASSERT_TRUE(MakeViewChain(SCENE_MAP, nSeed, 2, VIEW_WIDTH, VIEW_HEIGHT, 0.45, false, views));
        ASSERT_TRUE(views[0]->SaveFile((Left() / (name + ".jpg")).string(), FORMAT_JPG));
        ASSERT_TRUE(views[1]->SaveFile((Right() / (name + ".jpg")).string(), FORMAT_JPG));
    }

    // Runs a prepared job; returns the rows as the observer saw them last.
    std::map<std::string, int> RunJob(CBatchJob& job, std::atomic<bool>* cancel = nullptr,
                                      const std::function<void(const CBatchRow&)>& onChange = {}) {
        std::map<std::string, int> seen;
        job.Run(
            [&](size_t nRow, const CBatchRow& row) {
                EXPECT_EQ(&job.Rows()[nRow], &row);
                // Only the latest status per name is kept. Rows that Run does not report, the
                // unpaired and skipped ones here, are absent.
                seen[row.m_strName] = row.m_nStatus;
                if (onChange) onChange(row);
            },
            cancel);
        return seen;
    }

    std::set<std::string> OutFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Out()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(BatchRun, AFailingPairInTheMiddleIsRecordedAndTheBatchGoesOn) {
    WritePair("p1", 3);
    // Both p2 files pair by name but cannot be read, so that pair fails during the run rather than
    // in Prepare.
    Touch(Left() / "p2.jpg", "not an image");
    Touch(Right() / "p2.jpg", "not an image");
    WritePair("p3", 5);
    WritePair("p4", 7);
    Touch(Left() / "p5.png"); // unpaired

    CBatchJob job(Settings(), COptions(), CSurfSearchParams());
    std::string error;
    ASSERT_EQ(job.Prepare(error), BATCH_OK) << error;
    const std::map<std::string, int> seen = RunJob(job);
    const std::map<std::string, int> expected = {
        {"p1", BATCH_DONE}, {"p2", BATCH_FAILED}, {"p3", BATCH_DONE}, {"p4", BATCH_DONE}};
    // p5 is missing here because the callback does not report its unpaired row.
    EXPECT_EQ(seen, expected);
    const auto states = StatesOf(job.Rows());
    EXPECT_EQ(states.at("p5").first, BATCH_UNPAIRED);
    EXPECT_NE(states.at("p2").second.find("Can't open file \"p2.jpg\" or unknown format."), std::string::npos)
        << states.at("p2").second;
    // Only done pairs leave a result, named after the pair with the png extension from the
    // settings.
    EXPECT_EQ(OutFiles(), (std::set<std::string>{"p1.png", "p3.png", "p4.png"}));

    for (const CBatchRow& row : job.Rows()) {
        if (row.m_nStatus != BATCH_DONE) continue;
        EXPECT_TRUE(row.m_bHasPoints);
        // A done row has its points and a measured stitch time.
        EXPECT_GT(row.m_dStitchSeconds, 0.0);
        CRasterImage result;
        ASSERT_TRUE(result.LoadFile(row.m_strResultPath)) << result.LastError();
        // Two views side by side overlapping by about half: wider than one, narrower than two.
        EXPECT_GT(result.Width(), VIEW_WIDTH * 5 / 4);
        EXPECT_LT(result.Width(), VIEW_WIDTH * 2);
        // For 480-pixel views, the width must lie between 480 * 5 / 4 = 600 and 960, and the
        // height must be at least 324 of the 360 rows.
        EXPECT_GE(result.Height(), VIEW_HEIGHT * 9 / 10);
    }
}

TEST_F(BatchRun, ANewRunSkipsUpToDateResultsAndRedoesChangedOrForcedOnes) {
    WritePair("p1", 3);
    WritePair("p2", 5);
    std::string error;
    {
        CBatchJob job(Settings(), COptions(), CSurfSearchParams());
        ASSERT_EQ(job.Prepare(error), BATCH_OK);
        // In the first run both pairs are stitched and neither has a reason text.
        EXPECT_EQ(RunJob(job), (std::map<std::string, int>{{"p1", BATCH_DONE}, {"p2", BATCH_DONE}}));
        for (const CBatchRow& row : job.Rows())
            EXPECT_EQ(row.m_strReason, "") << row.m_strName;
    }
    {
        CBatchJob job(Settings(), COptions(), CSurfSearchParams());
        ASSERT_EQ(job.Prepare(error), BATCH_OK);
        // Because the results were written after their inputs, Prepare marks both pairs skipped,
        // and Run reports neither of them.
        EXPECT_EQ(StatesOf(job.Rows()).at("p1").first, BATCH_SKIPPED);
        EXPECT_EQ(StatesOf(job.Rows()).at("p2").first, BATCH_SKIPPED);
        EXPECT_TRUE(RunJob(job).empty());
    }
    // An input changed after its result: that pair is redone.
    fs::last_write_time(Right() / "p2.jpg", fs::last_write_time(Out() / "p2.png") + std::chrono::seconds(5));
    {
        CBatchJob job(Settings(), COptions(), CSurfSearchParams());
        ASSERT_EQ(job.Prepare(error), BATCH_OK);
        // Only p2, whose right input is now 5 seconds newer than its result, is stitched again.
        EXPECT_EQ(RunJob(job), (std::map<std::string, int>{{"p2", BATCH_DONE}}));
    }
    CBatchSettings settings = Settings();
    // Force redoes every pair even though the results are up to date.
    settings.m_bForce = true;
    CBatchJob job(settings, COptions(), CSurfSearchParams());
    ASSERT_EQ(job.Prepare(error), BATCH_OK);
    EXPECT_EQ(RunJob(job), (std::map<std::string, int>{{"p1", BATCH_DONE}, {"p2", BATCH_DONE}}));
}

TEST_F(BatchRun, CancelStopsAfterTheRunningPairAndLeavesOnlyCompleteResults) {
    for (int i = 1; i <= 5; ++i)
        WritePair("p" + std::to_string(i), uint32_t(i));
    CBatchJob job(Settings(), COptions(), CSurfSearchParams());
    std::string error;
    ASSERT_EQ(job.Prepare(error), BATCH_OK);
    std::atomic<bool> cancel{false};
    const std::map<std::string, int> seen = RunJob(job, &cancel, [&](const CBatchRow& row) {
        // The flag is raised from the callback as soon as a pair is done.
        if (row.m_nStatus == BATCH_DONE) cancel = true;
    });
    int nDone = 0, nCancelled = 0;
    // Every pair must end up done or cancelled. The pair that is running when the flag rises still
    // finishes, so at least one is done, and of the 5 pairs at least 2 are cancelled.
    for (const auto& [name, nStatus] : seen) {
        nDone += nStatus == BATCH_DONE;
        nCancelled += nStatus == BATCH_CANCELLED;
        EXPECT_TRUE(nStatus == BATCH_DONE || nStatus == BATCH_CANCELLED) << name << " " << nStatus;
    }
    EXPECT_GE(nDone, 1);
    EXPECT_GE(nCancelled, 2);
    EXPECT_EQ(nDone + nCancelled, 5);
    // Every file there is a finished, readable result of a done pair; no temporary file is left.
    std::set<std::string> expected;
    for (const CBatchRow& row : job.Rows())
        if (row.m_nStatus == BATCH_DONE) expected.insert(row.m_strName + ".png");
    // The out folder holds exactly the results of the done pairs and nothing else.
    EXPECT_EQ(OutFiles(), expected);
    for (const std::string& name : expected) {
        CRasterImage result;
        // Each result must load, so no half-written file sits under a final name.
        EXPECT_TRUE(result.LoadFile((Out() / name).string())) << name << ": " << result.LastError();
    }
}

} // namespace
