// Where the scenery disk keeps its blocks, and the diskette parameter tables
// that read it, installed through interrupt vector 1Eh.
#pragma once

#include "run/run_state.h"

struct BlockAddress {
    uint8_t cylinder;
    uint8_t head;
    uint8_t sectorId;
};

// The 11-byte table the BIOS diskette service consults at each call.
struct DisketteParameterTable {
    uint8_t stepRateHeadUnload;
    uint8_t headLoadDma;
    uint8_t motorOffTicks;
    uint8_t sizeCode;
    uint8_t endOfTrack;
    uint8_t gapLength;
    uint8_t dataLength;
    uint8_t formatGapLength;
    uint8_t formatFillByte;
    uint8_t headSettleMs;
    uint8_t motorStartEighths;
};
static_assert(sizeof(DisketteParameterTable) == 11, "the BIOS reads exactly 11 bytes");

// 512-byte sectors, 9 to a track: the boot track.
extern const DisketteParameterTable StandardParameterTable;
// 1024-byte sectors, 5 to a track: the data tracks.
extern const DisketteParameterTable SceneryParameterTable;

// The boot track the read phase reads first: sectors 1 to 8 of cylinder 0,
// head 0, in one request.
inline constexpr BlockAddress kBootTrackStart = {0, 0, 1};
inline constexpr uint8_t kBootTrackSectors = 8;

// The read phase reads blocks 0 to kBlocksRead - 1, one staging slot each.
inline constexpr BlockNumber kBlocksRead = kSlotCount;

// Blocks 0 to 194 lie on head 0, cylinders 1 to 39; blocks 195 to 254 on
// head 1 from cylinder 0; five blocks a track, sector IDs 101 to 105.
BlockAddress locateBlock(BlockNumber block);

void saveDisketteVector(RunState& run);
void installStandardTable(RunState& run);
void installSceneryTable(RunState& run);
void restoreDisketteVector(RunState& run);
