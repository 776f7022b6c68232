// HxC MFM images ("HXCMFM").
#include "image/bitstream/hxc_mfm_reader.h"

#include <cstring>

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/io/byte_reader.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// Turns an HxC MFM file into decoded tracks. read() takes the header field by field, checks that
// the track list lies in the file, then checks and decodes the tracks one by one in list order.
// The cells need no rearranging, so the decoder gets a view straight into the file's bytes. Tracks
// gather in a local map, and any fault on the way leaves the caller's map empty.
constexpr char kSignature[] = "HXCMFM";  // with its NUL: 7 bytes
constexpr std::size_t kSignatureLength = 7;
constexpr std::size_t kHeaderBytes = 19;
constexpr std::size_t kEntryBytes = 11;
// Keeps cylinder numbers at 254 or below, so they fit the uint8_t the decoder takes.
constexpr unsigned kMaxTracks = 255;
// A double-density track is about 12,500 bytes; 64 KiB is room for any
// diskette at any rate.
constexpr std::size_t kMaxTrackBytes = 64 * 1024;

}  // namespace

bool HxcMfmReader::recognises(std::span<const uint8_t> file) const {
    return file.size() >= kSignatureLength &&
           std::memcmp(file.data(), kSignature, kSignatureLength) == 0;
}

bool HxcMfmReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    if (!recognises(file)) {
        error = "the file does not begin with \"HXCMFM\"";
        return false;
    }
    ByteReader header(file, kSignatureLength);
    uint16_t tracks = 0;
    uint8_t sides = 0;
    uint16_t rpm = 0;
    uint16_t rate = 0;
    uint8_t interfaceType = 0;
    uint32_t listAt = 0;
    // The fields are read in file order, 12 bytes after the 7 of the signature. The speed, rate
    // and interface type are read only to reach the list's offset.
    if (!header.u16le(tracks) || !header.u8(sides) || !header.u16le(rpm) || !header.u16le(rate) ||
        !header.u8(interfaceType) || !header.u32le(listAt)) {
        error = "the 19-byte header " + bytesShort(kHeaderBytes, file.size());
        return false;
    }
    // No tracks at all is an unformatted disk, as floptool writes one.
    if (tracks > kMaxTracks) {
        error = "the header gives " + std::to_string(tracks) + " tracks (at most 255 allowed)";
        return false;
    }
    // Zero sides pass only together with zero tracks. The list is then empty and the loop below,
    // which divides by sides, does not run.
    if ((sides != 1 && sides != 2) && !(tracks == 0 && sides == 0)) {
        error = "the header gives " + std::to_string(sides) + " sides; a diskette has 1 or 2";
        return false;
    }
    const std::size_t entries = std::size_t{tracks} * sides;
    if (listAt < kHeaderBytes || !ByteReader::holds(file, listAt, entries * kEntryBytes)) {
        error = "the track list at offset " + std::to_string(listAt) + " (" +
                std::to_string(entries * kEntryBytes) +
                " bytes) is not inside the file after the header";
        return false;
    }
    TrackExtents extents(listAt + entries * kEntryBytes);
    ByteReader list(file, listAt);
    SectorMap parsed;
    for (std::size_t index = 0; index < entries; ++index) {
        // Both sides of a cylinder stand together: on a two-sided disk, index 5 is cylinder 2 head
        // 1.
        const unsigned cylinder = static_cast<unsigned>(index / sides);
        const unsigned head = static_cast<unsigned>(index % sides);
        const std::string place = trackPlace(cylinder, head);
        uint16_t number = 0;
        uint8_t side = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
        // The results need no check, because the whole list was found to lie inside the file
        // above. The four reads must add up to kEntryBytes, 2 + 1 + 4 + 4, or the next entry would
        // be read askew.
        list.u16le(number);
        list.u8(side);
        list.u32le(size);
        list.u32le(offset);
        if (number != cylinder || side != head) {
            error = "track list entry " + std::to_string(index + 1) + " names track " +
                    std::to_string(number) + " side " + std::to_string(side) +
                    ", but its place in the list is " + place;
            return false;
        }
        if (size > kMaxTrackBytes) {
            error = place + ": " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxTrackBytes) + " any diskette track needs";
            return false;
        }
        if (!ByteReader::holds(file, offset, size)) {
            error = place + ": its " + std::to_string(size) + " bytes at offset " +
                    std::to_string(offset) + " run past the end of the " +
                    std::to_string(file.size()) + "-byte file";
            return false;
        }
        // The size is widened before the sum, so that an offset near 4 GiB does not wrap where
        // std::size_t has 64 bits.
        if (!extents.claim(offset, std::size_t{offset} + size, place, error)) {
            return false;
        }
        // Each byte holds eight cells, so the count is a multiple of 8 and at most 524,288.
        const MfmCells cells{file.subspan(offset, size), std::size_t{size} * 8};
        parsed.tracks.push_back(
            decodeMfmTrack(cells, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)));
    }
    map = std::move(parsed);
    return true;
}
