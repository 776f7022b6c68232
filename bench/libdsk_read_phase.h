// The read phase done with libdsk: open the image, make the same reads as a
// conversion, one dsk_xread per sector, and keep the blocks.
#pragma once

#include <libdsk.h>
#include <stddef.h>  // libdsk.h uses size_t without including it

#include <cstdint>
#include <span>
#include <string>

#include "bench/read_phase_requests.h"

namespace bench {

// Fills `scenery` (kSceneryBytes) with blocks 0 to 254; the boot track is
// read into `bootTrack` (kLargestRequestBytes). False with `error` set when
// libdsk cannot open the image or a read fails.
inline bool libdskReadPhase(const char* path, std::span<uint8_t, kSceneryBytes> scenery,
                            std::span<uint8_t, kLargestRequestBytes> bootTrack,
                            std::string& error) {
    DSK_PDRIVER drive = nullptr;
    dsk_err_t err = dsk_open(&drive, path, "imd", nullptr);
    if (err != DSK_ERR_OK) {
        error = std::string("dsk_open: ") + dsk_strerror(err);
        return false;
    }
    DSK_GEOMETRY geometry{};
    geometry.dg_sidedness = SIDES_ALT;
    geometry.dg_cylinders = scenery::kCylinders;
    geometry.dg_heads = scenery::kHeads;
    geometry.dg_datarate = RATE_SD;
    geometry.dg_fm = RECMODE_MFM;
    geometry.dg_rwgap = 0x2A;
    geometry.dg_fmtgap = 0x50;

    uint8_t* blocks = scenery.data();
    for (const DisketteRequest& request : kReadPhase) {
        geometry.dg_secsize = request.sectorBytes;
        geometry.dg_secbase = request.bootTrack ? scenery::kFirstBootId : scenery::kFirstBlockId;
        geometry.dg_sectors = request.bootTrack ? scenery::kBootSectors : scenery::kBlocksPerTrack;
        uint8_t* into = request.bootTrack ? bootTrack.data() : blocks;
        for (unsigned i = 0; i < request.count && err == DSK_ERR_OK; ++i) {
            int deleted = 0;
            err = dsk_xread(drive, &geometry, into + i * request.sectorBytes, request.cylinder,
                            request.head, request.cylinder, request.head, request.firstSectorId + i,
                            request.sectorBytes, &deleted);
        }
        if (err != DSK_ERR_OK) {
            error = "dsk_xread at cylinder " + std::to_string(request.cylinder) + " head " +
                    std::to_string(request.head) + " sector " +
                    std::to_string(request.firstSectorId) + ": " + dsk_strerror(err);
            dsk_close(&drive);
            return false;
        }
        if (!request.bootTrack) {
            blocks += request.sectorBytes;
        }
    }
    err = dsk_close(&drive);
    if (err != DSK_ERR_OK) {
        error = std::string("dsk_close: ") + dsk_strerror(err);
        return false;
    }
    return true;
}

}  // namespace bench
