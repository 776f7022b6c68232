// MAME floppy images ("MAMEFLOPPYIMAGE", "MESSFLOPPYIMAGE").
#include "image/bitstream/mfi_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/flux/flux_decoder.h"
#include "image/io/byte_reader.h"
#include "image/io/track_inflater.h"

namespace {

constexpr char kVersion2[] = "MAMEFLOPPYIMAGE";  // with its NUL: 16 bytes
constexpr char kVersion1[] = "MESSFLOPPYIMAGE";
constexpr std::size_t kSignatureLength = 16;
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kEntryBytes = 16;
constexpr unsigned kMaxCylinders = 84;
constexpr unsigned kMaxResolution = 2;
constexpr uint32_t kCylinderMask = 0x3FFFFFFF;

// Positions count 1/200,000,000 of a revolution, which takes 0.2 s at 300 rpm.
constexpr uint32_t kRevolution = 200'000'000;
constexpr double kRevolutionSeconds = 0.2;
constexpr uint32_t kTypeShift = 28;
constexpr uint32_t kValueMask = 0x0FFFFFFF;
constexpr uint32_t kFluxTransition = 0;  // version 2: the other types start or end zones
constexpr uint32_t kLevelA = 0;          // version 1: the levels between which a flip is flux
constexpr uint32_t kLevelB = 1;

bool startsWith(std::span<const uint8_t> file, const char* tag) {
    return file.size() >= kSignatureLength && std::memcmp(file.data(), tag, kSignatureLength) == 0;
}

// Flux positions within one revolution, from the inflated entries.
bool fluxPositions(std::span<const uint8_t> entries, bool version2, std::vector<uint32_t>& flux,
                   std::string& why) {
    uint64_t position = 0;
    flux.reserve(entries.size() / 4);
    uint32_t level = kLevelA;
    for (std::size_t at = 0; at + 4 <= entries.size(); at += 4) {
        const uint32_t entry = ByteReader::u32leAt(entries, at);
        const uint32_t type = entry >> kTypeShift;
        const uint32_t value = entry & kValueMask;
        if (version2) {
            position += value;
            if (type == kFluxTransition) {
                flux.push_back(static_cast<uint32_t>(std::min<uint64_t>(position, kRevolution)));
            }
        } else {
            if ((type == kLevelA || type == kLevelB) && type != level) {
                flux.push_back(static_cast<uint32_t>(std::min<uint64_t>(position, kRevolution)));
                level = type;
            }
            position += value;
        }
        if (position > kRevolution) {
            why = "its flux runs past one revolution (entry " + std::to_string(at / 4 + 1) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

bool decodeMfiTrack(std::span<const uint8_t> entries, bool version2, unsigned cylinder,
                    unsigned head, Track& track, std::string& error) {
    std::vector<uint32_t> positions;
    if (!fluxPositions(entries, version2, positions, error)) {
        return false;
    }
    // One revolution from the index, in ticks of 1 ns (200 ms a turn); two
    // transitions at one position are one.
    FluxTrack flux;
    flux.cylinder = cylinder;
    flux.head = head;
    flux.tickNs = 1e9 * kRevolutionSeconds / kRevolution;
    flux.intervals.reserve(positions.size());
    uint32_t previous = 0;
    for (const uint32_t position : positions) {
        if (position > previous) {
            flux.intervals.push_back(position - previous);
            previous = position;
        }
    }
    flux.indexes = {0, flux.intervals.size()};
    if (!decodeFluxTrack(flux, track, error)) {
        return false;
    }
    // The image stores one copy of each sector, not a revolution of several.
    for (Sector& sector : track.sectors) {
        sector.revolution = 0;
    }
    return true;
}

bool MfiReader::recognises(std::span<const uint8_t> file) const {
    return startsWith(file, kVersion2) || startsWith(file, kVersion1);
}

bool MfiReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    if (!recognises(file)) {
        error = "the file does not begin with \"MAMEFLOPPYIMAGE\" or \"MESSFLOPPYIMAGE\"";
        return false;
    }
    if (file.size() < kHeaderBytes) {
        error = "the 32-byte header " + bytesShort(kHeaderBytes, file.size());
        return false;
    }
    const bool version2 = startsWith(file, kVersion2);
    const uint32_t cylinderWord = ByteReader::u32leAt(file, 16);
    const unsigned cylinders = cylinderWord & kCylinderMask;
    const unsigned resolution = cylinderWord >> 30;
    const uint32_t heads = ByteReader::u32leAt(file, 20);
    // No cylinders at all is an unformatted disk, as floptool writes one.
    if (cylinders > kMaxCylinders) {
        error = "the header gives " + std::to_string(cylinders) + " cylinders (at most 84 allowed)";
        return false;
    }
    if (resolution > kMaxResolution) {
        error = "the header gives track resolution " + std::to_string(resolution) +
                " (0 whole, 1 half, 2 quarter tracks)";
        return false;
    }
    if ((heads != 1 && heads != 2) && !(cylinders == 0 && heads == 0)) {
        error = "the header gives " + std::to_string(heads) + " heads; a diskette has 1 or 2";
        return false;
    }
    const std::size_t entries = (std::size_t{cylinders} << resolution) * heads;
    if (!ByteReader::holds(file, kHeaderBytes, entries * kEntryBytes)) {
        error = "the track table of " + std::to_string(entries) + " entries " +
                bytesShort(entries * kEntryBytes, file.size() - kHeaderBytes);
        return false;
    }
    TrackExtents extents(kHeaderBytes + entries * kEntryBytes);
    SectorMap parsed;
    std::vector<uint8_t> inflated;
    for (std::size_t index = 0; index < entries; ++index) {
        const std::size_t position = index / heads;
        const unsigned head = static_cast<unsigned>(index % heads);
        if ((position & ((std::size_t{1} << resolution) - 1)) != 0) {
            continue;  // a half or quarter track between cylinders
        }
        const unsigned cylinder = static_cast<unsigned>(position >> resolution);
        const std::string place = trackPlace(cylinder, head);
        const std::size_t at = kHeaderBytes + index * kEntryBytes;
        const uint32_t offset = ByteReader::u32leAt(file, at);
        const uint32_t compressed = ByteReader::u32leAt(file, at + 4);
        const uint32_t size = ByteReader::u32leAt(file, at + 8);
        Track track;
        track.cylinder = static_cast<uint8_t>(cylinder);
        track.head = static_cast<uint8_t>(head);
        if (size == 0) {
            parsed.tracks.push_back(std::move(track));  // unformatted
            continue;
        }
        if (size % 4 != 0 || size > kMaxMfiTrackBytes) {
            error = place + ": an inflated size of " + std::to_string(size) +
                    " bytes (a multiple of 4 up to " + std::to_string(kMaxMfiTrackBytes) +
                    " allowed)";
            return false;
        }
        if (!ByteReader::holds(file, offset, compressed)) {
            error = place + ": its " + std::to_string(compressed) + " compressed bytes at offset " +
                    std::to_string(offset) + " run past the end of the " +
                    std::to_string(file.size()) + "-byte file";
            return false;
        }
        if (!extents.claim(offset, std::size_t{offset} + compressed, place, error)) {
            return false;
        }
        std::string why;
        if (!inflateTrack(file.subspan(offset, compressed), size, inflated, why) ||
            !decodeMfiTrack(inflated, version2, cylinder, head, track, why)) {
            error = place + ": " + why;
            return false;
        }
        parsed.tracks.push_back(std::move(track));
    }
    map = std::move(parsed);
    return true;
}
