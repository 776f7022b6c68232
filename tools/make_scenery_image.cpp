// Writes a scenery-disk image of synthetic content through libdsk, with the
// read faults a test asks for (missing, damaged or deleted blocks, an
// unreadable boot track, a disk whose data ends early, a blank disk).
#include <stddef.h>  // libdsk.h uses size_t without including it
// clang-format off
#include <libdsk.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/scenery_content.h"
#include "tools/sector/sector_marks.h"
#include "tools/tool_options.h"

namespace {

// Plans the whole disk in memory, writes it through libdsk, then patches the finished file.
// planDisk turns the options into tracks and sectors with their marks; writeWithLibdsk formats and
// fills them but leaves the marks aside; applyMarks reads the file back and sets them, so it can
// run only after libdsk has closed the image. checkMarksHaveSectors comes before all of these, so
// options that contradict each other leave an existing output file untouched. main returns 2 for
// such options and 1 when writing or patching fails.
struct Options {
    std::string type = "imd";
    std::string out;
    bool blank = false;
    bool unreadableBoot = false;
    std::vector<unsigned> bootDataErrors;  // boot sectors, 1 to 9
    // Signed so that -1 can mean that no block is recorded; the default records them all.
    int lastBlock = static_cast<int>(scenery::kTotalBlocks) - 1;
    std::vector<unsigned> missing;
    std::vector<unsigned> dataErrors;
    std::vector<unsigned> deleted;
    bool doubleStep = false;
    std::string dataRate = "250";  // kbit/s, as the image states it
};

// Cylinder and head are those written in the sector's ID field, not where the sector lies. With
// double step they differ from the track's: the track at physical cylinder 10 holds sectors whose
// IDs say 5.
struct PlannedSector {
    unsigned cylinder = 0;
    unsigned head = 0;
    unsigned id = 0;
    std::vector<uint8_t> data;
    SectorMarks marks;
};

// The physical place of a track. One with no sectors is still planned, and is formatted as an
// empty track.
struct PlannedTrack {
    unsigned cylinder = 0;
    unsigned head = 0;
    std::vector<PlannedSector> sectors;
};

bool contains(const std::vector<unsigned>& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every physical track in file order, each with the sectors it is formatted with.
std::vector<PlannedTrack> planDisk(const Options& options) {
    std::vector<PlannedTrack> tracks;
    for (unsigned cylinder = 0; cylinder < scenery::kCylinders; ++cylinder) {
        for (unsigned head = 0; head < scenery::kHeads; ++head) {
            PlannedTrack track{cylinder, head, {}};
            // The empty tracks are still listed, so a blank image has as many tracks as a full
            // one.
            if (options.blank) {
                tracks.push_back(track);
                continue;
            }
            if (cylinder == 0 && head == 0) {
                // Only the IDs move. The contents below are still made for the usual boot IDs, and
                // the sector count stays the same.
                const unsigned firstId =
                    options.unreadableBoot ? scenery::kUnfindableBootId : scenery::kFirstBootId;
                for (unsigned s = 0; s < scenery::kBootSectors; ++s) {
                    // Boot errors go by position, counted from 1, not by ID: --boot-data-error 3
                    // marks the sector at s = 2, also when the IDs are the unfindable ones.
                    track.sectors.push_back({0,
                                             0,
                                             firstId + s,
                                             scenery::bootSectorData(scenery::kFirstBootId + s),
                                             {contains(options.bootDataErrors, 1 + s), false}});
                }
            } else {
                for (unsigned id = scenery::kFirstBlockId;
                     id < scenery::kFirstBlockId + scenery::kBlocksPerTrack; ++id) {
                    const unsigned block =
                        static_cast<unsigned>(scenery::blockAt(cylinder, head, id));
                    // Compared as int because lastBlock may be -1. As an unsigned number that
                    // would be the largest value, and no block would be left out. A block left out
                    // does not renumber the others, which keep their own IDs.
                    if (static_cast<int>(block) > options.lastBlock ||
                        contains(options.missing, block)) {
                        continue;
                    }
                    SectorMarks marks{contains(options.dataErrors, block),
                                      contains(options.deleted, block)};
                    track.sectors.push_back({cylinder, head, id, scenery::blockData(block), marks});
                }
            }
            tracks.push_back(track);
        }
    }
    if (options.doubleStep) {
        // An 80-track drive's capture: cylinder c at physical 2c, the odd ones blank.
        std::vector<PlannedTrack> stepped;
        for (PlannedTrack& track : tracks) {
            track.cylinder *= 2;
            stepped.push_back(track);
            // Waits for the cylinder's last head, so the list stays ordered by cylinder, then
            // head: with two heads, cylinder 5 gives 10/0, 10/1, 11/0 and 11/1.
            if (track.head + 1 == scenery::kHeads) {
                for (unsigned head = 0; head < scenery::kHeads; ++head) {
                    stepped.push_back(PlannedTrack{track.cylinder + 1, head, {}});
                }
            }
        }
        tracks = std::move(stepped);
    }
    return tracks;
}

// A mark asked for a block that is not recorded would silently do nothing.
bool checkMarksHaveSectors(const Options& options, std::string& error) {
    // Boot errors need no such check: boot sectors are planned unless the disk is blank, and main
    // does not allow --blank together with --boot-data-error.
    for (const std::vector<unsigned>* marked : {&options.dataErrors, &options.deleted}) {
        for (unsigned block : *marked) {
            // The same condition by which planDisk leaves a block out. The two must change
            // together, or a mark could pass here and then have no sector in the file.
            if (static_cast<int>(block) > options.lastBlock || contains(options.missing, block)) {
                error = "block " + std::to_string(block) +
                        " is marked but not recorded (missing or after --last-block)";
                return false;
            }
        }
    }
    return true;
}

std::string libdskError(const char* what, dsk_err_t err) {
    return std::string(what) + ": " + dsk_strerror(err);
}

// Formats every track (an empty one with no sectors) and writes each sector.
bool writeWithLibdsk(const Options& options, const std::vector<PlannedTrack>& tracks,
                     std::string& error) {
    // There is often no earlier file to remove, so the result is not looked at.
    std::remove(options.out.c_str());
    DSK_PDRIVER disk = nullptr;
    // The type option is passed on as libdsk's driver name, so its choices in main must be names
    // libdsk knows.
    dsk_err_t err = dsk_creat(&disk, options.out.c_str(), options.type.c_str(), nullptr);
    if (err != DSK_ERR_OK) {
        error = libdskError("cannot create the image", err);
        return false;
    }
    // Shared by all tracks. Sector count, size and first ID are filled in again for each track in
    // the loop, since the boot track, data tracks and empty tracks can differ in them.
    DSK_GEOMETRY geometry{};
    geometry.dg_sidedness = SIDES_ALT;
    // Doubled to match planDisk, which then also plans twice the cylinders.
    geometry.dg_cylinders = scenery::kCylinders * (options.doubleStep ? 2 : 1);
    geometry.dg_heads = scenery::kHeads;
    // 250 kbit/s is a 5.25" double-density disk; 300 the same disk as a
    // 360 rpm drive reads it; 500 a high-density disk.
    geometry.dg_datarate = options.dataRate == "500"   ? RATE_HD
                           : options.dataRate == "300" ? RATE_DD
                                                       : RATE_SD;
    geometry.dg_rwgap = 0x2A;
    geometry.dg_fmtgap = 0x50;
    geometry.dg_fm = RECMODE_MFM;
    for (const PlannedTrack& track : tracks) {
        std::vector<DSK_FORMAT> format;
        for (const PlannedSector& sector : track.sectors) {
            format.push_back({sector.cylinder, sector.head, sector.id, sector.data.size()});
        }
        // An empty vector's data() may be null, so an empty track passes this zeroed entry
        // instead, with a sector count of 0.
        DSK_FORMAT none{};
        geometry.dg_sectors = static_cast<dsk_psect_t>(format.size());
        geometry.dg_secsize = format.empty() ? scenery::kBlockSize : format.front().fmt_secsize;
        geometry.dg_secbase = format.empty() ? scenery::kFirstBlockId : format.front().fmt_sector;
        err = dsk_pformat(disk, &geometry, track.cylinder, track.head,
                          format.empty() ? &none : format.data(), 0xE5);
        // The error is part of the loop condition: a failed format skips the writes, and the first
        // failed write ends the loop with its code still in `err`.
        for (std::size_t i = 0; err == DSK_ERR_OK && i < track.sectors.size(); ++i) {
            const PlannedSector& sector = track.sectors[i];
            // Takes the physical place first and then the ID to look for, which is what lets a
            // double-stepped track hold IDs of another cylinder. The final 0 writes normal data;
            // deleted marks are left to applyMarks.
            err = dsk_xwrite(disk, &geometry, sector.data.data(), track.cylinder, track.head,
                             sector.cylinder, sector.head, sector.id, sector.data.size(), 0);
        }
        if (err != DSK_ERR_OK) {
            error = libdskError(("cannot write cylinder " + std::to_string(track.cylinder) +
                                 " head " + std::to_string(track.head))
                                    .c_str(),
                                err);
            // `error` already holds the first failure, so the result of this close is ignored.
            dsk_close(&disk);
            return false;
        }
    }
    // Some libdsk drivers write the file only on closing, so a failure here counts as much as a
    // failed sector write.
    err = dsk_close(&disk);
    if (err != DSK_ERR_OK) {
        error = libdskError("cannot finish the image", err);
        return false;
    }
    return true;
}

// Records the marks and the ImageDisk data rate libdsk could not write by
// editing the file it wrote.
bool applyMarks(const Options& options, const std::vector<PlannedTrack>& tracks,
                std::string& error) {
    // The inner block closes the input before the same path is opened for writing further down.
    std::vector<uint8_t> file;
    {
        std::ifstream in(options.out, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set but not its end-of-file bit, which
        // is the case caught here.
        if (!in.good() && !in.eof()) {
            error = "cannot read back " + options.out;
            return false;
        }
    }
    // The file is written again only if something was patched; without marks or a rate to set,
    // libdsk's own output stays as it is.
    bool changed = false;
    if (options.type == "imd" && options.dataRate != "250") {
        // libdsk writes every ImageDisk track as 250 kbit/s or 500 kbit/s.
        if (!setImdMode(file, options.dataRate == "500" ? 3 : 4, error)) {
            return false;
        }
        changed = true;
    }
    for (const PlannedTrack& track : tracks) {
        for (const PlannedSector& sector : track.sectors) {
            if (!sector.marks.dataError && !sector.marks.deleted) {
                continue;
            }
            // Finds the sector by its track's physical place and its own ID, so after double step
            // a block of cylinder 5 is looked up on cylinder 10, where it was written.
            if (!markSector(file, options.type, track.cylinder, track.head, sector.id, sector.marks,
                            error)) {
                return false;
            }
            changed = true;
        }
    }
    if (changed) {
        std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        if (!out.good()) {
            error = "cannot write " + options.out;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    ToolOptions app{"make_scenery_image",
                    "Writes a test scenery-disk image with synthetic, numbered blocks."};
    const unsigned lastBlock = scenery::kTotalBlocks - 1;
    app.choice("type", options.type, {"imd", "edsk", "tele"}, "image format (libdsk driver name)");
    app.text("out", options.out, "image file to write", true);
    app.flag("blank", options.blank, "every track unformatted");
    app.choice("data-rate", options.dataRate, {"250", "300", "500"},
               "the data rate in kbit/s the image states for every track");
    app.flag("double-step", options.doubleStep,
             "as imaged in an 80-track drive: cylinder c on physical cylinder 2c");
    app.flag("unreadable-boot", options.unreadableBoot,
             "boot track sectors numbered 11 to 19, so sectors 1 to 8 are not found");
    // With -1 just the boot track has sectors; the other tracks are formatted empty.
    app.number("last-block", options.lastBlock, -1, static_cast<int>(lastBlock),
               "last block recorded; later sectors and tracks are unformatted");
    app.numbers("missing-block", options.missing, 0, lastBlock, "leave this block's sector out");
    app.numbers("data-error-block", options.dataErrors, 0, lastBlock,
                "record this block with a data CRC error");
    app.numbers("deleted-block", options.deleted, 0, lastBlock,
                "record this block with a deleted data mark");
    app.numbers("boot-data-error", options.bootDataErrors, 1, scenery::kBootSectors,
                "record this boot sector (1 to 9) with a data CRC error");
    // planDisk skips all of these for a blank disk, so the pair is refused instead of one option
    // being silently ignored.
    app.excludes("blank", {"unreadable-boot", "last-block", "missing-block", "data-error-block",
                           "deleted-block", "boot-data-error"});
    int status = 0;
    if (!app.parse(argc, argv, status)) {
        return status;
    }

    std::string error;
    if (!checkMarksHaveSectors(options, error)) {
        std::cerr << "make_scenery_image: " << error << "\n";
        return 2;
    }

    const std::vector<PlannedTrack> tracks = planDisk(options);
    // The order matters: the second call runs only if the first succeeded, since it edits the file
    // the first one wrote.
    if (!writeWithLibdsk(options, tracks, error) || !applyMarks(options, tracks, error)) {
        std::cerr << "make_scenery_image: " << options.out << ": " << error << "\n";
        return 1;
    }
    return 0;
}
