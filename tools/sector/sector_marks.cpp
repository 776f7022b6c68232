// Marks one sector of an image file libdsk wrote as read with a data CRC
// error or as carrying a deleted data mark, in the file's own encoding.
#include "tools/sector/sector_marks.h"

#include <cstring>

namespace {

std::string place(unsigned cylinder, unsigned head, unsigned sectorId) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
           std::to_string(sectorId);
}

// Walks an ImageDisk file's track records, calling `sector(header, id,
// record)` with the offsets of each sector's track header, ID and data
// record until it returns true. False with `error` when the file ends inside
// a track or uses per-sector sizes; true when `sector` stopped the walk.
template <typename Visit>
bool walkImd(const std::vector<uint8_t>& file, Visit sector, bool& stopped, std::string& error) {
    stopped = false;
    std::size_t at = 0;
    while (at < file.size() && file[at] != 0x1A) {
        ++at;
    }
    ++at;
    while (at + 5 <= file.size()) {
        const unsigned headByte = file[at + 2];
        const unsigned count = file[at + 3];
        const unsigned sizeCode = file[at + 4];
        if (sizeCode > 6) {
            error = "per-sector sizes are not handled";
            return false;
        }
        const std::size_t ids = at + 5;
        std::size_t record = ids + count;
        if (headByte & 0x80) {
            record += count;
        }
        if (headByte & 0x40) {
            record += count;
        }
        for (unsigned i = 0; i < count; ++i) {
            if (record >= file.size()) {
                error = "the image ends inside a track";
                return false;
            }
            if (sector(at, ids + i, record)) {
                stopped = true;
                return true;
            }
            const unsigned type = file[record];
            record += 1 + (type == 0 ? 0 : ((type - 1) & 1) ? 1 : (128u << sizeCode));
        }
        if (count == 0) {
            sector(at, ids, record);  // a track without sectors still has its header
        }
        at = record;
    }
    return true;
}

// ImageDisk: the record type byte carries both marks (type - 1: bit 1
// deleted, bit 2 data error). No checksums to keep.
bool markImd(std::vector<uint8_t>& file, unsigned cylinder, unsigned head, unsigned sectorId,
             SectorMarks marks, std::string& error) {
    bool found = false;
    bool stopped = false;
    const bool walked = walkImd(
        file,
        [&](std::size_t header, std::size_t id, std::size_t record) {
            const bool match = file[header + 1] == cylinder && (file[header + 2] & 1) == head &&
                               file[header + 3] != 0 && file[id] == sectorId;
            if (!match) {
                return false;
            }
            const unsigned type = file[record];
            if (type == 0 || type > 8) {
                error = place(cylinder, head, sectorId) + " has no data to mark";
                return true;
            }
            unsigned bits = type - 1;
            bits |= marks.deleted ? 2u : 0u;
            bits |= marks.dataError ? 4u : 0u;
            file[record] = static_cast<uint8_t>(bits + 1);
            found = true;
            return true;
        },
        stopped, error);
    if (walked && !stopped) {
        error = place(cylinder, head, sectorId) + " is not in the image";
    }
    return walked && found;
}

// Extended DSK: the 765 status bytes of each sector's information entry
// (ST1 DE + ST2 DD for a data error, ST2 CM for a deleted mark).
bool markEdsk(std::vector<uint8_t>& file, unsigned cylinder, unsigned head, unsigned sectorId,
              SectorMarks marks, std::string& error) {
    if (file.size() < 0x100 || std::memcmp(file.data(), "EXTENDED", 8) != 0) {
        error = "not an extended DSK file";
        return false;
    }
    const unsigned tracks = file[0x30];
    const unsigned sides = file[0x31];
    std::size_t block = 0x100;
    for (unsigned t = 0; t < tracks * sides && t < 204; ++t) {
        const std::size_t size = std::size_t{file[0x34 + t]} * 256;
        if (size != 0 && t / sides == cylinder && t % sides == head) {
            if (block + 0x18 > file.size()) {
                error = "the image ends inside a track";
                return false;
            }
            const unsigned count = file[block + 0x15];
            for (unsigned i = 0; i < count; ++i) {
                const std::size_t entry = block + 0x18 + 8 * i;
                if (entry + 8 > file.size()) {
                    error = "the image ends inside a track";
                    return false;
                }
                if (file[entry + 2] == sectorId) {
                    if (marks.dataError) {
                        file[entry + 4] |= 0x20;
                        file[entry + 5] |= 0x20;
                    }
                    if (marks.deleted) {
                        file[entry + 5] |= 0x40;
                    }
                    return true;
                }
            }
        }
        block += size;
    }
    error = place(cylinder, head, sectorId) + " is not in the image";
    return false;
}

// TeleDisk (uncompressed "TD" only): the sector header's flag byte (0x02
// data error, 0x04 deleted). Its check byte covers the sector data, not
// the flags, so it stays right.
bool markTeleDisk(std::vector<uint8_t>& file, unsigned cylinder, unsigned head, unsigned sectorId,
                  SectorMarks marks, std::string& error) {
    if (file.size() < 12 || file[0] != 'T' || file[1] != 'D') {
        error = "not an uncompressed TeleDisk file";
        return false;
    }
    std::size_t at = 12;
    if (file[7] & 0x80) {
        if (at + 10 > file.size()) {
            error = "the image ends inside the comment";
            return false;
        }
        at += 10 + (file[at + 2] | (std::size_t{file[at + 3]} << 8));
    }
    while (at + 4 <= file.size() && file[at] != 0xFF) {
        const unsigned count = file[at];
        const unsigned trackCylinder = file[at + 1];
        const unsigned trackHead = file[at + 2] & 1;
        at += 4;
        for (unsigned i = 0; i < count; ++i) {
            if (at + 6 > file.size()) {
                error = "the image ends inside a track";
                return false;
            }
            const unsigned id = file[at + 2];
            const unsigned sizeCode = file[at + 3];
            const std::size_t flags = at + 4;
            at += 6;
            if ((file[flags] & 0x30) == 0 && sizeCode < 8) {
                if (at + 2 > file.size()) {
                    error = "the image ends inside a track";
                    return false;
                }
                at += 2 + (file[at] | (std::size_t{file[at + 1]} << 8));
            }
            if (trackCylinder == cylinder && trackHead == head && id == sectorId) {
                file[flags] |=
                    static_cast<uint8_t>((marks.dataError ? 0x02 : 0) | (marks.deleted ? 0x04 : 0));
                return true;
            }
        }
    }
    error = place(cylinder, head, sectorId) + " is not in the image";
    return false;
}

}  // namespace

bool setImdMode(std::vector<uint8_t>& file, uint8_t mode, std::string& error) {
    bool stopped = false;
    return walkImd(
        file,
        [&](std::size_t header, std::size_t, std::size_t) {
            file[header] = mode;
            return false;
        },
        stopped, error);
}

bool markSector(std::vector<uint8_t>& file, const std::string& type, unsigned cylinder,
                unsigned head, unsigned sectorId, SectorMarks marks, std::string& error) {
    if (type == "imd") {
        return markImd(file, cylinder, head, sectorId, marks, error);
    }
    if (type == "edsk") {
        return markEdsk(file, cylinder, head, sectorId, marks, error);
    }
    if (type == "tele") {
        return markTeleDisk(file, cylinder, head, sectorId, marks, error);
    }
    error = "cannot mark sectors in a '" + type + "' image";
    return false;
}
