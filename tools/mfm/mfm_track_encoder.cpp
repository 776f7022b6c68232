// MFM cells of a PC track, at its data rate.
#include "tools/mfm/mfm_track_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "image/mfm/mfm_track_decoder.h"

namespace {

constexpr uint16_t kA1Sync = 0x4489;  // A1h with the clock between bits 4 and 5 left out
constexpr uint16_t kC2Sync = 0x5224;  // C2h with the clock between bits 3 and 4 left out
constexpr uint8_t kIndexMark = 0xFC;
constexpr uint8_t kIdMark = 0xFE;
constexpr uint8_t kDataMark = 0xFB;
constexpr uint8_t kDeletedDataMark = 0xF8;
constexpr uint8_t kGapByte = 0x4E;
// Turns a right CRC into a wrong one: any change would, this one changes both bytes.
constexpr uint16_t kSpoiledCrc = 0x5A5A;

class CellWriter {
  public:
    explicit CellWriter(PackedCells& out) : out_(out) {}

    // A fixture with a cell missing would be quietly wrong: stop instead.
    void cell(bool one) {
        if (!out_.push(one)) {
            std::fprintf(stderr, "encodeMfmTrack: a track longer than %zu cells\n", out_.limit());
            std::abort();
        }
    }

    // A byte with its clock cells: a clock is 1 between two data zeros.
    void byte(uint8_t value) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = ((value >> bit) & 1) != 0;
            cell(!data && !lastData_);
            cell(data);
            lastData_ = data;
        }
    }

    void bytes(std::span<const uint8_t> values) {
        for (const uint8_t value : values) {
            byte(value);
        }
    }

    void repeat(uint8_t value, std::size_t times) {
        for (std::size_t i = 0; i < times; ++i) {
            byte(value);
        }
    }

    // A sync mark three times: its cells as they stand, a clock cell left out.
    void sync(uint16_t cells) {
        for (int time = 0; time < 3; ++time) {
            for (int bit = 15; bit >= 0; --bit) {
                cell(((cells >> bit) & 1) != 0);
            }
        }
        lastData_ = (cells & 1) != 0;
    }

  private:
    PackedCells& out_;
    bool lastData_ = false;
};

// The sync run, A1 A1 A1, the mark, the body and the CRC over all of them.
void field(CellWriter& writer, uint8_t mark, std::span<const uint8_t> body, bool wrongCrc) {
    writer.repeat(0x00, kMfmSyncBytes);
    writer.sync(kA1Sync);
    const uint8_t head[] = {0xA1, 0xA1, 0xA1, mark};
    uint16_t crc = mfmCrc(body, mfmCrc(head));
    if (wrongCrc) {
        crc ^= kSpoiledCrc;
    }
    writer.byte(mark);
    writer.bytes(body);
    writer.byte(static_cast<uint8_t>(crc >> 8));
    writer.byte(static_cast<uint8_t>(crc));
}

}  // namespace

TrackTiming trackTiming(const Track& track) {
    const unsigned rate = track.statedRateKbps != 0 ? track.statedRateKbps : track.foundRateKbps;
    // A turn of a 300 rpm drive lasts 200 ms, of a 360 rpm one 166.7 ms.
    const double turnMs = rate == 300 ? 1000.0 / 6 : 200.0;
    TrackTiming timing;
    timing.kbps = rate != 0 ? rate : timing.kbps;
    timing.cellNs = 1e6 / (2.0 * timing.kbps);
    timing.cellsPerTurn = static_cast<std::size_t>(std::lround(turnMs * 1e6 / timing.cellNs));
    return timing;
}

PackedCells encodeMfmTrack(const Track& track, std::size_t cellsPerTurn) {
    PackedCells out(std::max(cellsPerTurn, kMaxTrackCells));
    out.reserve(cellsPerTurn);
    CellWriter writer(out);
    writer.repeat(kGapByte, kMfmGap4a);
    writer.repeat(0x00, kMfmSyncBytes);
    writer.sync(kC2Sync);
    writer.byte(kIndexMark);
    writer.repeat(kGapByte, kMfmGap1);
    for (const Sector& sector : track.sectors) {
        if (sector.hasIdField) {
            const uint8_t id[] = {sector.cylinder, sector.head, sector.sectorId, sector.sizeCode};
            field(writer, kIdMark, id, sector.idError);
            writer.repeat(kGapByte, kMfmGap2);
        }
        if (sector.hasData) {
            field(writer, sector.deleted ? kDeletedDataMark : kDataMark, sector.data,
                  sector.dataError);
        }
        writer.repeat(kGapByte, mfmGap3(sector.sizeCode));
    }
    while (out.count() + 16 <= cellsPerTurn) {
        writer.byte(kGapByte);
    }
    while (out.count() < cellsPerTurn) {
        writer.cell(false);
    }
    return out;
}
