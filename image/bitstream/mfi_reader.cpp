// MAME floppy images ("MAMEFLOPPYIMAGE", "MESSFLOPPYIMAGE").
#include "image/bitstream/mfi_reader.h"

#include <algorithm>
#include <vector>

#include "image/bitstream/track_extents.h"
#include "image/fault_place.h"
#include "image/flux/cell_recovery.h"
#include "image/flux/flux_decoder.h"
#include "image/io/byte_reader.h"
#include "image/io/track_inflater.h"
#include "image/on_demand_tracks.h"

namespace {

constexpr char kVersion2[] = "MAMEFLOPPYIMAGE";  // with its NUL: 16 bytes
constexpr char kVersion1[] = "MESSFLOPPYIMAGE";
constexpr std::size_t kSignatureLength = 16;
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kVariantAt = 28;  // after the form factor at 24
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

// The signature with its NUL.
bool startsWith(std::span<const uint8_t> file, const char* tag) {
    return ByteReader::startsWith(file, std::string_view(tag, kSignatureLength));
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
                    unsigned head, Track& track, std::string& error, double hintCellNs) {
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
    flux.hintCellNs = hintCellNs;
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

namespace {

// The cell the header's variant stands for ("DSHD": high density at 300
// rpm), a hint for a track too short to show its own; 0 when it names none.
double variantCellNs(std::span<const uint8_t> file) {
    const std::string_view variant(reinterpret_cast<const char*>(file.data()) + kVariantAt, 4);
    if (variant == "DSDD" || variant == "SSDD") {
        return kDoubleDensityCellNs;
    }
    if (variant == "DSHD") {
        return kHighDensityCellNs;
    }
    return 0;
}

// A track as the image's table gives it, its container checked.
struct MfiTrack {
    unsigned cylinder = 0;
    unsigned head = 0;
    uint32_t offset = 0;
    uint32_t compressed = 0;
    uint32_t size = 0;  // inflated; 0 for an unformatted track
};

// Inflates a checked track and decodes its flux.
bool decodeStoredTrack(std::span<const uint8_t> file, bool version2, const MfiTrack& stored,
                       std::vector<uint8_t>& inflated, Track& track, std::string& why) {
    track = Track{};
    track.cylinder = static_cast<uint8_t>(stored.cylinder);
    track.head = static_cast<uint8_t>(stored.head);
    if (stored.size == 0) {
        return true;  // unformatted
    }
    return inflateTrack(file.subspan(stored.offset, stored.compressed), stored.size, inflated,
                        why) &&
           decodeMfiTrack(inflated, version2, stored.cylinder, stored.head, track, why,
                          variantCellNs(file));
}

// Checks the header, the table and every track's place in the file, and that
// each track inflates to exactly its stated size: everything but decoding
// the flux, where a track may still be found damaged (its flux running past
// one revolution). The whole-track positions, in table order.
bool checkContainer(std::span<const uint8_t> file, bool& version2, std::vector<MfiTrack>& tracks,
                    std::string& error) {
    tracks.clear();
    if (!startsWith(file, kVersion2) && !startsWith(file, kVersion1)) {
        error = "the file does not begin with \"MAMEFLOPPYIMAGE\" or \"MESSFLOPPYIMAGE\"";
        return false;
    }
    if (file.size() < kHeaderBytes) {
        error = "the 32-byte header " + bytesShort(kHeaderBytes, file.size());
        return false;
    }
    version2 = startsWith(file, kVersion2);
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
    std::vector<uint8_t> inflated;
    for (std::size_t index = 0; index < entries; ++index) {
        const std::size_t position = index / heads;
        if ((position & ((std::size_t{1} << resolution) - 1)) != 0) {
            continue;  // a half or quarter track between cylinders
        }
        MfiTrack track;
        track.head = static_cast<unsigned>(index % heads);
        track.cylinder = static_cast<unsigned>(position >> resolution);
        const std::string place = trackPlace(track.cylinder, track.head);
        const std::size_t at = kHeaderBytes + index * kEntryBytes;
        track.offset = ByteReader::u32leAt(file, at);
        track.compressed = ByteReader::u32leAt(file, at + 4);
        track.size = ByteReader::u32leAt(file, at + 8);
        if (track.size == 0) {
            tracks.push_back(track);  // unformatted
            continue;
        }
        if (track.size % 4 != 0 || track.size > kMaxMfiTrackBytes) {
            error = place + ": an inflated size of " + std::to_string(track.size) +
                    " bytes (a multiple of 4 up to " + std::to_string(kMaxMfiTrackBytes) +
                    " allowed)";
            return false;
        }
        if (!ByteReader::holds(file, track.offset, track.compressed)) {
            error = place + ": its " + std::to_string(track.compressed) +
                    " compressed bytes at offset " + std::to_string(track.offset) +
                    " run past the end of the " + std::to_string(file.size()) + "-byte file";
            return false;
        }
        if (!extents.claim(track.offset, std::size_t{track.offset} + track.compressed, place,
                           error)) {
            return false;
        }
        std::string why;
        if (!inflateTrack(file.subspan(track.offset, track.compressed), track.size, inflated,
                          why)) {
            error = place + ": " + why;
            return false;
        }
        tracks.push_back(track);
    }
    return true;
}

}  // namespace

bool MfiReader::read(std::span<const uint8_t> file, SectorMap& map, std::string& error) const {
    map = SectorMap{};
    bool version2 = false;
    std::vector<MfiTrack> stored;
    if (!checkContainer(file, version2, stored, error)) {
        return false;
    }
    SectorMap parsed;
    std::vector<uint8_t> inflated;
    for (const MfiTrack& entry : stored) {
        Track track;
        std::string why;
        if (!decodeStoredTrack(file, version2, entry, inflated, track, why)) {
            error = trackPlace(entry.cylinder, entry.head) + ": " + why;
            return false;
        }
        parsed.tracks.push_back(std::move(track));
    }
    map = std::move(parsed);
    return true;
}

bool MfiReader::mount(std::span<const uint8_t> file, OnDemandTracks& tracks,
                      std::string& error) const {
    bool version2 = false;
    std::vector<MfiTrack> stored;
    if (!checkContainer(file, version2, stored, error)) {
        return false;
    }
    // The tracks keep a copy: the loader lets the file's bytes go.
    auto kept = std::make_shared<const std::vector<uint8_t>>(file.begin(), file.end());
    for (const MfiTrack& entry : stored) {
        tracks.add(entry.cylinder, entry.head,
                   [file = kept, version2, entry](Track& track, std::string& why) {
                       std::vector<uint8_t> inflated;
                       return decodeStoredTrack(*file, version2, entry, inflated, track, why);
                   });
    }
    return true;
}
