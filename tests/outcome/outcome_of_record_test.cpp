// A run's outcome and report from the record of its calls, for the endings a
// disk image cannot bring about: a file the DOS drive refused at each step, a
// drive that stopped answering, and a read phase seen at the core's addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "disk/layout.h"
#include "emulated_pc/service_log.h"
#include "outcome/run_outcome.h"
#include "outcome/run_report.h"

namespace {

constexpr DriveIndex kDriveA = 0;

ControllerResult readOk() {
    return {};
}

// The reason is passed through as it stands, so the tests below can look for the same text in the
// summary.
ControllerResult readFailed(const std::string& reason) {
    ControllerResult result;
    result.failed = true;
    result.reason = reason;
    return result;
}

// The read phase's calls: the boot track, then blocks 0 up to `blocks` - 1,
// the last failing with `lastReason` when it is not empty.
void readPhase(ServiceLog& log, bool bootRead, BlockNumber blocks,
               const std::string& lastReason = "") {
    // The boot track is logged as one call for all its 512-byte sectors, while the block reads
    // below ask for one 1024-byte sector each. With `blocks` at 0 this is the only call recorded.
    log.diskRead(kDriveA, kBootTrackStart.cylinder, kBootTrackStart.head, kBootTrackStart.sectorId,
                 kBootTrackSectors, 512,
                 bootRead ? readOk() : readFailed("no such ID on the track"));
    for (BlockNumber block = 0; block < blocks; ++block) {
        const BlockAddress a = locateBlock(block);
        // Only the final call can fail, and only with a reason: 12 blocks and a reason give good
        // reads for blocks 0 to 10 and a failure at block 11.
        const bool fails = block + 1 == blocks && !lastReason.empty();
        log.diskRead(kDriveA, a.cylinder, a.head, a.sectorId, 1, 1024,
                     fails ? readFailed(lastReason) : readOk());
    }
}

// Outcome and report are built from the same record, and parsing throws on malformed JSON, so a
// broken report fails the calling test.
nlohmann::json reportOf(const ServiceLog& log) {
    return nlohmann::json::parse(runReport(log.record(), outcomeOf(log.record()), "T"));
}

TEST(OutcomeOfRecord, AFileTheDosDriveRefused) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own calls.
        void (*calls)(ServiceLog&);
        std::string summary;
        const char* failed;  // the report's file.failed
    };
    const Case cases[] = {
        {"create", [](ServiceLog& log) { log.fileCreate("C:SCENERY.A", true, 0, "disk full"); },
         "no scenery file written: disk full", "create"},
        {"write",
         [](ServiceLog& log) {
             // The create succeeds and gives 5. The write below carries only that number, yet the
             // expected summary names C:SCENERY.A, so the name has to come from this call.
             log.fileCreate("C:SCENERY.A", false, 5, "");
             log.fileWrite(5, 1024, 0, true, "I/O error");
         },
         "no scenery file written: a write to C:SCENERY.A failed: I/O error", "write"},
        {"short write",
         [](ServiceLog& log) {
             log.fileCreate("C:SCENERY.A", false, 5, "");
             // The call itself does not fail: 512 bytes taken out of 1024 asked for is what makes
             // it a short write.
             log.fileWrite(5, 1024, 512, false, "no space left");
         },
         "no scenery file written: the disk took only part of a write to C:SCENERY.A: no space "
         "left",
         "short write"},
        {"close",
         [](ServiceLog& log) {
             log.fileCreate("C:SCENERY.A", false, 5, "");
             log.fileWrite(5, 1024, 1024, false, "");
             // The write before it took all 1024 bytes, which leaves the close as the only cause
             // to report.
             log.fileClose(5, true, "I/O error", "", 0, "");
         },
         "no scenery file written: closing C:SCENERY.A failed: I/O error", "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLog log;
        // Every block reads without error first, so the file calls added next are the only reason
        // for the run to fail.
        readPhase(log, true, kBlocksRead);
        c.calls(log);
        const RunOutcome outcome = outcomeOf(log.record());
        EXPECT_EQ(outcome.status, kNoFileWritten);
        EXPECT_EQ(outcome.summary, c.summary);
        const nlohmann::json report = reportOf(log);
        EXPECT_EQ(report["file"]["failed"], c.failed) << report["file"];
        // The record holds no key or menu choice here; the created file's name is all that points
        // to entry a.
        EXPECT_EQ(report["catalogueEntry"]["letter"], "a");
        EXPECT_TRUE(report["blocks"].is_null());
    }
}

TEST(OutcomeOfRecord, ADriveThatStoppedAnsweringIsNamedOnce) {
    const std::string lost = "the Greaseweazle was lost reading cylinder 3 head 0";
    // The run ended at a prompt: the cause follows the summary.
    ServiceLog atPrompt;
    // Twelve reads are logged, blocks 0 to 11, and the last one fails with the same text that the
    // drive then reports.
    readPhase(atPrompt, true, 12, lost);
    atPrompt.driveNotReady(lost);
    // An empty optional stands for a prompt that got no key, which makes this run end at the
    // prompt.
    atPrompt.keyTaken(std::nullopt);
    const RunOutcome ended = outcomeOf(atPrompt.record());
    EXPECT_EQ(ended.status, kEndedAtPrompt);
    EXPECT_EQ(ended.summary,
              "no scenery file written: the keyboard input ended at a prompt; " + lost);

    // The read error names it already: not again.
    ServiceLog written;
    readPhase(written, true, 12, lost);
    written.driveNotReady(lost);
    written.fileCreate("C:SCENERY.A", false, 5, "");
    // The size given at close yields the block count: 130 * 1024 bytes are 130 blocks, so with the
    // failure at block 11 the zero bytes run from 11 to 129.
    written.fileClose(5, false, "", "/out/SCENERY.A", 130 * 1024, "");
    const RunOutcome outcome = outcomeOf(written.record());
    EXPECT_EQ(outcome.status, kSomeBlocksZero);
    // The whole summary is compared, so a second mention of the lost drive after the closing
    // parenthesis would fail the test.
    EXPECT_EQ(outcome.summary,
              "wrote /out/SCENERY.A: 130 blocks; blocks 11 to 129 are zero bytes after a read "
              "error at block 11 (cylinder 3, head 0, sector 102: " +
                  lost + ")");
}

TEST(OutcomeOfRecord, TheReadPhaseIsSeenAtTheLayoutsAddresses) {
    struct Case {
        const char* name;
        bool bootRead;
        BlockNumber blocks;
        std::string lastReason;
        const char* outcome;
        // Counts the blocks read before any failure: with 40 reads logged, block 39 fails and 0 to
        // 38 are staged, which makes 39. An unreadable boot track takes nothing off the count.
        unsigned staged;
    };
    const Case cases[] = {
        {"every block", true, kBlocksRead, "", "good disk operation", kBlocksRead},
        {"an unreadable boot track", false, kBlocksRead, "", "good disk operation", kBlocksRead},
        {"a block failed", true, 40, "data error", "disk error", 39},
        {"stopped between blocks", true, 7, "", "incomplete", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLog log;
        readPhase(log, c.bootRead, c.blocks, c.lastReason);
        // Held by value, because the report it is taken from is a temporary that ends with this
        // statement.
        const nlohmann::json phase = reportOf(log)["readPhase"];
        EXPECT_EQ(phase["drive"], "A");
        EXPECT_EQ(phase["bootTrack"], c.bootRead ? "read" : "unreadable");
        EXPECT_EQ(phase["outcome"], c.outcome);
        EXPECT_EQ(phase["blocksStaged"], c.staged);
        // The key must be absent, not merely null, when no block failed, including a run that just
        // stopped early.
        EXPECT_EQ(phase.contains("failedBlock"), !c.lastReason.empty()) << phase;
    }
}

}  // namespace
