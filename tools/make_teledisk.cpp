// make_teledisk: writes a scenery-disk layout as a TeleDisk image, with chosen oddities.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/td0_writer.h"

namespace {

constexpr uint8_t kBootSectors = 9;
constexpr uint8_t kBootSizeCode = 2;  // 512 bytes
constexpr uint8_t kDataFirstId = 101;
constexpr uint8_t kDataSectors = 5;
constexpr uint8_t kDataSizeCode = 3;  // 1024 bytes
constexpr uint8_t kCylinders = 40;

struct Place {
    unsigned cylinder = 0;
    unsigned head = 0;
    unsigned sectorId = 0;
};

bool parsePlace(const std::string& text, Place& place, bool withSector) {
    int used = 0;
    const int fields =
        withSector ? std::sscanf(text.c_str(), "%u:%u:%u%n", &place.cylinder, &place.head,
                                 &place.sectorId, &used)
                   : std::sscanf(text.c_str(), "%u:%u%n", &place.cylinder, &place.head, &used);
    return fields == (withSector ? 3 : 2) && used == static_cast<int>(text.size()) &&
           place.cylinder < kCylinders && place.head < 2;
}

// Recognisable bytes for a sector: where it is, then a pattern that changes
// with every byte and every sector.
std::vector<uint8_t> sectorBytes(unsigned cylinder, unsigned head, unsigned id, unsigned size) {
    std::vector<uint8_t> data(size);
    char label[40];
    const int length =
        std::snprintf(label, sizeof label, "ksconv C%02u H%u R%03u ", cylinder, head, id);
    for (unsigned i = 0; i < size; ++i) {
        data[i] = i < static_cast<unsigned>(length)
                      ? static_cast<uint8_t>(label[i])
                      : static_cast<uint8_t>(i * 7 + cylinder * 31 + head * 17 + id);
    }
    return data;
}

td0::SectorRecord sector(unsigned cylinder, unsigned head, unsigned id, uint8_t sizeCode) {
    td0::SectorRecord record;
    record.cylinder = static_cast<uint8_t>(cylinder);
    record.head = static_cast<uint8_t>(head);
    record.sectorId = static_cast<uint8_t>(id);
    record.sizeCode = sizeCode;
    record.data = sectorBytes(cylinder, head, id, 128u << sizeCode);
    return record;
}

td0::Image sceneryLayout() {
    td0::Image image;
    for (unsigned cylinder = 0; cylinder < kCylinders; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            td0::TrackRecord track;
            track.cylinder = static_cast<uint8_t>(cylinder);
            track.head = static_cast<uint8_t>(head);
            const bool boot = cylinder == 0 && head == 0;
            for (unsigned i = 0; i < (boot ? kBootSectors : kDataSectors); ++i) {
                track.sectors.push_back(
                    boot ? sector(cylinder, head, 1 + i, kBootSizeCode)
                         : sector(cylinder, head, kDataFirstId + i, kDataSizeCode));
            }
            image.tracks.push_back(std::move(track));
        }
    }
    return image;
}

td0::SectorRecord* find(td0::Image& image, const Place& place) {
    for (td0::TrackRecord& track : image.tracks) {
        if (track.cylinder != place.cylinder || track.head != place.head) {
            continue;
        }
        for (td0::SectorRecord& record : track.sectors) {
            if (record.sectorId == place.sectorId && (record.flags & td0::kNoIdField) == 0) {
                return &record;
            }
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a scenery-disk layout (boot track of nine 512-byte sectors, data "
        "tracks of five 1024-byte sectors 101-105) as a TeleDisk image."};
    std::string output;
    bool advanced = false;
    bool literalsOnly = false;
    std::string comment;
    std::vector<std::string> invented, crcErrors, deleted, noData;
    app.add_option("output", output, "image file to write")->required();
    app.add_flag("--advanced", advanced, "advanced compression (\"td\")");
    app.add_flag("--literals-only", literalsOnly,
                 "with --advanced: compress without back references");
    app.add_option("--comment", comment, "a comment block with this text");
    app.add_option("--invented", invented,
                   "CYL:HEAD: put a record of data found without an ID field, numbered 101, "
                   "first on that track");
    app.add_option("--crc-error", crcErrors, "CYL:HEAD:ID: that sector was read with a CRC error");
    app.add_option("--deleted", deleted, "CYL:HEAD:ID: that sector has a deleted data mark");
    app.add_option("--no-data", noData, "CYL:HEAD:ID: that sector's ID was found but no data");
    CLI11_PARSE(app, argc, argv);

    td0::Image image = sceneryLayout();
    image.header.advancedCompression = advanced;
    image.header.literalsOnly = literalsOnly;
    if (!comment.empty()) {
        image.comment = td0::Comment{comment + '\0'};
    }
    const struct {
        const std::vector<std::string>& places;
        uint8_t flag;
    } marks[] = {{crcErrors, td0::kDataError}, {deleted, td0::kDeleted}, {noData, td0::kNoData}};
    for (const auto& mark : marks) {
        for (const std::string& text : mark.places) {
            Place place;
            td0::SectorRecord* record = nullptr;
            if (!parsePlace(text, place, true) || (record = find(image, place)) == nullptr) {
                std::fprintf(stderr, "make_teledisk: no sector at %s\n", text.c_str());
                return 2;
            }
            record->flags |= mark.flag;
            if (mark.flag == td0::kDataError) {
                record->data[record->data.size() / 2] ^= 0xFF;  // what a bad read gives
            }
        }
    }
    for (const std::string& text : invented) {
        Place place;
        if (!parsePlace(text, place, false) || (place.cylinder == 0 && place.head == 0)) {
            std::fprintf(stderr, "make_teledisk: %s is not a data track\n", text.c_str());
            return 2;
        }
        td0::TrackRecord& track = image.tracks[place.cylinder * 2 + place.head];
        td0::SectorRecord stray = sector(place.cylinder, place.head, kDataFirstId, kDataSizeCode);
        stray.flags = td0::kNoIdField;
        stray.data.assign(stray.data.size(), 0xE5);
        track.sectors.insert(track.sectors.begin(), stray);
    }

    const std::vector<uint8_t> file = td0::write(image);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "make_teledisk: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
