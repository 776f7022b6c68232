// The emulated PC the converter runs on under Linux: terminal keyboard and
// screen, diskette drives A to P holding disk images, vector 1Eh with the
// table it points to, DOS drives as host directories.
#include "platform/host/host_pc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/diskette/controller.h"
#include "platform/host/sha256.h"

namespace {

constexpr uint16_t kDataSegment = 0x1000;
constexpr uint16_t kFirstObjectOffset = 0x0100;
constexpr uint16_t kObjectSpacing = 0x10;

// The table a PC BIOS ROM carries for its diskette service.
constexpr std::array<uint8_t, 11> kBiosDisketteTable = {0xCF, 0x02, 0x25, 0x02, 0x08, 0x2A,
                                                        0xFF, 0x50, 0xF6, 0x19, 0x04};

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string farText(FarAddress a) {
    return hex(a.segment, 4) + ":" + hex(a.offset, 4);
}

char driveLetter(DriveIndex drive) {
    return static_cast<char>('A' + drive);
}

}  // namespace

HostPc::HostPc(HostConsole& console, Setup setup)
    : console_(console),
      setup_(std::move(setup)),
      dos_(setup_.directories),
      staging_(std::size_t{kSlotCount} * kSlotBytes, 0) {
    for (std::size_t i = 0; i < setup_.drives.size(); ++i) {
        if (LoadedImage* image = setup_.drives[i].get()) {
            // Digests cost time and are wanted only in a report.
            log_.mountedImage(static_cast<char>('A' + i), image->path, image->format, image->size,
                              setup_.reportFd < 0 ? std::string()
                              : image->contents.empty()
                                  ? sha256OfFile(image->path)  // flux, read by track
                                  : sha256Hex(image->contents));
            log_.imageStepping(image->stepping.doubleStep, image->stepping.why);
            trace(std::string("drive ") + static_cast<char>('A' + i) + ": " + image->format + ", " +
                  (image->stepping.doubleStep ? "double" : "single") +
                  " step: " + image->stepping.why);
            image->contents = {};  // the sector map holds everything the drive serves
        }
    }
}

void HostPc::trace(const std::string& line) const {
    if (setup_.trace) {
        const std::string text = "ksconv: " + line + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
}

uint8_t HostPc::waitForKey() {
    console_.flush();
    const std::optional<uint8_t> key = console_.nextKey();
    if (!key) {
        const char message[] = "ksconv: the keyboard input ended; the run ends as Esc would\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        trace("key: none left, Esc");
        return kEscKey;
    }
    trace("key: " + hex(*key, 2));
    return *key;
}

void HostPc::writeTeletype(uint8_t character) {
    trace("teletype: " + hex(character, 2));
    console_.put(character);
}

void HostPc::resetDiskette(DriveIndex drive) {
    const bool present = drive < setup_.drives.size() && setup_.drives[drive] != nullptr;
    trace(std::string("reset drive ") + driveLetter(drive) + (present ? ": done" : ": no disk"));
    log_.diskReset(drive);
}

std::array<uint8_t, 11> HostPc::tableInForce() const {
    if (vector_ == kBiosDisketteTableAddress) {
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

bool HostPc::readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                         uint8_t count, uint8_t* buffer) {
    const std::array<uint8_t, 11> table = tableInForce();
    const LoadedImage* image = drive < setup_.drives.size() ? setup_.drives[drive].get() : nullptr;
    // The converter reads into its I/O buffer only; any other address has no room.
    const std::span<uint8_t> memory =
        buffer == ioBuffer_.data() ? std::span<uint8_t>(ioBuffer_) : std::span<uint8_t>();
    const ControllerResult result = readSectorsFromMap(
        image != nullptr ? &image->map : nullptr, std::span<const uint8_t, 11>(table), cylinder,
        head, firstSectorId, count, memory);
    const unsigned sectorSize = table[3] <= 7 ? 128u << table[3] : 0;
    trace(std::string("read drive ") + driveLetter(drive) + " cylinder " +
          std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
          std::to_string(firstSectorId) + " count " + std::to_string(count) + " size " +
          std::to_string(sectorSize) + ": " + (result.failed ? "failed, " + result.reason : "ok"));
    log_.diskRead(drive, cylinder, head, firstSectorId, count, sectorSize, result.failed,
                  result.reason);
    // A flux image keeps the revolution each sector's data was read on.
    if (const Track* track = image != nullptr ? image->map.track(cylinder, head) : nullptr) {
        for (const Sector& sector : track->sectors) {
            if (sector.hasIdField && sector.sectorId == firstSectorId &&
                sector.sizeCode == table[3] && sector.revolution != 0) {
                log_.sectorRevolution(drive, cylinder, head, firstSectorId, sector.revolution);
                break;
            }
        }
    }
    return result.failed;
}

FarAddress HostPc::getDisketteVector() {
    trace("get vector 1Eh: " + farText(vector_));
    return vector_;
}

void HostPc::setDisketteVector(FarAddress table) {
    vector_ = table;
    trace("set vector 1Eh: " + farText(table));
}

FarAddress HostPc::farAddressOf(const void* object) {
    std::size_t index = 0;
    while (index < dataObjects_.size() && dataObjects_[index] != object) {
        ++index;
    }
    if (index == dataObjects_.size()) {
        dataObjects_.push_back(object);
    }
    return {static_cast<uint16_t>(kFirstObjectOffset + index * kObjectSpacing), kDataSegment};
}

void HostPc::storeSlot(BlockNumber slot, const uint8_t* block) {
    if (slot < kSlotCount) {
        std::memcpy(staging_.data() + slot * kSlotBytes, block, kSlotBytes);
    }
}

bool HostPc::createFile(const char* name, uint8_t, FileHandle& handle) {
    std::string why;
    const bool failed = dos_.create(name, handle, why);
    trace(std::string("create ") + name +
          (failed ? ": failed, " + why : ": handle " + std::to_string(handle)));
    if (failed) {
        log_.fileCreateFailed(name, why);
    } else {
        log_.fileCreated(name);
        fileNames_[handle] = name;
    }
    return failed;
}

bool HostPc::writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot, uint16_t& taken) {
    std::string why;
    bool failed = false;
    taken = 0;
    if (std::size_t{firstSlot} * kSlotBytes + count > staging_.size()) {
        why = "beyond the staging area";
        failed = true;
    } else {
        failed = dos_.write(handle, staging_.data() + firstSlot * kSlotBytes, count, taken, why);
    }
    trace("write handle " + std::to_string(handle) + ": " + std::to_string(count) +
          " bytes asked, " + std::to_string(taken) + " taken" +
          (failed ? ", failed, " + why : (taken < count ? ", short: " + why : "")));
    if (failed || taken < count) {
        log_.fileFailed(fileNames_[handle], failed ? "write" : "short write", why);
    }
    return failed;
}

bool HostPc::closeFile(FileHandle handle) {
    std::string why;
    const bool failed = dos_.close(handle, why);
    trace("close handle " + std::to_string(handle) + (failed ? ": failed, " + why : ": done"));
    if (failed) {
        log_.fileFailed(fileNames_[handle], "close", why);
    } else if (!dos_.completed().empty()) {
        const DosDrives::Completed& file = dos_.completed().back();
        log_.fileWritten(file.dosName, file.hostPath, file.bytes,
                         setup_.reportFd >= 0 ? sha256OfFile(file.hostPath) : std::string());
    }
    return failed;
}

void HostPc::writeReport() {
    if (setup_.reportFd < 0) {
        return;
    }
    const std::string text = log_.report().dump(2) + "\n";
    if (::ftruncate(setup_.reportFd, 0) != 0 || ::pwrite(setup_.reportFd, text.data(), text.size(),
                                                         0) != static_cast<ssize_t>(text.size())) {
        const char message[] = "ksconv: the run report could not be written\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    }
    ::close(setup_.reportFd);
    setup_.reportFd = -1;
}

void HostPc::terminate() {
    trace("terminate: status 0");
    dos_.abandonOpenFiles();
    writeReport();
    console_.flush();
    console_.restoreTerminal();
    std::exit(0);
}
