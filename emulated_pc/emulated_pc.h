// The emulated PC the converter runs on, all but its keyboard, its screen and
// how a run ends: diskette drives A to P holding disk images, vector 1Eh with
// the table it points to, the program's data objects and staging area, DOS
// drives as host folders, and the log of every call.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulated_pc/bios_diskette_table.h"
#include "emulated_pc/call_record.h"
#include "emulated_pc/dos_drives.h"
#include "emulated_pc/service_log.h"
#include "image/image_file.h"
#include "run/pc_services.h"

class EmulatedPc : public PcServices {
  public:
    struct Options {
        std::map<char, std::string> directories;  // DOS drives 'A' to 'L'
        TemporaryFileHook temporaryFiles;         // told of the scenery file while temporary
        int traceFd = -1;                         // >= 0: trace lines go there
        bool digests = true;  // SHA-256 of images and written files, for the report
        KnownTextAtEnd knownTextAtEnd = nullptr;  // cuts the traced text into lines
    };

    explicit EmulatedPc(Options options);

    // Puts `image` in diskette drive `drive` (below 16), replacing any there;
    // nullptr leaves the drive empty.
    void mount(DriveIndex drive, std::unique_ptr<MountedDisk> image);

    // Keyboard and screen: the key and the character pass through the log.
    uint8_t waitForKey() final;
    void writeTeletype(uint8_t character) final;

    void resetDiskette(DriveIndex drive) override;
    bool readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                     uint8_t count, uint8_t* buffer) override;
    FarAddress getDisketteVector() override;
    void setDisketteVector(FarAddress table) override;
    bool createFile(const char* name, uint8_t attribute, FileHandle& handle) override;
    bool writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot,
                   uint16_t& taken) override;
    bool closeFile(FileHandle handle) override;
    FarAddress farAddressOf(const void* object) override;
    uint8_t* ioBuffer() override { return ioBuffer_.data(); }
    void storeSlot(BlockNumber slot, const uint8_t* block) override;

    // The 11 bytes at the address vector 1Eh holds now.
    std::array<uint8_t, 11> tableInForce() const;

    // The calls of the run so far.
    const CallRecord& record() const { return log_.record(); }

  protected:
    ~EmulatedPc() = default;

    // The next key, std::nullopt when the keys have run out (read as Esc).
    virtual std::optional<uint8_t> nextKey() = 0;
    // Shows one character as INT 10h function 0Eh does.
    virtual void show(uint8_t character) = 0;
    // A file the converter wrote is complete and in place.
    virtual void fileCompleted(const DosDrives::Completed&) {}

    // The end of the run: files left open are removed; the record then holds
    // every call of the run.
    const CallRecord& endRun();
    // The trace's last line: the run ends with exit status `status`.
    void traceExit(int status) { log_.terminated(status); }

    DosDrives& dosDrives() { return dos_; }

  private:
    bool digests_;
    std::array<std::unique_ptr<MountedDisk>, 16> drives_;
    DosDrives dos_;
    ServiceLog log_;
    FarAddress vector_ = kBiosDisketteTableAddress;
    std::vector<const void*> dataObjects_;  // offsets 0x0100, 0x0110, ... of the data segment
    std::array<uint8_t, 4096> ioBuffer_{};
    std::vector<uint8_t> staging_;
};
