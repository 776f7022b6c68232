// The scenery file writer: the first WriteCount staged blocks, in chunks of
// at most 32 blocks, into the file the dialogue named.
#include "output/scenery_writer.h"

#include "disk/read_phase.h"

namespace {

constexpr uint16_t kChunkBlocks = 32;
constexpr uint8_t kNormalFile = 0;

// Writes the chunks; true when the service refused one or took less than asked.
bool writeChunks(RunState& run, FileHandle handle) {
    WriteCount remaining = run.writeCount;
    BlockNumber source = 0;
    for (;;) {
        const uint16_t blocks = remaining < kChunkBlocks ? remaining : kChunkBlocks;
        const uint16_t bytes = static_cast<uint16_t>(blocks * kSlotBytes);
        uint16_t taken = 0;
        if (run.pc->writeFile(handle, bytes, source, taken) || taken != bytes) {
            return true;
        }
        source = static_cast<BlockNumber>(source + kChunkBlocks);
        if (remaining <= kChunkBlocks) {
            return false;
        }
        remaining = static_cast<WriteCount>(remaining - kChunkBlocks);
    }
}

}  // namespace

void writeSceneryFile(RunState& run) {
    FileHandle handle = 0;
    if (run.pc->createFile(run.sceneryFileName, kNormalFile, handle) || writeChunks(run, handle) ||
        run.pc->closeFile(handle)) {
        reportDiskError(run);
    }
}
