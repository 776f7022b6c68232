// MFM cells of a PC double-density track.
#include "tools/mfm_track_encoder.h"

#include <algorithm>

#include "image/mfm/mfm_track_decoder.h"

namespace {

// Lays out one turn of a track as MFM cells packed eight to a byte. encodeMfmTrack drives a single
// CellWriter from the index gap to the end of the turn, and field() writes the sync run, marks,
// bytes and CRC that ID and data fields share. The last data bit carries over between calls and
// decides the next clock cell, so cells have to be written strictly in track order.
class CellWriter {
  public:
    explicit CellWriter(EncodedCells& out) : out_(out) {}

    void cell(bool one) {
        // A zero byte is added at each multiple of eight cells, so only ones need setting: cell 10
        // is mask 0x20 of byte 1.
        if ((out_.count >> 3) >= out_.bits.size()) {
            out_.bits.push_back(0);
        }
        if (one) {
            out_.bits[out_.count >> 3] |= static_cast<uint8_t>(0x80u >> (out_.count & 7));
        }
        ++out_.count;
    }

    // A byte with its clock cells: a clock is 1 between two data zeros.
    void byte(uint8_t value) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = (value >> bit) & 1;
            cell(!data && !lastData_);
            cell(data);
            lastData_ = data;
        }
    }

    // Cells as they stand: the sync marks with a clock cell left out.
    void raw(uint16_t cells, bool lastDataBit) {
        for (int bit = 15; bit >= 0; --bit) {
            cell((cells >> bit) & 1);
        }
        // The next byte's first clock depends on this bit: A1h ends in a one, C2h in a zero.
        lastData_ = lastDataBit;
    }

    void repeat(uint8_t value, std::size_t times) {
        for (std::size_t i = 0; i < times; ++i) {
            byte(value);
        }
    }

  private:
    EncodedCells& out_;
    bool lastData_ = false;
};

constexpr uint16_t kA1Sync = 0x4489;
constexpr uint16_t kC2Sync = 0x5224;

void field(CellWriter& writer, const std::vector<uint8_t>& bytes, bool wrongCrc) {
    writer.repeat(0x00, 12);
    for (int i = 0; i < 3; ++i) {
        writer.raw(kA1Sync, true);
    }
    // The CRC takes in the three A1h bytes, though they go out through raw(), as byte() would put
    // the left-out clock back.
    std::vector<uint8_t> all = {0xA1, 0xA1, 0xA1};
    all.insert(all.end(), bytes.begin(), bytes.end());
    uint16_t crc = mfmCrc(all);
    if (wrongCrc) {
        crc ^= 0x5A5A;
    }
    for (const uint8_t b : bytes) {
        writer.byte(b);
    }
    writer.byte(static_cast<uint8_t>(crc >> 8));
    writer.byte(static_cast<uint8_t>(crc));
}

}  // namespace

EncodedCells encodeMfmTrack(const Track& track, std::size_t cellsPerTurn) {
    EncodedCells out;
    out.bits.reserve(cellsPerTurn / 8 + 1);
    CellWriter writer(out);
    writer.repeat(0x4E, 80);
    writer.repeat(0x00, 12);
    for (int i = 0; i < 3; ++i) {
        writer.raw(kC2Sync, false);
    }
    writer.byte(0xFC);
    writer.repeat(0x4E, 50);
    for (const Sector& sector : track.sectors) {
        if (sector.hasIdField) {
            field(writer, {0xFE, sector.cylinder, sector.head, sector.sectorId, sector.sizeCode},
                  sector.idError);
            writer.repeat(0x4E, 22);
        }
        if (sector.hasData && !sector.idError) {
            std::vector<uint8_t> data = {static_cast<uint8_t>(sector.deleted ? 0xF8 : 0xFB)};
            data.insert(data.end(), sector.data.begin(), sector.data.end());
            field(writer, data, sector.dataError);
        }
        writer.repeat(0x4E, sector.sizeCode >= 3 ? 60 : 84);
    }
    // Whole gap bytes while 16 cells still fit, then zero cells for a remainder under 16. A track
    // already past `cellsPerTurn` skips both loops and stays longer.
    while (out.count + 16 <= cellsPerTurn) {
        writer.byte(0x4E);
    }
    while (out.count < cellsPerTurn) {
        writer.cell(false);
    }
    return out;
}
