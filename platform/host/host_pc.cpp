// The emulated PC the converter runs on under Linux: terminal keyboard and
// screen, diskette drives A to P holding disk images, vector 1Eh with the
// table it points to, DOS drives as host directories.
#include "platform/host/host_pc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "emulated_pc/diskette/controller.h"
#include "emulated_pc/sha256.h"
#include "platform/host/clean_up.h"

namespace {

constexpr uint16_t kDataSegment = 0x1000;
constexpr uint16_t kFirstObjectOffset = 0x0100;
constexpr uint16_t kObjectSpacing = 0x10;

// The table a PC BIOS ROM carries for its diskette service.
constexpr std::array<uint8_t, 11> kBiosDisketteTable = {0xCF, 0x02, 0x25, 0x02, 0x08, 0x2A,
                                                        0xFF, 0x50, 0xF6, 0x19, 0x04};

// The time now in UTC, as ISO 8601 gives it.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

}  // namespace

HostPc::HostPc(HostConsole& console, Setup setup)
    : console_(console),
      setup_(std::move(setup)),
      dos_(setup_.directories, cleanup::trackSceneryFile),
      log_(setup_.trace ? STDERR_FILENO : -1),
      staging_(std::size_t{kSlotCount} * kSlotBytes, 0) {
    for (std::size_t i = 0; i < setup_.drives.size(); ++i) {
        if (LoadedImage* image = setup_.drives[i].get()) {
            const char letter = static_cast<char>('A' + i);
            // Digests cost time and are wanted only in a report.
            log_.mountedImage(letter, image->path, image->format, image->size,
                              !setup_.report ? std::string()
                              : image->contents.empty()
                                  ? sha256OfFile(image->path)  // flux, read by track
                                  : sha256Hex(image->contents));
            log_.imageStepping(image->stepping.doubleStep, image->stepping.why);
            image->contents = {};  // the sector map holds everything the drive serves
            dos_.protect(std::string("the disk image in drive ") + letter,
                         {image->device, image->inode});
        }
    }
    if (setup_.report) {
        dos_.protectEntry("the run report", setup_.report->directory, setup_.report->name);
        if (setup_.report->existing) {
            dos_.protect("the run report", *setup_.report->existing);
        }
    }
}

uint8_t HostPc::waitForKey() {
    console_.flush();
    const std::optional<uint8_t> key = console_.nextKey();
    log_.keyTaken(key);
    return key.value_or(kEscKey);
}

void HostPc::writeTeletype(uint8_t character) {
    log_.printed(character);
    console_.put(character);
}

void HostPc::resetDiskette(DriveIndex drive) {
    const bool present = drive < setup_.drives.size() && setup_.drives[drive] != nullptr;
    log_.diskReset(drive, present);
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
        image != nullptr ? &image->tracks() : nullptr, std::span<const uint8_t, 11>(table),
        cylinder, head, firstSectorId, count, memory);
    const unsigned sectorSize = table[3] <= 7 ? 128u << table[3] : 0;
    log_.diskRead(drive, cylinder, head, firstSectorId, count, sectorSize, result);
    // A flux image keeps the revolution each sector's data was read on.
    if (const Track* track = image != nullptr ? image->tracks().track(cylinder, head) : nullptr) {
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
    log_.vectorRead(vector_);
    return vector_;
}

void HostPc::setDisketteVector(FarAddress table) {
    vector_ = table;
    log_.vectorSet(table);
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
    log_.fileCreate(name, failed, handle, why);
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
    log_.fileWrite(handle, count, taken, failed, why);
    return failed;
}

bool HostPc::closeFile(FileHandle handle) {
    std::string why;
    const std::size_t completedBefore = dos_.completed().size();
    const bool failed = dos_.close(handle, why);
    if (!failed && dos_.completed().size() > completedBefore) {
        const DosDrives::Completed& file = dos_.completed().back();
        log_.fileClose(handle, false, why, file.hostPath, file.bytes,
                       setup_.report ? sha256OfFile(file.hostPath) : std::string());
    } else {
        log_.fileClose(handle, failed, why, {}, 0, {});
    }
    return failed;
}

void HostPc::terminate() {
    dos_.abandonOpenFiles();
    RunOutcome outcome = log_.outcome();
    log_.terminated(outcome);
    console_.flush();
    console_.endLine();
    console_.restoreTerminal();
    if (setup_.report) {
        std::string why;
        if (!writeReport(*setup_.report, log_.report(outcome, utcNow()), why)) {
            outcome.status = kReportNotWritten;
            outcome.summary +=
                "; the report " + setup_.report->path + " could not be written: " + why;
        }
    }
    const std::string line = "ksconv: " + outcome.summary + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::exit(outcome.status);
}
