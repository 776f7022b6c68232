// Where the blocks lie and the two diskette parameter tables.
#include "disk/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// The rows sit on both sides of each boundary. Head 0 holds 39 cylinders of five blocks from
// cylinder 1 on, blocks 0 to 194; head 1 starts at cylinder 0 with block 195. Block 254 is 59
// blocks into head 1: 59 / 5 gives cylinder 11, and remainder 4 gives sector 105.
TEST(DiskLayout, LocateBlockRows) {
    struct Row {
        BlockNumber block;
        uint8_t cylinder, head, sectorId;
    };
    const Row rows[] = {
        {0, 1, 0, 101},    {4, 1, 0, 105},    {5, 2, 0, 101},    {129, 26, 0, 105},
        {160, 33, 0, 101}, {176, 36, 0, 102}, {177, 36, 0, 103}, {194, 39, 0, 105},
        {195, 0, 1, 101},  {199, 0, 1, 105},  {200, 1, 1, 101},  {254, 11, 1, 105},
    };
    for (const Row& row : rows) {
        const BlockAddress a = locateBlock(row.block);
        EXPECT_EQ(a.cylinder, row.cylinder) << "block " << row.block;
        EXPECT_EQ(a.head, row.head) << "block " << row.block;
        EXPECT_EQ(a.sectorId, row.sectorId) << "block " << row.block;
    }
}

TEST(DiskLayout, BlocksLieAtDistinctAddressesOffTheBootTrack) {
    std::set<uint32_t> seen;
    for (BlockNumber block = 0; block < 255; ++block) {
        const BlockAddress a = locateBlock(block);
        EXPECT_FALSE(a.cylinder == 0 && a.head == 0) << "block " << block;
        EXPECT_GE(a.sectorId, 101);
        EXPECT_LE(a.sectorId, 105);
        EXPECT_LE(a.cylinder, 39);
        // Cylinder, head and sector each get their own byte, so two addresses share a key only if
        // they are equal in all three.
        seen.insert((uint32_t{a.cylinder} << 16) | (uint32_t{a.head} << 8) | a.sectorId);
    }
    EXPECT_EQ(seen.size(), 255u);
}

// Compares raw memory, so a padding byte or a reordered field fails as surely as a wrong value.
// The tables differ only at indexes 3, 4 and 9.
TEST(DiskLayout, ParameterTablesHoldTheirBytes) {
    const uint8_t standard[11] = {0xCF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0x83, 0x19, 0x04};
    const uint8_t scenery[11] = {0xCF, 0x02, 0x25, 0x03, 0x05, 0x2A, 0xFF, 0x50, 0x83, 0x13, 0x04};
    EXPECT_EQ(std::memcmp(&StandardParameterTable, standard, 11), 0);
    EXPECT_EQ(std::memcmp(&SceneryParameterTable, scenery, 11), 0);
}

}  // namespace
