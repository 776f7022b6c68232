// The emulated diskette controller behind INT 13h function 02h (read sectors):
// the PC's read rules on an image's sector map, with the reason for a
// failure in words and the sectors the read went past or transferred.
#include "emulated_pc/diskette/controller.h"

#include <cstring>

namespace {

const char* reasonText(diskette::Failure failure) {
    switch (failure) {
        case diskette::Failure::None:
            return "";
        case diskette::Failure::SizeCodeAboveSeven:
            return "sector size code above 7";
        case diskette::Failure::NoSectorsRequested:
            return "no sectors requested";
        case diskette::Failure::LargerThanRoom:
            return "request larger than the buffer";
        case diskette::Failure::NoDisk:
            return "no disk";
        case diskette::Failure::TrackNotFormatted:
            return "track not formatted";
        case diskette::Failure::FmTrack:
            return "FM track";
        case diskette::Failure::NoSuchId:
            return "no such ID on the track";
        case diskette::Failure::SizeMismatch:
            return "size mismatch";
        case diskette::Failure::NoData:
            return "no data";
        case diskette::Failure::DataError:
            return "data error";
        case diskette::Failure::PastEndOfTrack:
            return "past the end of track";
        case diskette::Failure::MediaFailed:
            return "stored bytes unreadable";
    }
    return "unknown failure";
}

// A track's sectors as the read rules see them.
class TrackSectors {
  public:
    using TrackRef = const Track*;

    uint32_t sectorCount(const Track* track) const {
        return static_cast<uint32_t>(track->sectors.size());
    }
    diskette::SectorFacts sector(const Track* track, uint32_t index) const {
        const Sector& s = track->sectors[index];
        // Sectors hold at most 16 KiB; only whether fewer are stored matters.
        const uint16_t stored =
            static_cast<uint16_t>(s.data.size() < 0xFFFF ? s.data.size() : 0xFFFF);
        return {s.hasIdField, s.hasData,  s.deleted,  s.dataError, s.cylinder,
                s.head,       s.sectorId, s.sizeCode, stored};
    }
};

// The drive the read rules see: the image's tracks, the caller's buffer, and
// the lists the result carries.
class MapDrive : public TrackSectors {
  public:
    MapDrive(const TrackSource* disk, std::span<uint8_t> buffer, ControllerResult& result)
        : disk_(disk), buffer_(buffer), result_(result) {}

    bool present() const { return disk_ != nullptr; }
    // A track the image could not decode gives no address mark; why is kept.
    // A drive that does not answer gives none either, and says why.
    const Track* track(uint8_t cylinder, uint8_t head) {
        lastHead_ = head;
        const Track* track = disk_->track(cylinder, head);
        if (track == nullptr) {
            notReady_ = disk_->notReady();
        }
        if (track != nullptr && !track->damage.empty()) {
            damage_ = track->damage;
            return nullptr;
        }
        return track;
    }
    bool frequencyModulation(const Track* track) const { return track->frequencyModulation; }

    bool copy(const Track* track, uint32_t index, uint16_t bytes, uint32_t bufferOffset) {
        std::memcpy(buffer_.data() + bufferOffset, track->sectors[index].data.data(), bytes);
        return true;
    }
    void zero(uint32_t bufferOffset, uint32_t bytes) {
        std::memset(buffer_.data() + bufferOffset, 0, bytes);
    }
    void skipped(uint8_t head, uint8_t sectorId) {
        result_.skippedDeleted.push_back({head, sectorId});
    }
    void moved(uint8_t head, uint8_t sectorId) { result_.transferred.push_back({head, sectorId}); }

    // The side the read was on when it ended, and what was wrong with its track.
    uint8_t lastHead() const { return lastHead_; }
    const std::string& damage() const { return damage_; }
    const std::string& notReady() const { return notReady_; }

  private:
    const TrackSource* disk_;
    uint8_t lastHead_ = 0;
    std::string damage_;
    std::string notReady_;
    std::span<uint8_t> buffer_;
    ControllerResult& result_;
};

}  // namespace

ControllerResult readSectorsFromMap(const TrackSource* disk,
                                    std::span<const uint8_t, kDisketteTableBytes> table,
                                    uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                                    uint8_t count, std::span<uint8_t> buffer) {
    ControllerResult result;
    MapDrive drive(disk, buffer, result);
    const diskette::ReadRequest request{count, cylinder, firstSectorId, head,
                                        static_cast<uint32_t>(buffer.size())};
    const diskette::ReadResult read =
        diskette::ReadRules<MapDrive>::read(drive, table.data(), request);
    result.failed = read.status != diskette::kStatusOk;
    result.reason = reasonText(read.failure);
    result.status = read.status;
    if (result.failed && !drive.damage().empty()) {
        result.reason = "damaged track: " + drive.damage();
    }
    // The controller waited for a drive that never answered: a time-out.
    if (result.failed && !drive.notReady().empty()) {
        result.reason = drive.notReady();
        result.status = diskette::kStatusTimeout;
    }
    // A drive reading a real disk may look at the track again on the next read.
    if (result.failed && disk != nullptr) {
        disk->readFailed(cylinder, drive.lastHead() & 1);
    }
    return result;
}

const Sector* sectorFound(const Track& track, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                          uint8_t sizeCode) {
    TrackSectors sectors;
    uint32_t index = 0;
    bool otherSize = false;
    return diskette::findSector(sectors, &track, cylinder, head, sectorId, sizeCode, index,
                                otherSize)
               ? &track.sectors[index]
               : nullptr;
}
