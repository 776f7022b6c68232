// A PC for the core's tests: records every call, plays keys, and fails
// diskette and file requests on demand.
#include "tests/support/fake_pc.h"

#include <cstring>

#include "conversion/driver.h"
#include "disk/layout.h"

namespace {

// The block at each address of the data tracks, from the product's own
// layout: head, cylinder, sector ID - 101. -1 where no block lies.
struct BlockMap {
    int at[2][40][5];
    BlockMap() {
        for (auto& head : at) {
            for (auto& cylinder : head) {
                for (int& block : cylinder) {
                    block = -1;
                }
            }
        }
        // Inverts locateBlock by storing each block number at the address it yields, so cells that
        // no block claims keep their -1.
        for (BlockNumber block = 0; block < kBlocksRead; ++block) {
            const BlockAddress a = locateBlock(block);
            at[a.head][a.cylinder][a.sectorId - 101] = block;
        }
    }
    int find(uint8_t cylinder, uint8_t head, uint8_t sectorId) const {
        // Must come before the indexing: IDs 101 to 105 become columns 0 to 4, and an address
        // outside the array counts as holding no block.
        if (head > 1 || cylinder >= 40 || sectorId < 101 || sectorId > 105) {
            return -1;
        }
        return at[head][cylinder][sectorId - 101];
    }
};

}  // namespace

FakePc::FakePc() : staging(std::size_t{kSlotCount} * kSlotBytes, 0) {
    restart();
}

void FakePc::restart() {
    keys.clear();
    screen.clear();
    calls.clear();
    readable = true;
    failuresAt.clear();
    createFails = false;
    writeFailsAtChunk = -1;
    shortWriteAtChunk = -1;
    closeFails = false;
    fileCreated = false;
    fileClosed = false;
    createdName.clear();
    file.clear();
    // Zeroes the slots in place. The constructor sizes `staging` before it calls restart, so the
    // size is already right here.
    std::memset(staging.data(), 0, staging.size());
    std::memset(io, 0, sizeof io);
    vector = kBiosDisketteTableAddress;
    terminated = false;
    nextKey_ = 0;
    chunk_ = 0;
}

std::size_t FakePc::count(Op op) const {
    std::size_t n = 0;
    for (const Call& c : calls) {
        n += c.op == op ? 1 : 0;
    }
    return n;
}

uint8_t FakePc::waitForKey() {
    calls.push_back({Op::Key, vector});
    if (nextKey_ >= keys.size()) {
        return kEscKey;
    }
    return static_cast<uint8_t>(keys[nextKey_++]);
}

void FakePc::writeTeletype(uint8_t character) {
    screen.push_back(static_cast<char>(character));
}

void FakePc::resetDiskette(DriveIndex drive) {
    Call c{Op::Reset, vector};
    c.drive = drive;
    calls.push_back(c);
}

bool FakePc::readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                         uint8_t count, uint8_t* buffer) {
    Call c{Op::Read, vector};
    c.drive = drive;
    c.cylinder = cylinder;
    c.head = head;
    c.sectorId = firstSectorId;
    c.count = count;
    // Logged before the checks below, so failed requests are counted too. The result is true for
    // failure and false for success, as in the file calls.
    calls.push_back(c);
    if (!readable) {
        return true;
    }
    auto failing = failuresAt.find(addressKey(cylinder, head, firstSectorId));
    if (failing != failuresAt.end() && failing->second != 0) {
        // Only a positive count is used up: 2 fails two reads and then, at 0, lets the third
        // through. A negative count stays as it is and keeps failing.
        if (failing->second > 0) {
            --failing->second;
        }
        return true;
    }
    // This address lies outside the block map and has its own answer: 4096 bytes, whatever `count`
    // says, so the buffer must have room for them.
    if (cylinder == 0 && head == 0 && firstSectorId == 1) {
        std::memset(buffer, 0xB0, 4096);
        return false;
    }
    static const BlockMap blocks;
    const int block = blocks.find(cylinder, head, firstSectorId);
    if (block < 0) {
        return true;
    }
    // Writes one block of kSlotBytes, found by the first sector ID alone; `count` is logged but
    // does not change the amount.
    fillFakeBlock(static_cast<BlockNumber>(block), buffer);
    return false;
}

FarAddress FakePc::getDisketteVector() {
    calls.push_back({Op::GetVector, vector});
    return vector;
}

void FakePc::setDisketteVector(FarAddress table) {
    // The entry's `vector` holds the old table and its `address` the new one. Calls logged after
    // this one show the new table as `vector`.
    Call c{Op::SetVector, vector};
    c.address = table;
    calls.push_back(c);
    vector = table;
}

bool FakePc::createFile(const char* name, uint8_t, FileHandle& handle) {
    calls.push_back({Op::Create, vector});
    createdName = name;
    if (createFails) {
        return true;
    }
    fileCreated = true;
    file.clear();
    handle = 5;
    return false;
}

bool FakePc::writeFile(FileHandle, uint16_t count, BlockNumber firstSlot, uint16_t& taken) {
    Call c{Op::Write, vector};
    c.bytes = count;
    c.firstSlot = firstSlot;
    calls.push_back(c);
    // Each call uses up a number, a failing one included: with writeFailsAtChunk at 1 the first
    // write succeeds, the second fails, and a third would be chunk 2.
    const int chunk = chunk_++;
    if (chunk == writeFailsAtChunk) {
        taken = 0;
        return true;
    }
    // A short write still returns false, so the caller can notice it only by comparing `taken`
    // with `count`: 4096 asked gives 3584 taken. `count` must be at least 512 for such a chunk.
    taken = chunk == shortWriteAtChunk ? static_cast<uint16_t>(count - 512) : count;
    // The data comes from `staging`, where storeSlot put it, so the slots must be filled before
    // the write. With 1024-byte slots, firstSlot 3 starts at byte 3072.
    const uint8_t* from = staging.data() + std::size_t{firstSlot} * kSlotBytes;
    file.insert(file.end(), from, from + taken);
    return false;
}

bool FakePc::closeFile(FileHandle) {
    calls.push_back({Op::Close, vector});
    if (closeFails) {
        return true;
    }
    fileClosed = true;
    return false;
}

void FakePc::terminate() {
    calls.push_back({Op::Terminate, vector});
    terminated = true;
    // Jumps back to the setjmp in runOnFake, so this may run only while that call is active.
    // Destructors of the frames in between do not run, so code that calls terminate must not hold
    // objects that need them.
    std::longjmp(exitPoint, 1);
}

FarAddress FakePc::farAddressOf(const void* object) {
    // Tells objects apart by identity, not content; one that is neither table gets offset 0xFFFF.
    if (object == &StandardParameterTable) {
        return {0x0100, kDataSegment};
    }
    if (object == &SceneryParameterTable) {
        return {0x0200, kDataSegment};
    }
    return {0xFFFF, kDataSegment};
}

void FakePc::storeSlot(BlockNumber slot, const uint8_t* block) {
    std::memcpy(staging.data() + std::size_t{slot} * kSlotBytes, block, kSlotBytes);
}

std::vector<uint8_t> fakeBlock(BlockNumber block) {
    std::vector<uint8_t> data(kSlotBytes);
    fillFakeBlock(block, data.data());
    return data;
}

void fillFakeBlock(BlockNumber block, uint8_t* to) {
    // Every block the read phase reads, worked out once: a read then costs
    // one copy, which matters to a fuzzer reading all of them per input.
    static const std::vector<uint8_t> disk = [] {
        std::vector<uint8_t> bytes(std::size_t{kBlocksRead} * kSlotBytes);
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            bytes[at] = FakePc::blockByte(static_cast<BlockNumber>(at / kSlotBytes),
                                          static_cast<unsigned>(at % kSlotBytes));
        }
        return bytes;
    }();
    if (block < kBlocksRead) {
        std::memcpy(to, disk.data() + std::size_t{block} * kSlotBytes, kSlotBytes);
        return;
    }
    // Blocks past the prepared ones are worked out byte by byte with the same formula: block 2,
    // offset 9 gives 2 * 7 + 9 / 4 + 1 = 17.
    for (unsigned i = 0; i < kSlotBytes; ++i) {
        to[i] = FakePc::blockByte(block, i);
    }
}

void runOnFake(FakePc& pc) {
    static RunState run;  // the run's state, fresh for every run through startRun
    startRun(run, pc);
    // setjmp gives 0 at first and 1 when terminate jumps back, which skips a second run. Nothing
    // here calls restart, so logs and file contents from an earlier run remain unless the caller
    // clears them.
    if (setjmp(pc.exitPoint) == 0) {
        runConversion(run);
    }
}
