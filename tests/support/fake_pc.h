// A PC for the core's tests: records every call, plays keys, and fails
// diskette and file requests on demand.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulated_pc/bios_diskette_table.h"
#include "run/run_state.h"

class FakePc : public PcServices {
  public:
    enum class Op {
        Key,
        Teletype,
        Reset,
        Read,
        GetVector,
        SetVector,
        Create,
        Write,
        Close,
        Terminate
    };
    struct Call {
        Op op;
        FarAddress vector;  // vector 1Eh at the moment of the call
        uint8_t drive = 0, cylinder = 0, head = 0, sectorId = 0, count = 0;
        uint16_t bytes = 0;
        BlockNumber firstSlot = 0;
        FarAddress address{};
    };

    // A fake as restart leaves it.
    FakePc();
    // Back to the start: every field below takes the value its comment gives,
    // while the buffers keep their memory (a fuzzer runs millions of times).
    void restart();

    // Keys, taken in order; once they run out the fake answers Esc. Empty.
    std::string keys;
    // Everything the teletype showed, byte for byte. Empty.
    std::string screen;
    std::vector<Call> calls;  // empty

    // The disk: `readable` false makes every request fail (an empty drive).
    // Failures counted down per address: a request at an address in the map
    // fails while its count is above zero. A negative count fails forever.
    bool readable;                       // true
    std::map<uint32_t, int> failuresAt;  // empty
    static uint32_t addressKey(uint8_t cylinder, uint8_t head, uint8_t sectorId) {
        return (uint32_t{cylinder} << 16) | (uint32_t{head} << 8) | sectorId;
    }
    // Block contents the disk gives: every byte of block n tells n.
    static uint8_t blockByte(BlockNumber block, unsigned offset) {
        return static_cast<uint8_t>(block * 7 + offset / 4 + 1);
    }

    // The file service.
    bool createFails;           // false
    int writeFailsAtChunk;      // 0-based chunk number; -1, none
    int shortWriteAtChunk;      // that chunk takes 512 bytes fewer, without failing; -1
    bool closeFails;            // false
    bool fileCreated;           // false
    bool fileClosed;            // false
    std::string createdName;    // empty
    std::vector<uint8_t> file;  // empty

    std::vector<uint8_t> staging;  // kSlotCount slots, all zero
    uint8_t io[4096];              // all zero
    FarAddress vector;             // kBiosDisketteTableAddress

    // How the run ended; set by terminate. False.
    bool terminated;
    std::jmp_buf exitPoint;

    // PcServices
    uint8_t waitForKey() override;
    void writeTeletype(uint8_t character) override;
    void resetDiskette(DriveIndex drive) override;
    bool readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                     uint8_t count, uint8_t* buffer) override;
    FarAddress getDisketteVector() override;
    void setDisketteVector(FarAddress table) override;
    bool createFile(const char* name, uint8_t attribute, FileHandle& handle) override;
    bool writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot,
                   uint16_t& taken) override;
    bool closeFile(FileHandle handle) override;
    [[noreturn]] void terminate() override;
    FarAddress farAddressOf(const void* object) override;
    uint8_t* ioBuffer() override { return io; }
    void storeSlot(BlockNumber slot, const uint8_t* block) override;

    // The far address the fake gives an object: data segment 0x1000, and an
    // offset that tells the core's two tables apart.
    static constexpr uint16_t kDataSegment = 0x1000;

    std::size_t count(Op op) const;

  private:
    std::size_t nextKey_;  // 0
    int chunk_;            // 0
};

// One whole run on the fake, from start-up to the return to DOS.
void runOnFake(FakePc& pc);

// The block the fake disk holds, 1024 bytes.
std::vector<uint8_t> fakeBlock(BlockNumber block);
// The same written into `to`.
void fillFakeBlock(BlockNumber block, uint8_t* to);
