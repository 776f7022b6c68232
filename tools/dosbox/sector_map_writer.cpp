// Turns a sector map into the bytes of a flat sector map file.
#include "tools/dosbox/sector_map_writer.h"

#include <algorithm>
#include <cstring>

#include "image/io/byte_writer.h"
#include "tools/dosbox/sector_map_file.h"

namespace {

constexpr uint8_t kHighestSizeCode = 7;

uint8_t sectorFlags(const Sector& sector) {
    return static_cast<uint8_t>((sector.hasIdField ? sectormap::kSectorHasId : 0) |
                                (sector.hasData ? sectormap::kSectorHasData : 0) |
                                (sector.deleted ? sectormap::kSectorDeleted : 0) |
                                (sector.dataError ? sectormap::kSectorDataError : 0));
}

// The bytes a read can transfer: at most one sector's size. A sector whose
// size code no read can ask for keeps none.
std::size_t bytesKept(const Sector& sector) {
    if (sector.sizeCode > kHighestSizeCode) {
        return 0;
    }
    return std::min(sector.data.size(), std::size_t{128} << sector.sizeCode);
}

}  // namespace

bool encodeSectorMap(const SectorMap& map, std::vector<uint8_t>& file, std::string& error) {
    std::size_t sectorCount = 0;
    for (const Track& track : map.tracks) {
        sectorCount += track.sectors.size();
    }
    if (map.tracks.size() > sectormap::kMaxTracks || sectorCount > sectormap::kMaxSectors) {
        error = "the image has " + std::to_string(map.tracks.size()) + " tracks and " +
                std::to_string(sectorCount) + " sectors; the DOSBox service holds at most " +
                std::to_string(sectormap::kMaxTracks) + " tracks and " +
                std::to_string(sectormap::kMaxSectors) + " sectors";
        return false;
    }
    const std::size_t trackTable = sectormap::kHeaderBytes;
    const std::size_t sectorTable = trackTable + map.tracks.size() * sectormap::kTrackBytes;
    std::size_t data = sectorTable + sectorCount * sectormap::kSectorBytes;

    file.assign(data, 0);
    std::memcpy(file.data(), sectormap::kMagic, sizeof sectormap::kMagic);
    ByteWriter out(file);
    out.u16leAt(sectormap::kHeaderTrackCount, static_cast<uint16_t>(map.tracks.size()));
    out.u16leAt(sectormap::kHeaderSectorCount, static_cast<uint16_t>(sectorCount));

    std::size_t index = 0;
    for (std::size_t t = 0; t < map.tracks.size(); ++t) {
        const Track& track = map.tracks[t];
        const std::size_t at = trackTable + t * sectormap::kTrackBytes;
        file[at] = track.cylinder;
        file[at + 1] = track.head;
        file[at + 2] = track.frequencyModulation ? sectormap::kTrackFm : 0;
        out.u16leAt(at + 4, static_cast<uint16_t>(index));
        out.u16leAt(at + 6, static_cast<uint16_t>(track.sectors.size()));
        for (const Sector& sector : track.sectors) {
            const std::size_t entry = sectorTable + index * sectormap::kSectorBytes;
            const std::size_t kept = bytesKept(sector);
            file[entry] = sector.cylinder;
            file[entry + 1] = sector.head;
            file[entry + 2] = sector.sectorId;
            file[entry + 3] = sector.sizeCode;
            file[entry + 4] = sectorFlags(sector);
            out.u16leAt(entry + 6, static_cast<uint16_t>(kept));
            out.u32leAt(entry + 8, static_cast<uint32_t>(data));
            file.insert(file.end(), sector.data.begin(),
                        sector.data.begin() + static_cast<std::ptrdiff_t>(kept));
            data += kept;
            ++index;
        }
    }
    return true;
}
