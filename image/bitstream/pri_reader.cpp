// PCE bitstream images (.PRI): chunks of track headers and MFM cells.
#include "image/bitstream/pri_reader.h"

#include <cstring>

#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/io/pce_chunks.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// Walks the chunks in file order, carrying the latest track header from its TRAK chunk to the DATA
// chunk that uses it, where the cells become one decoded track. One TrackHeader is reused for the
// whole file, and its two flags enforce that pairing. Tracks gather in a local map that reaches
// the caller only once the END chunk is met, so a failed read leaves the caller's map empty.
constexpr uint32_t kHeaderChunk = pceChunkId("PRI ");
constexpr uint32_t kEndChunk = pceChunkId("END ");
constexpr uint32_t kTrackChunk = pceChunkId("TRAK");
constexpr uint32_t kDataChunk = pceChunkId("DATA");

struct TrackHeader {
    uint32_t cylinder = 0;
    uint32_t head = 0;
    uint32_t cells = 0;
    bool present = false;
    bool decoded = false;
};

// The fields are filled before they are checked, so the header is usable only when this returns
// true.
bool readTrackHeader(const PceChunk& chunk, const SectorMap& map, TrackHeader& header,
                     std::string& error) {
    ByteReader r(chunk.data);
    uint32_t clock = 0;
    if (!r.u32be(header.cylinder) || !r.u32be(header.head) || !r.u32be(header.cells) ||
        !r.u32be(clock)) {
        error = pceChunkPlace(chunk) + ": " + bytesShort(16, chunk.data.size());
        return false;
    }
    // This bound also keeps the later casts to uint8_t lossless: cylinder 256 would otherwise
    // become 0.
    if (header.cylinder > 255 || header.head > 1) {
        error = pceChunkPlace(chunk) + ": cylinder " + std::to_string(header.cylinder) + " head " +
                std::to_string(header.head) + " is on no diskette";
        return false;
    }
    const std::string place = trackPlace(header.cylinder, header.head);
    if (header.cells > kMaxTrackCells) {
        error = place + ": " + std::to_string(header.cells) + " cells, more than the " +
                std::to_string(kMaxTrackCells) + " any diskette track needs";
        return false;
    }
    if (map.track(static_cast<uint8_t>(header.cylinder), static_cast<uint8_t>(header.head)) !=
        nullptr) {
        error = place + ": a second TRAK chunk for the same track";
        return false;
    }
    header.present = true;
    // Arms the reused header for one DATA chunk; without this reset, the second track's data would
    // be refused.
    header.decoded = false;
    return true;
}

}  // namespace

bool PriReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= 4 && std::memcmp(file.data(), "PRI ", 4) == 0;
}

bool PriReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    PceChunkReader chunks(file);
    PceChunk chunk;
    if (!readPceHeader(chunks, kHeaderChunk, "PRI", chunk, error)) {
        return false;
    }
    SectorMap parsed;
    TrackHeader track;
    for (;;) {
        if (!chunks.next(chunk, error)) {
            return false;
        }
        if (chunk.id == kEndChunk) {
            break;
        }
        if (chunk.id == kTrackChunk) {
            if (!readTrackHeader(chunk, parsed, track, error)) {
                return false;
            }
            continue;
        }
        // The header is left alone here, so a skipped chunk may stand between a TRAK chunk and its
        // data.
        if (chunk.id != kDataChunk) {
            continue;  // comments, weak bits and clock changes say nothing ksconv uses
        }
        if (!track.present || track.decoded) {
            error = pceChunkPlace(chunk) + ": track data without a TRAK chunk before it";
            return false;
        }
        // Spare bits at the end are allowed, missing ones are not: 12,500 bytes hold 100,000
        // cells, so a header stating 99,999 passes and one stating 100,001 fails.
        if (track.cells > chunk.data.size() * 8) {
            error = trackPlace(track.cylinder, track.head) + ": " + std::to_string(track.cells) +
                    " cells, but its data holds only " + std::to_string(chunk.data.size() * 8);
            return false;
        }
        parsed.tracks.push_back(decodeMfmTrack(MfmCells{chunk.data, track.cells},
                                               static_cast<uint8_t>(track.cylinder),
                                               static_cast<uint8_t>(track.head)));
        track.decoded = true;
    }
    map = std::move(parsed);
    return true;
}
