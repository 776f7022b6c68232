// PcServices over the real BIOS and DOS of the PC the program runs on.
#pragma once

#include "run/pc_services.h"

class DosPc final : public PcServices {
  public:
    // Where the staging area and the I/O buffer lie; set once at start-up.
    void place(uint16_t stagingSegment, uint8_t* ioBuffer) {
        staging_ = stagingSegment;
        io_ = ioBuffer;
    }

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
    uint8_t* ioBuffer() override { return io_; }
    void storeSlot(BlockNumber slot, const uint8_t* block) override;

  private:
    uint16_t staging_ = 0;
    uint8_t* io_ = nullptr;
};
