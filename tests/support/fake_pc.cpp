// A PC for the core's tests: records every call, plays keys, and fails
// diskette and file requests on demand.
#include "tests/support/fake_pc.h"

#include <cstring>

#include "conversion/driver.h"
#include "disk/layout.h"

FakePc::FakePc() : staging(std::size_t{kSlotCount} * kSlotBytes, 0) {}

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
        return 27;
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
    calls.push_back(c);
    if (!readable) {
        return true;
    }
    auto failing = failuresAt.find(addressKey(cylinder, head, firstSectorId));
    if (failing != failuresAt.end() && failing->second != 0) {
        if (failing->second > 0) {
            --failing->second;
        }
        return true;
    }
    if (cylinder == 0 && head == 0 && firstSectorId == 1) {
        std::memset(buffer, 0xB0, 4096);
        return false;
    }
    // Find the block at this address.
    for (BlockNumber block = 0; block < kBlocksRead; ++block) {
        const BlockAddress a = locateBlock(block);
        if (a.cylinder == cylinder && a.head == head && a.sectorId == firstSectorId) {
            const std::vector<uint8_t> data = fakeBlock(block);
            std::memcpy(buffer, data.data(), data.size());
            return false;
        }
    }
    return true;
}

FarAddress FakePc::getDisketteVector() {
    calls.push_back({Op::GetVector, vector});
    return vector;
}

void FakePc::setDisketteVector(FarAddress table) {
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
    const int chunk = chunk_++;
    if (chunk == writeFailsAtChunk) {
        taken = 0;
        return true;
    }
    taken = chunk == shortWriteAtChunk ? static_cast<uint16_t>(count - 512) : count;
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
    std::longjmp(exitPoint, 1);
}

FarAddress FakePc::farAddressOf(const void* object) {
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
    std::vector<uint8_t> data(1024);
    for (unsigned i = 0; i < data.size(); ++i) {
        data[i] = FakePc::blockByte(block, i);
    }
    return data;
}

void runOnFake(FakePc& pc) {
    static RunState run;  // the run's state, fresh for every run through startRun
    startRun(run, pc);
    if (setjmp(pc.exitPoint) == 0) {
        runConversion(run);
    }
}
