// The emulated PC the converter runs on in a web page.
#include "platform/web/web_pc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "emulated_pc/diskette/controller.h"
#include "emulated_pc/sha256.h"
#include "platform/web/page_bridge.h"

namespace {

constexpr std::size_t kSlotSize = 1024;
constexpr std::size_t kSlots = 255;
constexpr uint16_t kDataSegment = 0x1000;
constexpr uint16_t kFirstObjectOffset = 0x0100;
constexpr uint16_t kObjectSpacing = 0x10;
constexpr char kFirstDosDrive = 'A';
constexpr char kLastDosDrive = 'L';

// The table a PC BIOS ROM carries for its diskette service.
constexpr std::array<uint8_t, 11> kBiosDisketteTable = {0xCF, 0x02, 0x25, 0x02, 0x08, 0x2A,
                                                        0xFF, 0x50, 0xF6, 0x19, 0x04};

std::map<char, std::string> dosFolders() {
    // Emscripten starts with a umask of 0777, which leaves every new file
    // unreadable to the page; a Linux system's usual mask instead.
    ::umask(022);
    ::mkdir("/dos", 0777);
    std::map<char, std::string> folders;
    for (char letter = kFirstDosDrive; letter <= kLastDosDrive; ++letter) {
        folders[letter] = WebPc::dosFolder(letter);
        ::mkdir(folders[letter].c_str(), 0777);
    }
    return folders;
}

}  // namespace

WebPc::WebPc() : dos_(dosFolders()), staging_(kSlots * kSlotSize, 0) {}

bool WebPc::mount(DriveIndex drive, const std::string& folder, const std::string& name,
                  std::string& message) {
    if (drive >= drives_.size()) {
        message = name + ": no diskette drive beyond P";
        return false;
    }
    drives_[drive].reset();
    // The image is opened by its bare name, so that every message names it as the page does.
    auto image = std::make_unique<LoadedImage>();
    const bool moved = ::chdir(folder.c_str()) == 0;
    const LoadStatus status = moved ? loadImage(name, *image, message) : LoadStatus::Unreadable;
    (void)!::chdir("/");
    if (!moved) {
        message = name + ": cannot read the image: no such folder";
    }
    if (status != LoadStatus::Loaded) {
        return false;
    }
    log_.mountedImage(static_cast<char>('A' + drive), image->path, image->format, image->size,
                      sha256Hex(image->contents));
    log_.imageStepping(image->stepping.doubleStep, image->stepping.why);
    image->contents = {};  // the sector map holds everything the drive serves
    drives_[drive] = std::move(image);
    return true;
}

uint8_t WebPc::waitForKey() {
    page::showScreen(screen_.text(), screen_.cursorRow(), screen_.cursorColumn());
    const uint8_t key = page::nextKey();
    log_.keyTaken(key);
    return key;
}

void WebPc::writeTeletype(uint8_t character) {
    log_.printed(character);
    screen_.put(character);
}

void WebPc::resetDiskette(DriveIndex drive) {
    log_.diskReset(drive, drive < drives_.size() && drives_[drive] != nullptr);
}

std::array<uint8_t, 11> WebPc::tableInForce() const {
    if (vector_ == kWebBiosTableAddress) {
        return kBiosDisketteTable;
    }
    std::array<uint8_t, 11> table{};  // memory nothing was put in reads as zeros
    if (vector_.segment == kDataSegment && vector_.offset >= kFirstObjectOffset &&
        (vector_.offset - kFirstObjectOffset) % kObjectSpacing == 0) {
        const std::size_t index = (vector_.offset - kFirstObjectOffset) / kObjectSpacing;
        if (index < dataObjects_.size()) {
            std::memcpy(table.data(), dataObjects_[index], table.size());
        }
    }
    return table;
}

bool WebPc::readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                        uint8_t count, uint8_t* buffer) {
    const std::array<uint8_t, 11> table = tableInForce();
    const LoadedImage* image = drive < drives_.size() ? drives_[drive].get() : nullptr;
    // The converter reads into its I/O buffer only; any other address has no room.
    const std::span<uint8_t> memory =
        buffer == ioBuffer_.data() ? std::span<uint8_t>(ioBuffer_) : std::span<uint8_t>();
    const ControllerResult result = readSectorsFromMap(
        image != nullptr ? &image->tracks() : nullptr, std::span<const uint8_t, 11>(table),
        cylinder, head, firstSectorId, count, memory);
    const unsigned sectorSize = table[kTableSizeCode] <= 7 ? 128u << table[kTableSizeCode] : 0;
    log_.diskRead(drive, cylinder, head, firstSectorId, count, sectorSize, result);
    return result.failed;
}

FarAddress WebPc::farAddressOf(const void* object) {
    std::size_t index = 0;
    while (index < dataObjects_.size() && dataObjects_[index] != object) {
        ++index;
    }
    if (index == dataObjects_.size()) {
        dataObjects_.push_back(object);
    }
    return {static_cast<uint16_t>(kFirstObjectOffset + index * kObjectSpacing), kDataSegment};
}

void WebPc::storeSlot(BlockNumber slot, const uint8_t* block) {
    if (slot < kSlots) {
        std::memcpy(staging_.data() + slot * kSlotSize, block, kSlotSize);
    }
}

bool WebPc::createFile(const char* name, uint8_t, FileHandle& handle) {
    std::string why;
    const bool failed = dos_.create(name, handle, why);
    log_.fileCreate(name, failed, handle, why);
    return failed;
}

bool WebPc::writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot, uint16_t& taken) {
    std::string why;
    bool failed = false;
    taken = 0;
    if (std::size_t{firstSlot} * kSlotSize + count > staging_.size()) {
        why = "beyond the staging area";
        failed = true;
    } else {
        failed = dos_.write(handle, staging_.data() + firstSlot * kSlotSize, count, taken, why);
    }
    log_.fileWrite(handle, count, taken, failed, why);
    return failed;
}

bool WebPc::closeFile(FileHandle handle) {
    std::string why;
    const bool failed = dos_.close(handle, why);
    if (failed) {
        log_.fileClose(handle, true, why, {}, 0, {});
        return true;
    }
    const DosDrives::Completed& file = dos_.completed().back();
    log_.fileClose(handle, false, why, file.hostPath, file.bytes, sha256OfFile(file.hostPath));
    page::fileWritten(file.dosName, file.hostPath);
    return false;
}

void WebPc::terminate() {
    dos_.abandonOpenFiles();
    page::showScreen(screen_.text(), screen_.cursorRow(), screen_.cursorColumn());
    // The screen and any download link appear first; the report follows.
    page::yieldToPage();
    page::runEnded(log_.report());
    page::haltForever();
}
