// The emulated PC the converter runs on, all but its keyboard, its screen and
// how a run ends.
#include "emulated_pc/emulated_pc.h"

#include <cstring>
#include <span>

#include "emulated_pc/diskette/controller.h"
#include "emulated_pc/sha256.h"

namespace {

// Where the program's constant objects lie: one data segment, 16 bytes apart.
constexpr uint16_t kDataSegment = 0x1000;
// Object n lies at 0x0100 + n * 0x10, so the third one is at 0x0120. farAddressOf hands these
// offsets out and tableInForce turns them back into an index.
constexpr uint16_t kFirstObjectOffset = 0x0100;
// The spacing must not fall below 11, the bytes tableInForce reads from an object, or neighbours
// would overlap in the emulated segment.
constexpr uint16_t kObjectSpacing = 0x10;

}  // namespace

// The staging area starts as zeros, so a slot that storeSlot never filled is written to a file as
// a block of zero bytes.
EmulatedPc::EmulatedPc(Options options)
    : digests_(options.digests),
      dos_(std::move(options.directories), std::move(options.temporaryFiles)),
      log_(options.traceFd, options.knownTextAtEnd),
      staging_(std::size_t{kSlotCount} * kSlotBytes, 0) {}

// A drive number past the last drive is ignored, with or without an image.
void EmulatedPc::mount(DriveIndex drive, std::unique_ptr<MountedDisk> image) {
    if (drive >= drives_.size() || image == nullptr) {
        if (drive < drives_.size()) drives_[drive].reset();
        return;
    }
    const char letter = static_cast<char>('A' + drive);
    // Digests cost time and are wanted only in a report.
    log_.mountedImage(letter, image->path, image->format, image->size,
                      !digests_                 ? std::string()
                      : image->contents.empty() ? sha256OfFile(image->path)  // flux, read by track
                                                : sha256Hex(image->contents));
    log_.imageStepping(image->stepping().doubleStep, image->stepping().why,
                       image->stepping().againstImage);
    // This has to follow the digest above, which reads the same bytes.
    image->contents = {};  // the sector map holds everything the drive serves
    // The identity is taken before the image is moved into its drive, as `image` is null
    // afterwards.
    dos_.protect(std::string("the disk image in drive ") + letter, {image->device, image->inode});
    drives_[drive] = std::move(image);
}

// The log receives the missing key as it is, so it can tell exhausted input from a real Esc, while
// the program sees Esc in both cases.
uint8_t EmulatedPc::waitForKey() {
    const std::optional<uint8_t> key = nextKey();
    log_.keyTaken(key);
    return key.value_or(kEscKey);
}

void EmulatedPc::writeTeletype(uint8_t character) {
    log_.printed(character);
    show(character);
}

// The range check comes first, so a drive number above 15 is logged as having no disk instead of
// indexing past the array.
void EmulatedPc::resetDiskette(DriveIndex drive) {
    log_.diskReset(drive, drive < drives_.size() && drives_[drive] != nullptr);
}

// The vector is resolved to bytes: the BIOS table, one of the registered objects, or zeros for an
// address that belongs to neither.
std::array<uint8_t, 11> EmulatedPc::tableInForce() const {
    std::array<uint8_t, 11> table{};  // memory nothing was put in reads as zeros
    if (vector_ == kBiosDisketteTableAddress) {
        std::memcpy(table.data(), kBiosDisketteTable, table.size());
    } else if (vector_.segment == kDataSegment && vector_.offset >= kFirstObjectOffset &&
               (vector_.offset - kFirstObjectOffset) % kObjectSpacing == 0) {
        // This undoes farAddressOf: offset 0x0120 gives 0x20 / 0x10 = 2, the third object. Offsets
        // between two objects were ruled out above.
        const std::size_t index = (vector_.offset - kFirstObjectOffset) / kObjectSpacing;
        if (index < dataObjects_.size()) {
            // All 11 bytes are read, so an object whose address goes into the vector must be at
            // least that long and still exist.
            std::memcpy(table.data(), dataObjects_[index], table.size());
        }
    }
    return table;
}

bool EmulatedPc::readSectors(DriveIndex drive, uint8_t cylinder, uint8_t head,
                             uint8_t firstSectorId, uint8_t count, uint8_t* buffer) {
    // The table is fetched anew for each read, so a changed vector, or changed bytes behind it,
    // applies from the next call on.
    const std::array<uint8_t, 11> table = tableInForce();
    // An empty drive and a number out of range both become null, which is passed on as a missing
    // sector map.
    const MountedDisk* image = drive < drives_.size() ? drives_[drive].get() : nullptr;
    // The converter reads into its I/O buffer only; any other address has no room.
    const std::span<uint8_t> memory =
        buffer == ioBuffer_.data() ? std::span<uint8_t>(ioBuffer_) : std::span<uint8_t>();
    const ControllerResult result = readSectorsFromMap(
        image != nullptr ? &image->tracks() : nullptr, std::span<const uint8_t, 11>(table),
        cylinder, head, firstSectorId, count, memory);
    const uint8_t sizeCode = table[kTableSizeCode];
    // Size code 2 gives 128 << 2 = 512 bytes. A code above the highest gives 0, which also avoids
    // an oversized shift. The value serves the log only.
    const unsigned sectorSize = sizeCode <= diskette::kHighestSizeCode ? 128u << sizeCode : 0;
    log_.diskRead(drive, cylinder, head, firstSectorId, count, sectorSize, result);
    if (image != nullptr && result.status == diskette::kStatusTimeout) {
        log_.driveNotReady(result.reason);
    }
    // A flux image keeps the revolution each sector's data was read on.
    const Track* track = image != nullptr ? image->tracks().track(cylinder, head & 1) : nullptr;
    // Only the first sector of the request is looked up, whatever the count. A revolution of 0
    // leaves nothing to log.
    if (const Sector* sector = track != nullptr
                                   ? sectorFound(*track, cylinder, head, firstSectorId, sizeCode)
                                   : nullptr;
        sector != nullptr && sector->revolution != 0) {
        log_.sectorRevolution(drive, cylinder, head, firstSectorId, sector->revolution);
    }
    return result.failed;
}

FarAddress EmulatedPc::getDisketteVector() {
    log_.vectorRead(vector_);
    return vector_;
}

// Any address is accepted here; whether a table lies there is decided in tableInForce.
void EmulatedPc::setDisketteVector(FarAddress table) {
    vector_ = table;
    log_.vectorSet(table);
}

// Objects are told apart by address, so asking again for the same one gives the same far address.
// Only the pointer is kept, not the contents.
FarAddress EmulatedPc::farAddressOf(const void* object) {
    std::size_t index = 0;
    while (index < dataObjects_.size() && dataObjects_[index] != object) {
        ++index;
    }
    if (index == dataObjects_.size()) {
        dataObjects_.push_back(object);
    }
    return {static_cast<uint16_t>(kFirstObjectOffset + index * kObjectSpacing), kDataSegment};
}

// A slot number out of range is dropped without notice. `block` must supply kSlotBytes bytes.
void EmulatedPc::storeSlot(BlockNumber slot, const uint8_t* block) {
    if (slot < kSlotCount) {
        std::memcpy(staging_.data() + slot * kSlotBytes, block, kSlotBytes);
    }
}

// The attribute is not used.
bool EmulatedPc::createFile(const char* name, uint8_t, FileHandle& handle) {
    std::string why;
    const bool failed = dos_.create(name, handle, why);
    log_.fileCreate(name, failed, handle, why);
    return failed;
}

bool EmulatedPc::writeFile(FileHandle handle, uint16_t count, BlockNumber firstSlot,
                           uint16_t& taken) {
    std::string why;
    bool failed = false;
    taken = 0;
    // The sum is formed in std::size_t so that it cannot wrap at 16 bits. A write that ends
    // exactly at the end of the staging area is allowed; one that goes beyond fails before the
    // file is touched.
    if (std::size_t{firstSlot} * kSlotBytes + count > staging_.size()) {
        why = "beyond the staging area";
        failed = true;
    } else {
        failed = dos_.write(handle, staging_.data() + firstSlot * kSlotBytes, count, taken, why);
    }
    log_.fileWrite(handle, count, taken, failed, why);
    return failed;
}

bool EmulatedPc::closeFile(FileHandle handle) {
    std::string why;
    const std::size_t completedBefore = dos_.completed().size();
    const bool failed = dos_.close(handle, why);
    // Reading back() below is valid only if this close added an entry, so the count is compared as
    // well as the flag.
    if (failed || dos_.completed().size() == completedBefore) {
        log_.fileClose(handle, failed, why, {}, 0, {});
        return failed;
    }
    const DosDrives::Completed& file = dos_.completed().back();
    // The digest is read from the final path, after the rename, and so covers the file as it now
    // stands on the host.
    log_.fileClose(handle, false, why, file.hostPath, file.bytes,
                   digests_ ? sha256OfFile(file.hostPath) : std::string());
    fileCompleted(file);
    return false;
}

const CallRecord& EmulatedPc::endRun() {
    // This goes straight to the DOS drives, so the removal of open files is not logged as close
    // calls.
    dos_.abandonOpenFiles();
    log_.callsEnded();
    return log_.record();
}
