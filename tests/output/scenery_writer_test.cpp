// The scenery file writer: chunks, contents and every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/layout.h"
#include "tests/support/expected_screen.h"
#include "tests/support/fake_pc.h"

namespace {

using namespace screen;

// Builds the expected file: `total` blocks, of which those from `filled` on are 1024 zero bytes
// each. For 100 and 130, blocks 0 to 99 carry the fake disk's data and 100 to 129 are zeros.
std::vector<uint8_t> blocksUpTo(int filled, int total) {
    std::vector<uint8_t> bytes;
    for (int block = 0; block < total; ++block) {
        const std::vector<uint8_t> data = block < filled
                                              ? fakeBlock(static_cast<BlockNumber>(block))
                                              : std::vector<uint8_t>(1024);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

// Keeps the order of the calls, and gives the size asked for and the first slot of each write.
std::vector<std::pair<uint16_t, BlockNumber>> writeRequests(const FakePc& pc) {
    std::vector<std::pair<uint16_t, BlockNumber>> requests;
    for (const FakePc::Call& call : pc.calls) {
        if (call.op == FakePc::Op::Write) {
            requests.emplace_back(call.bytes, call.firstSlot);
        }
    }
    return requests;
}

TEST(SceneryWriter, ChunksForEachBlockCount) {
    struct Case {
        char entry;
        int blocks;
        // A full chunk is 32 blocks, or 32768 bytes, and the last takes the remainder: 161 blocks
        // are 5 * 32 + 1, so five full chunks and 1024 bytes; 255 are 7 * 32 + 31, so the last is
        // 31744.
        std::vector<uint16_t> chunkBytes;
    };
    const Case cases[] = {
        {'a', 130, {32768, 32768, 32768, 32768, 2048}},
        {'h', 161, {32768, 32768, 32768, 32768, 32768, 1024}},
        {'g', 177, {32768, 32768, 32768, 32768, 32768, 17408}},
        {'k', 178, {32768, 32768, 32768, 32768, 32768, 18432}},
        {'l', 255, {32768, 32768, 32768, 32768, 32768, 32768, 32768, 31744}},
    };
    for (const Case& c : cases) {
        FakePc pc;
        // One key for each prompt: source drive a, the catalogue entry, destination drive c.
        pc.keys = std::string("a") + c.entry + "c";
        runOnFake(pc);
        const std::string what = std::string("entry ") + c.entry;
        EXPECT_TRUE(pc.fileClosed) << what;
        EXPECT_EQ(pc.file, blocksUpTo(c.blocks, c.blocks)) << what;
        const auto requests = writeRequests(pc);
        // Must stop the test on a mismatch, since the loop indexes both lists by the same k.
        ASSERT_EQ(requests.size(), c.chunkBytes.size()) << what;
        for (std::size_t k = 0; k < requests.size(); ++k) {
            EXPECT_EQ(requests[k].first, c.chunkBytes[k]) << what << " request " << k;
            // Chunks follow each other without gap or overlap: request 2 starts at slot 64.
            EXPECT_EQ(requests[k].second, 32 * k) << what << " request " << k;
        }
        // Success prints nothing after the destination echo.
        const std::string tail = kDestinationPrompt + driveEcho('C');
        EXPECT_EQ(pc.screen.substr(pc.screen.size() - tail.size()), tail) << what;
        EXPECT_TRUE(pc.vector == kBiosDisketteTableAddress) << what;
    }
}

TEST(SceneryWriter, UnreadSlotsAreWrittenAsTheyStand) {
    FakePc pc;
    const BlockAddress a = locateBlock(100);
    // Only block 100 is made to fail, yet zeros are expected from there to block 129: reading does
    // not resume after the error, and the file still gets its full length.
    pc.failuresAt[FakePc::addressKey(a.cylinder, a.head, a.sectorId)] = -1;
    pc.keys = "aac";
    runOnFake(pc);
    EXPECT_EQ(pc.file, blocksUpTo(100, 130));
    EXPECT_TRUE(pc.fileClosed);
}

TEST(SceneryWriter, TheSameDriveForSourceAndDestination) {
    FakePc pc;
    // The destination is typed in upper case and the source in lower case; both mean drive C.
    pc.keys = "caC";
    runOnFake(pc);
    EXPECT_EQ(pc.createdName, "C:scenery.A");
    EXPECT_EQ(pc.file, blocksUpTo(130, 130));
}

TEST(SceneryWriter, FailuresReportADiskErrorOnce) {
    struct Case {
        const char* what;
        void (*arrange)(FakePc&);
        // Chunk indexes count from 0, so a failure at chunk 2 leaves three write calls. Entry a
        // has five chunks, which makes index 4 the last. No write follows a failed or short one,
        // and no close either.
        std::size_t writes;
        std::size_t closes;
    };
    const Case cases[] = {
        {"create refused", [](FakePc& pc) { pc.createFails = true; }, 0, 0},
        {"first write refused", [](FakePc& pc) { pc.writeFailsAtChunk = 0; }, 1, 0},
        {"third write refused", [](FakePc& pc) { pc.writeFailsAtChunk = 2; }, 3, 0},
        {"last write refused", [](FakePc& pc) { pc.writeFailsAtChunk = 4; }, 5, 0},
        {"a short write", [](FakePc& pc) { pc.shortWriteAtChunk = 1; }, 2, 0},
        {"a short last write", [](FakePc& pc) { pc.shortWriteAtChunk = 4; }, 5, 0},
        {"close refused", [](FakePc& pc) { pc.closeFails = true; }, 5, 1},
    };
    for (const Case& c : cases) {
        FakePc pc;
        pc.keys = "bac";
        c.arrange(pc);
        runOnFake(pc);
        const std::string tail = kDestinationPrompt + driveEcho('C') + kDiskError;
        // Guards the subtraction below, which would wrap round on a screen shorter than the
        // expected tail.
        ASSERT_GE(pc.screen.size(), tail.size()) << c.what;
        EXPECT_EQ(pc.screen.substr(pc.screen.size() - tail.size()), tail) << c.what;
        // The first match has to be the one at the very end, which proves that the message appears
        // once.
        EXPECT_EQ(pc.screen.find(kDiskError), pc.screen.size() - kDiskError.size()) << c.what;
        EXPECT_EQ(pc.count(FakePc::Op::Write), c.writes) << c.what;
        EXPECT_EQ(pc.count(FakePc::Op::Close), c.closes) << c.what;
        EXPECT_TRUE(pc.terminated) << c.what;
        // The diskette vector must point to the BIOS table again after a failure too, not only
        // after a good run.
        EXPECT_TRUE(pc.vector == kBiosDisketteTableAddress) << c.what;
    }
}

}  // namespace
