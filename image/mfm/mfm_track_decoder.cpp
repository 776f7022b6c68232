// From a track's MFM bit cells to the sectors on it.
#include "image/mfm/mfm_track_decoder.h"

#include <algorithm>
#include <array>

namespace {

// A1 with the clock cell before its sixth data bit missing, three times.
constexpr uint64_t kSyncCells = 0x448944894489;
constexpr uint64_t kSyncMask = 0xFFFFFFFFFFFF;
constexpr std::size_t kSyncLength = 48;
constexpr uint16_t kSyncWordCells = 0x4489;
// CRC register after A1 A1 A1.
constexpr uint16_t kCrcAfterSync = 0xCDB4;

constexpr uint8_t kIdMark = 0xFE;
constexpr uint8_t kDataMark = 0xFB;
constexpr uint8_t kDeletedDataMark = 0xF8;

// FM ID address mark: data FEh with clock C7h, at the FM cell rate and at
// twice that rate (each FM cell stored as a cell and an empty one).
constexpr uint32_t kFmIdMarkCells = 0xF57E;

constexpr uint64_t doubledCells(uint32_t cells) {
    uint64_t result = 0;
    for (int bit = 15; bit >= 0; --bit) {
        result = result << 2 | (uint64_t{(cells >> bit) & 1u} << 1);
    }
    return result;
}
constexpr uint64_t kFmIdDoubled = doubledCells(kFmIdMarkCells);

// The window after an ID's CRC within which its data mark must begin, in
// bytes: gap 2 (22 bytes of 4Eh) and 12 sync bytes on a PC track, with room.
constexpr std::size_t kDataWindowBytes = 64;
constexpr unsigned kLargestSizeCode = 7;

constexpr std::size_t kCellsPerByte = 16;

// The data bits of 16 MFM cells (every second cell, from the second).
uint8_t dataBits(uint32_t cells) {
    uint32_t x = cells & 0x5555;
    x = (x | x >> 1) & 0x3333;
    x = (x | x >> 2) & 0x0F0F;
    x = (x | x >> 4) & 0x00FF;
    return static_cast<uint8_t>(x);
}

class CellReader {
  public:
    CellReader(MfmCells cells, bool wrap)
        : bytes_(cells.bytes),
          count_(std::min({cells.count, cells.bytes.size() * 8, kMaxTrackCells})),
          wrap_(wrap && count_ > 0) {}

    std::size_t count() const { return count_; }

    uint8_t byteAt(std::size_t index) const { return bytes_[index]; }

    bool cell(std::size_t i) const { return ((bytes_[i >> 3] >> (7 - (i & 7))) & 1u) != 0; }

    // The 16 cells from `position`, MSB first; false past the end (or, when
    // wrapping, past one more turn).
    bool sixteen(std::size_t position, uint32_t& out) const {
        if (position + kCellsPerByte <= count_) {
            const std::size_t at = position >> 3;
            if (at + 2 < bytes_.size()) {
                const uint32_t three =
                    uint32_t{bytes_[at]} << 16 | uint32_t{bytes_[at + 1]} << 8 | bytes_[at + 2];
                out = (three >> (8 - (position & 7))) & 0xFFFF;
                return true;
            }
        } else if (!wrap_ || position + kCellsPerByte > 2 * count_) {
            return false;
        }
        uint32_t value = 0;
        for (std::size_t i = 0; i < kCellsPerByte; ++i) {
            std::size_t at = position + i;
            if (at >= count_) {
                at -= count_;
            }
            value = value << 1 | (cell(at) ? 1u : 0u);
        }
        out = value;
        return true;
    }

    // `out.size()` bytes whose cells start at `position`.
    bool bytes(std::size_t position, std::span<uint8_t> out) const {
        for (uint8_t& byte : out) {
            uint32_t cells = 0;
            if (!sixteen(position, cells)) {
                return false;
            }
            byte = dataBits(cells);
            position += kCellsPerByte;
        }
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
    std::size_t count_;
    bool wrap_;
};

// The last ID field seen, until a data field or another ID follows it.
struct PendingId {
    bool active = false;
    std::size_t sectorIndex = 0;
    std::size_t end = 0;  // the cell after its CRC
    bool good = false;
};

class TrackDecoder {
  public:
    TrackDecoder(const CellReader& cells, bool wrap, MfmTrackReport& report)
        : cells_(cells), wrap_(wrap), report_(report) {}

    void decode(Track& track) {
        uint64_t shift = 0;
        std::size_t filled = 0;
        unsigned marks = 0;
        const std::size_t count = cells_.count();
        // A sync must start within the turn; its field may run past the index.
        const std::size_t scanEnd = count + kSyncLength - 1;
        std::size_t i = 0;
        while (i < scanEnd) {
            std::size_t syncEnd = 0;  // the last cell of a sync found, plus one
            if ((i & 7) == 0 && i + 8 <= count) {
                // Eight cells at once: a sync may end at any of them.
                const uint64_t next = shift << 8 | cells_.byteAt(i >> 3);
                for (unsigned k = 8; k-- > 0;) {
                    if (filled + 8 - k >= kSyncLength && ((next >> k) & kSyncMask) == kSyncCells) {
                        syncEnd = i + 8 - k;
                        shift = next >> k;
                        filled += 8 - k;
                        break;
                    }
                }
                if (syncEnd == 0) {
                    shift = next;
                    filled += 8;
                    i += 8;
                    continue;
                }
            } else {
                uint32_t bit = 0;
                if (i < count) {
                    bit = cells_.cell(i) ? 1 : 0;
                } else if (!wrapCell(i - count, bit)) {
                    break;
                }
                shift = shift << 1 | bit;
                ++filled;
                ++i;
                if (filled < kSyncLength || (shift & kSyncMask) != kSyncCells) {
                    continue;
                }
                syncEnd = i;
            }
            if (++marks > kMaxMarksPerTrack) {
                report_.markLimitReached = true;
                break;
            }
            const std::size_t resume = handleMark(syncEnd, track);
            i = syncEnd;
            if (resume > syncEnd) {
                i = resume;
                filled = 0;
                shift = 0;
            }
        }
        closePending(track);
        if (track.sectors.empty() && report_.idFields == 0 && report_.dataFields == 0) {
            countFmMarks();
            track.frequencyModulation = report_.fmMarks >= 2;
        }
    }

    // FM ID marks, at the FM cell rate or stored at twice that rate.
    void countFmMarks() {
        uint64_t shift = 0;
        for (std::size_t i = 0; i < cells_.count(); ++i) {
            shift = shift << 1 | (cells_.cell(i) ? 1u : 0u);
            if ((i >= 15 && (shift & 0xFFFF) == kFmIdMarkCells) ||
                (i >= 31 && (shift & 0xFFFFFFFF) == kFmIdDoubled)) {
                ++report_.fmMarks;
            }
        }
    }

  private:
    bool wrapCell(std::size_t i, uint32_t& bit) const {
        if (!wrap_ || i >= cells_.count()) {
            return false;
        }
        bit = cells_.cell(i) ? 1 : 0;
        return true;
    }

    // The mark after a sync ends at `fieldStart`; returns where to go on.
    std::size_t handleMark(std::size_t fieldStart, Track& track) {
        uint32_t markCells = 0;
        if (!cells_.sixteen(fieldStart, markCells) || markCells == kSyncWordCells) {
            return fieldStart;  // a fourth A1: the next position finds it as the third
        }
        const uint8_t mark = dataBits(markCells);
        if (mark == kIdMark) {
            return handleId(fieldStart, track);
        }
        if (mark == kDataMark || mark == kDeletedDataMark) {
            return handleData(fieldStart, mark == kDeletedDataMark, track);
        }
        return fieldStart;
    }

    std::size_t handleId(std::size_t fieldStart, Track& track) {
        std::array<uint8_t, 10> field{0xA1, 0xA1, 0xA1, kIdMark};
        if (!cells_.bytes(fieldStart + kCellsPerByte, std::span(field).subspan(4))) {
            return fieldStart;
        }
        closePending(track);
        ++report_.idFields;
        Sector sector;
        sector.cylinder = field[4];
        sector.head = field[5];
        sector.sectorId = field[6];
        sector.sizeCode = field[7];
        sector.hasData = false;
        const bool good = mfmCrc(field) == 0;
        if (!good) {
            ++report_.idCrcErrors;
            sector.idError = true;
            sector.dataError = true;
        }
        track.sectors.push_back(std::move(sector));
        const std::size_t end = fieldStart + 7 * kCellsPerByte;
        pending_ = PendingId{true, track.sectors.size() - 1, end, good};
        return end;
    }

    std::size_t handleData(std::size_t fieldStart, bool deleted, Track& track) {
        ++report_.dataFields;
        const std::size_t syncStart = fieldStart - kSyncLength;
        if (pending_.active && pending_.good && syncStart >= pending_.end &&
            syncStart - pending_.end <= kDataWindowBytes * kCellsPerByte) {
            Sector& owner = track.sectors[pending_.sectorIndex];
            pending_ = PendingId{};
            const std::size_t size = std::size_t{128}
                                     << std::min<unsigned>(owner.sizeCode, kLargestSizeCode);
            std::vector<uint8_t> field(4 + size + 2);
            field[0] = field[1] = field[2] = 0xA1;
            field[3] = deleted ? kDeletedDataMark : kDataMark;
            if (!cells_.bytes(fieldStart + kCellsPerByte, std::span(field).subspan(4))) {
                // The field runs past the cells: the ID is there, its data is not.
                ++report_.idsWithoutData;
                return fieldStart;
            }
            owner.hasData = true;
            owner.deleted = deleted;
            owner.dataError = mfmCrc(field) != 0;
            if (owner.dataError) {
                ++report_.dataCrcErrors;
            }
            owner.data.assign(field.begin() + 4,
                              field.begin() + 4 + static_cast<std::ptrdiff_t>(size));
            return fieldStart + (1 + size + 2) * kCellsPerByte;
        }
        closePending(track);
        return orphanData(fieldStart, deleted, track);
    }

    // Data that no good ID owns: kept when some sector size ends it with a
    // good CRC, so that the map shows it; no read can find it.
    std::size_t orphanData(std::size_t fieldStart, bool deleted, Track& track) {
        ++report_.dataWithoutId;
        uint16_t crc =
            mfmCrc(std::array<uint8_t, 1>{deleted ? kDeletedDataMark : kDataMark}, kCrcAfterSync);
        std::vector<uint8_t> data;
        std::size_t position = fieldStart + kCellsPerByte;
        for (unsigned code = 0; code <= kLargestSizeCode; ++code) {
            const std::size_t size = std::size_t{128} << code;
            const std::size_t have = data.size();
            data.resize(size);
            if (!cells_.bytes(position, std::span(data).subspan(have))) {
                return fieldStart;
            }
            crc = mfmCrc(std::span<const uint8_t>(data).subspan(have), crc);
            position += (size - have) * kCellsPerByte;
            std::array<uint8_t, 2> stored{};
            if (!cells_.bytes(position, stored)) {
                return fieldStart;
            }
            if (mfmCrc(stored, crc) == 0) {
                Sector sector;
                sector.hasIdField = false;
                sector.sizeCode = static_cast<uint8_t>(code);
                sector.deleted = deleted;
                sector.data = std::move(data);
                track.sectors.push_back(std::move(sector));
                return position + 2 * kCellsPerByte;
            }
        }
        return fieldStart;
    }

    void closePending(Track&) {
        if (pending_.active && pending_.good) {
            ++report_.idsWithoutData;
        }
        pending_ = PendingId{};
    }

    const CellReader& cells_;
    bool wrap_;
    MfmTrackReport& report_;
    PendingId pending_;
};

// Keeps one copy of each ID, the first with good data, else the first seen.
void mergeRepeats(Track& track) {
    std::vector<Sector> kept;
    for (Sector& sector : track.sectors) {
        if (!sector.hasIdField) {
            kept.push_back(std::move(sector));
            continue;
        }
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Sector& k) {
            return k.hasIdField && k.cylinder == sector.cylinder && k.head == sector.head &&
                   k.sectorId == sector.sectorId && k.sizeCode == sector.sizeCode;
        });
        if (same == kept.end()) {
            kept.push_back(std::move(sector));
            continue;
        }
        const bool keptGood = same->hasData && !same->dataError;
        const bool newGood = sector.hasData && !sector.dataError;
        if (!keptGood && (newGood || (!same->hasData && sector.hasData))) {
            *same = std::move(sector);
        }
    }
    track.sectors = std::move(kept);
}

}  // namespace

uint16_t mfmCrc(std::span<const uint8_t> bytes, uint16_t crc) {
    for (const uint8_t byte : bytes) {
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

Track decodeMfmTrack(MfmCells cells, uint8_t cylinder, uint8_t head,
                     const MfmDecodeOptions& options, MfmTrackReport* report) {
    MfmTrackReport local;
    MfmTrackReport& counts = report != nullptr ? *report : local;
    counts = MfmTrackReport{};
    Track track;
    track.cylinder = cylinder;
    track.head = head;
    const CellReader reader(cells, options.wrapAround);
    TrackDecoder decoder(reader, options.wrapAround, counts);
    decoder.decode(track);
    if (options.mergeRepeats) {
        mergeRepeats(track);
    }
    return track;
}
