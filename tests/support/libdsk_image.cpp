// Reads a diskette image through libdsk into a sector map, from a private copy.
#include "tests/support/libdsk_image.h"

#include <stddef.h>  // libdsk.h uses size_t without including it
// clang-format off
#include <libdsk.h>
// clang-format on

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/scratch_dir.h"

namespace {

// Opens a copy of an image with libdsk, asks each track for its sector IDs and reads every listed
// sector. readWithLibdsk walks the tracks and fills the map, while readSector turns one ID into a
// Sector. Failing to copy or open ends the call with `error`; a later failure only omits a track
// or marks a sector.
constexpr unsigned kMostCylinders = 84;

// `geometry` is a copy, so setting its sector size for one sector does not affect the caller's.
Sector readSector(DSK_PDRIVER disk, DSK_GEOMETRY geometry, unsigned cylinder, unsigned head,
                  const DSK_FORMAT& id) {
    Sector sector;
    sector.cylinder = static_cast<uint8_t>(id.fmt_cylinder);
    sector.head = static_cast<uint8_t>(id.fmt_head);
    sector.sectorId = static_cast<uint8_t>(id.fmt_sector);
    uint8_t code = 0;
    // Finds the smallest code whose size holds the sector, capped at 7: 512 bytes gives 2, and 600
    // gives 3, which stands for 1024.
    while (code < 7 && (128u << code) < id.fmt_secsize) {
        ++code;
    }
    sector.sizeCode = code;
    sector.data.assign(id.fmt_secsize, 0);
    geometry.dg_secsize = id.fmt_secsize;
    int deleted = 0;
    // `cylinder` and `head` say where to read, the ID fields what the sector's header carries; the
    // two may differ.
    const dsk_err_t err =
        dsk_xread(disk, &geometry, sector.data.data(), cylinder, head, id.fmt_cylinder, id.fmt_head,
                  id.fmt_sector, id.fmt_secsize, &deleted);
    sector.deleted = deleted != 0;
    if (err == DSK_ERR_DATAERR) {
        sector.dataError = true;
    } else if (err != DSK_ERR_OK) {
        sector.hasData = false;
        sector.data.clear();
    }
    return sector;
}

}  // namespace

bool readWithLibdsk(const std::string& path, const char* driver, SectorMap& map,
                    std::string& error) {
    // Emptied first, so no earlier contents remain even when the call fails.
    map = SectorMap{};
    const ScratchDir folder;
    if (folder.path().empty()) {
        error = "cannot make a temporary folder";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path copy = folder / "image";
    std::filesystem::copy_file(path, copy, ec);
    if (ec) {
        error = "cannot copy " + path + ": " + ec.message();
        return false;
    }
    DSK_PDRIVER disk = nullptr;
    dsk_err_t err = dsk_open(&disk, copy.c_str(), driver, nullptr);
    if (err != DSK_ERR_OK) {
        error = std::string("libdsk cannot open ") + path + " as '" + driver +
                "': " + dsk_strerror(err);
        return false;
    }
    dsk_set_retry(disk, 1);

    // Filled in by hand, not probed from the image. readSector replaces the sector size with each
    // ID's own.
    DSK_GEOMETRY geometry{};
    geometry.dg_sidedness = SIDES_ALT;
    geometry.dg_cylinders = kMostCylinders;
    geometry.dg_heads = 2;
    geometry.dg_sectors = 1;
    geometry.dg_secsize = 512;
    geometry.dg_datarate = RATE_SD;
    geometry.dg_fm = RECMODE_MFM;
    geometry.dg_noskip = 1;  // return deleted sectors rather than skip them
    for (unsigned cylinder = 0; cylinder < kMostCylinders; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            dsk_psect_t count = 0;
            DSK_FORMAT* ids = nullptr;
            err = dsk_ptrackids(disk, &geometry, cylinder, head, &count, &ids);
            // A track that fails or lists nothing is passed over and the scan goes on, so
            // cylinders beyond the image's end add nothing.
            if (err == DSK_ERR_OK && count > 0 && ids != nullptr) {
                Track track;
                track.cylinder = static_cast<uint8_t>(cylinder);
                track.head = static_cast<uint8_t>(head);
                for (dsk_psect_t i = 0; i < count; ++i) {
                    track.sectors.push_back(readSector(disk, geometry, cylinder, head, ids[i]));
                }
                map.tracks.push_back(std::move(track));
            }
            // Freed whatever the result was, and only after the loop above has finished with the
            // list.
            if (ids != nullptr) {
                dsk_free(ids);
            }
        }
    }
    dsk_close(&disk);
    return true;
}
