// The emulated PC the converter runs on in a web page: the page's keyboard and
// 80 x 25 text screen, diskette drives A to P holding the images the page was
// given, vector 1Eh with the table it points to, and DOS drives A to L as
// folders of the in-memory file system.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_pc/dos_drives.h"
#include "image/image_file.h"
#include "platform/pc_services.h"
#include "emulated_pc/text_screen.h"
#include "platform/web/web_log.h"

// Where the emulated BIOS ROM keeps its own diskette parameter table, the
// value vector 1Eh holds at start-up.
inline constexpr FarAddress kWebBiosTableAddress{0xEFC7, 0xF000};

class WebPc : public PcServices {
  public:
    // DOS drive L is the folder /dos/L.
    static std::string dosFolder(char letter) { return std::string("/dos/") + letter; }

    WebPc();

    // Puts the image `name`, a file of the in-memory folder `folder`, in
    // diskette drive `drive`. A refused image leaves the drive empty;
    // `message` then names the file and says what is wrong.
    bool mount(DriveIndex drive, const std::string& folder, const std::string& name,
               std::string& message);

    uint8_t waitForKey() override;
    void writeTeletype(uint8_t character) override;
    void resetDiskette(DriveIndex drive) override;
    bool readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                     uint8_t count, uint8_t* buffer) override;
    FarAddress getDisketteVector() override { return vector_; }
    void setDisketteVector(FarAddress table) override { vector_ = table; }
    bool createFile(const char* name, uint8_t attribute, FileHandle& handle) override;
    bool writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot,
                   uint16_t& taken) override;
    bool closeFile(FileHandle handle) override;
    [[noreturn]] void terminate() override;
    FarAddress farAddressOf(const void* object) override;
    uint8_t* ioBuffer() override { return ioBuffer_.data(); }
    void storeSlot(BlockNumber slot, const uint8_t* block) override;

  private:
    std::array<uint8_t, 11> tableInForce() const;

    std::array<std::unique_ptr<LoadedImage>, 16> drives_;
    DosDrives dos_;
    WebLog log_;
    TextScreen screen_;
    FarAddress vector_ = kWebBiosTableAddress;
    std::vector<const void*> dataObjects_;  // offsets 0x0100, 0x0110, ... of the data segment
    std::array<uint8_t, 4096> ioBuffer_{};
    std::vector<uint8_t> staging_;
};
