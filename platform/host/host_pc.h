// The emulated PC the converter runs on under Linux: terminal keyboard and
// screen, diskette drives A to P holding disk images, vector 1Eh with the
// table it points to, DOS drives as host directories.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/console/host_console.h"
#include "emulated_pc/dos_drives.h"
#include "image/image_file.h"
#include "platform/host/report_file.h"
#include "emulated_pc/run_log.h"
#include "platform/pc_services.h"

class HostPc : public PcServices {
  public:
    struct Setup {
        std::array<std::unique_ptr<LoadedImage>, 16> drives;  // by drive index
        std::map<char, std::string> directories;              // DOS drives
        bool trace = false;                                   // trace lines on standard error
        std::optional<ReportTarget> report;                   // checked, to be written at the end
    };

    HostPc(HostConsole& console, Setup setup);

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
    uint8_t* ioBuffer() override { return ioBuffer_.data(); }
    void storeSlot(BlockNumber slot, const uint8_t* block) override;

    // The 11 bytes at the address vector 1Eh holds now.
    std::array<uint8_t, 11> tableInForce() const;

    // What the run came to so far: the exit status terminate() would give.
    RunOutcome outcome() const { return log_.outcome(); }

  private:
    HostConsole& console_;
    Setup setup_;
    DosDrives dos_;
    RunLog log_;
    FarAddress vector_ = kBiosDisketteTableAddress;
    std::vector<const void*> dataObjects_;  // offsets 0x0100, 0x0110, ... of the data segment
    std::array<uint8_t, 4096> ioBuffer_{};
    std::vector<uint8_t> staging_;
};
