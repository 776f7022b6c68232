// The read phase: outcomes, retries, resets, slots and vector 1Eh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/layout.h"
#include "tests/support/expected_screen.h"
#include "tests/support/fake_pc.h"

namespace {

using namespace screen;

// The far addresses at which the fake machine is expected to place the two parameter tables.
// Comparing a recorded vector with them tells which table was in force.
constexpr FarAddress kStandard{0x0100, FakePc::kDataSegment};
constexpr FarAddress kScenery{0x0200, FakePc::kDataSegment};

// Turns a block number into the key under which FakePc counts failures, by way of the same
// locateBlock the program uses. Errors in that mapping are therefore left to the layout tests.
uint32_t blockKey(BlockNumber block) {
    const BlockAddress a = locateBlock(block);
    return FakePc::addressKey(a.cylinder, a.head, a.sectorId);
}
const uint32_t kBootKey = FakePc::addressKey(0, 0, 1);

// Slots 0 to filled-1 hold their blocks, the rest are still zero.
void expectSlots(const FakePc& pc, int filled, const std::string& what) {
    // Checking the empty slots too shows that nothing is stored after the block that failed. The
    // assertion leaves only this helper, so the calling test goes on with its other checks.
    for (int slot = 0; slot < 255; ++slot) {
        const uint8_t* data = pc.staging.data() + slot * 1024;
        const std::vector<uint8_t> expected =
            slot < filled ? fakeBlock(static_cast<BlockNumber>(slot)) : std::vector<uint8_t>(1024);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), data))
            << what << ": slot " << slot;
    }
}

// The boot track gets up to five attempts and a block up to three, with a reset between attempts
// but none after the last. Hence 5 reads and 4 resets for a dead boot track, 3 and 2 for a dead
// block. A boot track failure is reported and the blocks are read anyway, whereas the first dead
// block ends the phase: with block 77 unreadable, slots 0 to 76 are filled and 1 + 77 + 3 = 81
// reads are made.
TEST(ReadPhase, Outcomes) {
    struct Case {
        const char* what;
        bool readable;
        std::vector<std::pair<uint32_t, int>> failures;  // address, failures (-1 forever)
        std::string report;
        int slotsFilled;
        std::size_t reads;
        std::size_t resets;
    };
    const Case cases[] = {
        {"every read succeeds", true, {}, kGood, 255, 1 + 255, 0},
        {"boot track unreadable, blocks readable",
         true,
         {{kBootKey, -1}},
         kDiskError + kGood,
         255,
         5 + 255,
         4},
        {"block 130 unreadable", true, {{blockKey(130), -1}}, kDiskError, 130, 1 + 130 + 3, 2},
        {"block 0 unreadable", true, {{blockKey(0), -1}}, kDiskError, 0, 1 + 3, 2},
        {"block 77 unreadable, blocks behind it readable",
         true,
         {{blockKey(77), -1}},
         kDiskError,
         77,
         1 + 77 + 3,
         2},
        {"boot track and block 40 unreadable",
         true,
         {{kBootKey, -1}, {blockKey(40), -1}},
         kDiskError + kDiskError,
         40,
         5 + 40 + 3,
         4 + 2},
        {"nothing readable", false, {}, kDiskError + kDiskError, 0, 8, 6},
        {"block 254 unreadable", true, {{blockKey(254), -1}}, kDiskError, 254, 1 + 254 + 3, 2},
        {"a block read on its third attempt", true, {{blockKey(9), 2}}, kGood, 255, 1 + 255 + 2, 2},
        {"the boot track read on its fifth attempt", true, {{kBootKey, 4}}, kGood, 255, 5 + 255, 4},
        {"a block that fails three times", true, {{blockKey(9), 3}}, kDiskError, 9, 1 + 9 + 3, 2},
    };
    for (const Case& c : cases) {
        FakePc pc;
        // C picks the source drive, and Esc leaves at the menu, which appears whether or not the
        // disk could be read.
        pc.keys = "c\x1b";
        pc.readable = c.readable;
        for (const auto& [key, count] : c.failures) {
            // A positive count lets the address recover: 2 failures at block 9 succeed on the
            // third attempt, while 3 use up all its attempts.
            pc.failuresAt[key] = count;
        }
        runOnFake(pc);
        EXPECT_EQ(pc.screen, kSourcePrompt + driveEcho('C') + c.report + kMenu) << c.what;
        EXPECT_EQ(pc.count(FakePc::Op::Read), c.reads) << c.what;
        EXPECT_EQ(pc.count(FakePc::Op::Reset), c.resets) << c.what;
        expectSlots(pc, c.slotsFilled, c.what);
        EXPECT_TRUE(pc.vector == kBiosDisketteTableAddress) << c.what;
    }
}

// Mixes a boot track that fails twice with a block that fails once, so that the order of requests
// and the table in force are checked across retries as well.
TEST(ReadPhase, RequestsAndTheTableInForce) {
    FakePc pc;
    pc.keys = "d\x1b";
    pc.failuresAt[kBootKey] = 2;
    pc.failuresAt[blockKey(3)] = 1;
    runOnFake(pc);

    // Block reads go in block order, the failed attempt at block 3 repeated.
    std::vector<uint32_t> expectedBlockReads;
    for (BlockNumber block = 0; block < 255; ++block) {
        expectedBlockReads.push_back(blockKey(block));
        // One failure at block 3 means two requests in a row for the same address, 256 block
        // requests in all.
        if (block == 3) {
            expectedBlockReads.push_back(blockKey(block));
        }
    }
    std::vector<uint32_t> blockReads;
    std::size_t bootReads = 0;
    for (const FakePc::Call& call : pc.calls) {
        if (call.op == FakePc::Op::Read || call.op == FakePc::Op::Reset) {
            EXPECT_EQ(call.drive, 3);
        }
        // Sector 1 identifies the boot track, since block sectors are numbered 101 to 105.
        if (call.op == FakePc::Op::Read && call.sectorId == 1) {
            EXPECT_TRUE(blockReads.empty()) << "the boot track comes first";
            EXPECT_EQ(FakePc::addressKey(call.cylinder, call.head, call.sectorId), kBootKey);
            EXPECT_EQ(call.count, 8);
            EXPECT_TRUE(call.vector == kStandard);
            ++bootReads;
        } else if (call.op == FakePc::Op::Read) {
            blockReads.push_back(FakePc::addressKey(call.cylinder, call.head, call.sectorId));
            EXPECT_EQ(call.count, 1);
            EXPECT_TRUE(call.vector == kScenery);
        } else if (call.op == FakePc::Op::Reset) {
            // A reset leaves the table in force as it was.
            EXPECT_TRUE(call.vector == (blockReads.empty() ? kStandard : kScenery));
        }
    }
    EXPECT_EQ(bootReads, 3u);
    EXPECT_EQ(blockReads, expectedBlockReads);

    // Every block attempt installs the scenery table afresh: once per attempt.
    std::size_t sceneryInstalls = 0;
    std::size_t standardInstalls = 0;
    for (const FakePc::Call& call : pc.calls) {
        if (call.op == FakePc::Op::SetVector) {
            sceneryInstalls += call.address == kScenery ? 1 : 0;
            standardInstalls += call.address == kStandard ? 1 : 0;
        }
    }
    // 255 blocks plus the one repeated attempt.
    EXPECT_EQ(sceneryInstalls, 256u);
    // Unlike the scenery table, the standard one is set once for all three boot track attempts.
    EXPECT_EQ(standardInstalls, 1u);
}

// Makes both parts of the read phase fail, so that two error reports appear and each has to put
// the saved vector back.
TEST(ReadPhase, VectorIsSavedOnceAndRestoredByEachReport) {
    FakePc pc;
    pc.keys = "a\x1b";
    pc.failuresAt[kBootKey] = -1;
    pc.failuresAt[blockKey(50)] = -1;
    runOnFake(pc);
    EXPECT_EQ(pc.count(FakePc::Op::GetVector), 1u);
    std::size_t restores = 0;
    for (const FakePc::Call& call : pc.calls) {
        restores +=
            call.op == FakePc::Op::SetVector && call.address == kBiosDisketteTableAddress ? 1 : 0;
    }
    // One restore for the boot track report and one for the report on block 50.
    EXPECT_EQ(restores, 2u);
    // Before the first prompt nothing but the vector read happens.
    EXPECT_EQ(pc.calls.front().op, FakePc::Op::GetVector);
}

// Leaving before a drive is chosen must not write the vector at all, not even with its own old
// value; comparing the final vector alone would miss such a write.
TEST(ReadPhase, EscAtTheFirstPromptLeavesTheVectorUntouched) {
    FakePc pc;
    pc.keys = "\x1b";
    runOnFake(pc);
    EXPECT_EQ(pc.count(FakePc::Op::SetVector), 0u);
    EXPECT_EQ(pc.count(FakePc::Op::Read), 0u);
}

}  // namespace
