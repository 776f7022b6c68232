// Writes a scenery-disk image of synthetic content as a TeleDisk file, plain or
// with advanced compression, with records libdsk's writer cannot make: data
// found without an ID field, CRC errors, deleted data, IDs without data, a comment.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/scenery_content.h"
#include "tools/sector/td0_writer.h"
#include "tools/tool_options.h"

namespace {

// Builds a complete td0::Image from the options and writes out the bytes td0::write makes of it.
// sceneryImage walks the cylinders and heads, makes the boot track itself and leaves the others to
// dataTrack, which turns a block into a record, flags it or leaves it out. The lists of blocks
// therefore have no effect on the boot track. They are not checked against each other: dataTrack's
// order of tests decides what happens to a block named in several.
struct Options {
    std::string out;
    bool advanced = false;
    bool literalsOnly = false;
    std::string comment;
    std::vector<unsigned> missing;
    std::vector<unsigned> dataErrors;
    std::vector<unsigned> deleted;
    std::vector<unsigned> noData;
    std::vector<unsigned> invented;
};

bool contains(const std::vector<unsigned>& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Narrows the numbers to the record's byte fields and leaves its flags at their default, so
// callers add flags to the result.
td0::SectorRecord sector(unsigned cylinder, unsigned head, unsigned id, unsigned sizeCode,
                         std::vector<uint8_t> data) {
    td0::SectorRecord record;
    record.cylinder = static_cast<uint8_t>(cylinder);
    record.head = static_cast<uint8_t>(head);
    record.sectorId = static_cast<uint8_t>(id);
    record.sizeCode = static_cast<uint8_t>(sizeCode);
    record.data = std::move(data);
    return record;
}

// Records follow in ID order, except that invented ones go to the front. Not meant for cylinder 0,
// head 0, which sceneryImage fills with boot sectors.
td0::TrackRecord dataTrack(unsigned cylinder, unsigned head, const Options& options) {
    td0::TrackRecord track{static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head), false, {}};
    for (unsigned i = 0; i < scenery::kBlocksPerTrack; ++i) {
        const unsigned id = scenery::kFirstBlockId + i;
        const unsigned block = static_cast<unsigned>(scenery::blockAt(cylinder, head, id));
        // Tested before the missing list, so the two can be combined: a block in both leaves only
        // the stray record, while one that is just invented appears twice under the same ID.
        if (contains(options.invented, block)) {
            // TeleDisk puts such a record first, its ID made up from the first
            // ID it read; here the made-up number is the block's own.
            td0::SectorRecord stray = sector(cylinder, head, id, scenery::kBlockSizeCode,
                                             std::vector<uint8_t>(scenery::kBlockSize, 0xE5));
            stray.flags = td0::kNoIdField;
            // Each goes in front of those before it, so with two invented blocks on a track the
            // higher ID comes first.
            track.sectors.insert(track.sectors.begin(), stray);
        }
        // Missing wins over the marks below: such a block gets no record for them to be set on.
        if (contains(options.missing, block)) {
            continue;
        }
        td0::SectorRecord record =
            sector(cylinder, head, id, scenery::kBlockSizeCode, scenery::blockData(block));
        // These tests add their bits independently, so a block in both the error and deleted lists
        // carries both flags.
        if (contains(options.dataErrors, block)) {
            record.flags |= td0::kDataError;
        }
        if (contains(options.deleted, block)) {
            record.flags |= td0::kDeleted;
        }
        // The flag and the empty data go together. The record keeps its ID and size code, so the
        // sector is still listed with its nominal size.
        if (contains(options.noData, block)) {
            record.flags |= td0::kNoData;
            record.data.clear();
        }
        track.sectors.push_back(std::move(record));
    }
    return track;
}

td0::Image sceneryImage(const Options& options) {
    td0::Image image;
    image.header.advancedCompression = options.advanced;
    image.header.literalsOnly = options.literalsOnly;
    if (!options.comment.empty()) {
        // The added zero byte is part of the comment, so "abc" is stored as four characters. With
        // no text the image gets no comment at all.
        image.comment = td0::Comment{options.comment + '\0'};
    }
    for (unsigned cylinder = 0; cylinder < scenery::kCylinders; ++cylinder) {
        for (unsigned head = 0; head < scenery::kHeads; ++head) {
            if (cylinder != 0 || head != 0) {
                image.tracks.push_back(dataTrack(cylinder, head, options));
                continue;
            }
            // The boot track has its own sector count, first ID and size code, so it cannot go
            // through dataTrack.
            td0::TrackRecord boot{0, 0, false, {}};
            for (unsigned i = 0; i < scenery::kBootSectors; ++i) {
                const unsigned id = scenery::kFirstBootId + i;
                boot.sectors.push_back(
                    sector(0, 0, id, scenery::kBootSizeCode, scenery::bootSectorData(id)));
            }
            image.tracks.push_back(std::move(boot));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    ToolOptions app{"make_teledisk",
                    "Writes a scenery disk of synthetic blocks as a TeleDisk image."};
    const unsigned lastBlock = scenery::kTotalBlocks - 1;
    app.text("out", options.out, "image file to write", true);
    app.flag("advanced", options.advanced, "advanced compression (\"td\")");
    app.flag("literals-only", options.literalsOnly,
             "with --advanced: compress without back references");
    app.text("comment", options.comment, "a comment block with this text");
    app.numbers("missing-block", options.missing, 0, lastBlock, "leave this block's sector out");
    app.numbers("data-error-block", options.dataErrors, 0, lastBlock,
                "record this block with a data CRC error");
    app.numbers("deleted-block", options.deleted, 0, lastBlock,
                "record this block with a deleted data mark");
    app.numbers("no-data-block", options.noData, 0, lastBlock,
                "record this block's ID field, but no data for it");
    app.numbers("invented-block", options.invented, 0, lastBlock,
                "put first on this block's track a record of data found without an ID "
                "field, numbered like the block");
    int status = 0;
    if (!app.parse(argc, argv, status)) {
        return status;
    }

    const std::vector<uint8_t> file = td0::write(sceneryImage(options));
    std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    // Closing flushes what is still buffered, so the test below also sees a write that fails only
    // at that point, such as on a full disk.
    out.close();
    if (!out) {
        std::cerr << "make_teledisk: cannot write " << options.out << "\n";
        return 1;
    }
    return 0;
}
