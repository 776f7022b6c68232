// TeleDisk images: the real sample, our writer's files read back, and damaged files.
#include "image/sector/td0_reader.h"

#include <gtest/gtest.h>
#include <libdsk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/sector/lzhuf.h"
#include "image/sector/teledisk_crc.h"
#include "tests/image/small_images.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"
#include "tools/sector/td0_writer.h"

namespace {

namespace fs = std::filesystem;

// The factor 101 is odd, so two seeds that differ modulo 256 give different bytes at every
// position, and a sector read from the wrong place cannot pass. Neighbouring bytes differ by 13 or
// 14, and bytes 256 apart by 8 because of the added i >> 5, so the data does not simply repeat
// every 256 bytes.
std::vector<uint8_t> pattern(std::size_t length, unsigned seed) {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(i * 13 + seed * 101 + (i >> 5));
    }
    return out;
}

// Puts `a` at even positions and `b` at odd ones, the shape a repeated-pair block holds: 1024
// bytes are 512 copies of one pair.
std::vector<uint8_t> pairs(std::size_t length, uint8_t a, uint8_t b) {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = i % 2 ? b : a;
    }
    return out;
}

// The arguments run in the order of the ID field: cylinder, head, number, size code. These may
// differ from the track that holds the record. `data` must be as long as the size code says (128
// << sizeCode), or empty where the record has no data block.
td0::SectorRecord record(uint8_t cylinder, uint8_t head, uint8_t id, uint8_t sizeCode,
                         uint8_t flags, std::vector<uint8_t> data,
                         td0::Encoding encoding = td0::Encoding::Smallest) {
    return {cylinder, head, id, sizeCode, flags, std::move(data), encoding};
}

// Every kind of record the reader must tell apart, on a scenery-like layout.
td0::Image variedImage() {
    td0::Image image;
    // The explicit length 27 keeps both NUL bytes: 14 letters, a NUL, 11 letters, a NUL. Built
    // from the literal alone, the string would end at the first NUL.
    image.comment = td0::Comment{std::string("made by a test\0second line\0", 27)};
    td0::TrackRecord boot{0, 0, false, {}};
    for (uint8_t id = 1; id <= 9; ++id) {
        boot.sectors.push_back(record(0, 0, id, 2, 0, pattern(512, id)));
    }
    image.tracks.push_back(boot);

    // Data found without an ID field, numbered like a real sector beside it.
    td0::TrackRecord data{0, 1, false, {}};
    // This record comes ahead of the real sector 101 on purpose, and a later test relies on it
    // being sectors[0] of this track.
    data.sectors.push_back(record(0, 1, 101, 3, td0::kNoIdField, std::vector<uint8_t>(1024, 0xE5)));
    data.sectors.push_back(record(0, 1, 101, 3, 0, pattern(1024, 101), td0::Encoding::Raw));
    // A data error does not take the data away: the bytes must still come back, along with the
    // flag.
    data.sectors.push_back(record(0, 1, 102, 3, td0::kDataError, pairs(1024, 0xF6, 0x00),
                                  td0::Encoding::RepeatedPair));
    // Bytes 100 to 399 become a pattern with a repeating pair on both sides: 50 pairs before it
    // and 312 after. A fragment's count is one byte, so neither the 300 literal bytes nor the 312
    // pairs fit in one fragment, and the reader has to join several.
    std::vector<uint8_t> mixed = pairs(1024, 0x12, 0x34);
    std::copy_n(pattern(300, 5).begin(), 300, mixed.begin() + 100);
    data.sectors.push_back(record(0, 1, 103, 3, td0::kDeleted, mixed, td0::Encoding::Fragments));
    // Number 103 a second time on the same track, with other data. Both records must survive in
    // file order, since the comparison goes by position.
    data.sectors.push_back(
        record(0, 1, 103, 3, td0::kDuplicate | td0::kDataError, pattern(1024, 33)));
    data.sectors.push_back(record(0, 1, 104, 3, td0::kNoData, {}));
    data.sectors.push_back(record(0, 1, 105, 3, td0::kSkipped | td0::kNoData, {}));
    data.sectors.push_back(record(0, 1, 106, 9, 0, {}));  // size code 9: never a data block
    // The ID field names cylinder 9 head 9 while the track is cylinder 0 head 1. The reader must
    // report the ID as written and not replace it with the track's place.
    data.sectors.push_back(record(9, 9, 200, 0, 0, pattern(128, 200)));
    image.tracks.push_back(data);

    // The one FM track on a disk whose header does not say FM, so the mark has to be read per
    // track.
    image.tracks.push_back({1, 0, true, {record(1, 0, 1, 0, 0, pattern(128, 1))}});
    image.tracks.push_back({1, 1, false, {}});  // formatted, but nothing found
    return image;
}

// Compares by position, so the reader must keep tracks and sectors in file order and drop none,
// not even the track without sectors. An ASSERT that fails in here leaves this helper but not its
// caller; the label tells which case it was.
void expectSameSectors(const td0::Image& written, const SectorMap& map, bool fmDisk,
                       const std::string& label) {
    ASSERT_EQ(map.tracks.size(), written.tracks.size()) << label;
    for (std::size_t t = 0; t < written.tracks.size(); ++t) {
        const td0::TrackRecord& w = written.tracks[t];
        const Track& r = map.tracks[t];
        const std::string where = label + ", track " + std::to_string(t);
        EXPECT_EQ(r.cylinder, w.cylinder) << where;
        EXPECT_EQ(r.head, w.head) << where;
        // FM can be stated for one track or for the whole disk, and either is enough. With
        // `fmDisk` set, every track must read as FM, whatever its own record says.
        EXPECT_EQ(r.frequencyModulation, w.frequencyModulation || fmDisk) << where;
        ASSERT_EQ(r.sectors.size(), w.sectors.size()) << where;
        for (std::size_t s = 0; s < w.sectors.size(); ++s) {
            const td0::SectorRecord& ws = w.sectors[s];
            const Sector& rs = r.sectors[s];
            const std::string at = where + " sector " + std::to_string(s);
            EXPECT_EQ(rs.cylinder, ws.cylinder) << at;
            EXPECT_EQ(rs.head, ws.head) << at;
            EXPECT_EQ(rs.sectorId, ws.sectorId) << at;
            EXPECT_EQ(rs.sizeCode, ws.sizeCode) << at;
            EXPECT_EQ(rs.hasIdField, (ws.flags & td0::kNoIdField) == 0) << at;
            // Whether a block follows depends on both size code and flags: size code 9 with no
            // flags has none, and neither has size code 3 with kNoData.
            EXPECT_EQ(rs.hasData, td0::hasDataBlock(ws.sizeCode, ws.flags)) << at;
            EXPECT_EQ(rs.deleted, (ws.flags & td0::kDeleted) != 0) << at;
            EXPECT_EQ(rs.dataError, (ws.flags & td0::kDataError) != 0) << at;
            // Records without a data block were written with empty data, so this also demands that
            // the reader leaves their data empty and does not fill it in.
            EXPECT_EQ(rs.data, ws.data) << at;
        }
    }
}

TEST(TeleDiskReader, ReadsBackWhatTheWriterWrote) {
    const struct {
        const char* name;
        bool advanced;
        bool literalsOnly;
        uint8_t dataRate;
    } cases[] = {
        {"plain", false, false, 0},
        {"advanced compression", true, false, 0},
        {"advanced compression without back references", true, true, 0},
        {"plain, the whole disk FM", false, false, 0x80},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, so that no header setting carries over from the one before.
        td0::Image image = variedImage();
        image.header.advancedCompression = c.advanced;
        image.header.literalsOnly = c.literalsOnly;
        image.header.dataRate = c.dataRate;
        const std::vector<uint8_t> file = td0::write(image);
        TeleDiskReader reader;
        ASSERT_TRUE(reader.recognises(file)) << c.name;
        SectorMap map;
        std::string error;
        ASSERT_TRUE(reader.read(file, map, error)) << c.name << ": " << error;
        // The top bit of the data rate marks the whole disk as FM: 0x80 & 0x80 converts to true,
        // and a rate of 0 to false.
        expectSameSectors(image, map, c.dataRate & 0x80, c.name);
    }
}

TEST(TeleDiskReader, AnInventedRecordNeverPassesForTheRealSector) {
    // TeleDisk's record of data without an ID field comes first and carries
    // the same number as the real sector 101 after it.
    const std::vector<uint8_t> file = td0::write(variedImage());
    SectorMap map;
    std::string error;
    ASSERT_TRUE(TeleDiskReader().read(file, map, error)) << error;
    const Track* track = map.track(0, 1);
    ASSERT_NE(track, nullptr);
    // Collected in a list rather than stopping at the first match, so that a second readable
    // sector 101 would show as a wrong count.
    std::vector<const Sector*> readable;
    for (const Sector& sector : track->sectors) {
        if (sector.sectorId == 101 && sector.hasIdField) {
            readable.push_back(&sector);
        }
    }
    ASSERT_EQ(readable.size(), 1u);
    // The record without an ID field holds 0xE5 throughout, so equality with the pattern proves
    // which of the two was taken.
    EXPECT_EQ(readable[0]->data, pattern(1024, 101));
    // The invented record is still in the map, first and marked as having no ID field. Code that
    // looks up a sector by its number must therefore test hasIdField as well.
    EXPECT_EQ(track->sectors[0].sectorId, 101);
    EXPECT_FALSE(track->sectors[0].hasIdField);
}

TEST(TeleDiskReader, LibdskReadsOurCompressedFilesAlike) {
    // libdsk's decoder is the independent check of the adaptive code both our
    // ends share: 368,640 bytes of noise need some 360,000 symbols, so the
    // tree is rebuilt over and over.
    td0::Image image;
    image.header.advancedCompression = true;
    for (uint8_t cylinder = 0; cylinder < 40; ++cylinder) {
        for (uint8_t head = 0; head < 2; ++head) {
            td0::TrackRecord track{cylinder, head, false, {}};
            for (uint8_t id = 1; id <= 9; ++id) {
                std::vector<uint8_t> data(512);
                // Each sector gets its own seed, as head * 100 + id stays below 1000: cylinder 3,
                // head 1, sector 9 gives 3109. A sector fetched from the wrong place would then
                // not match.
                uint32_t seed = cylinder * 1000u + head * 100u + id;
                for (uint8_t& byte : data) {
                    seed = seed * 1103515245u + 12345u;
                    byte = static_cast<uint8_t>(seed >> 16);
                }
                track.sectors.push_back(record(cylinder, head, id, 2, 0, data, td0::Encoding::Raw));
            }
            image.tracks.push_back(track);
        }
    }
    ScratchDir dir;
    for (const bool literalsOnly : {true, false}) {
        image.header.literalsOnly = literalsOnly;
        const std::vector<uint8_t> file = td0::write(image);
        const std::string path = dir / "noise.td0";
        // libdsk opens a path, while our reader takes the bytes in memory; both get the same file.
        writeFileBytes(path, file);

        SectorMap map;
        std::string error;
        ASSERT_TRUE(TeleDiskReader().read(file, map, error)) << error;
        expectSameSectors(image, map, false, literalsOnly ? "literals only" : "with matches");

        DSK_PDRIVER drive = nullptr;
        // Naming the driver keeps libdsk from choosing one by itself.
        ASSERT_EQ(dsk_open(&drive, path.c_str(), "tele", nullptr), DSK_ERR_OK);
        // dsk_pread takes its addresses by this geometry, so it must agree with the image built
        // above: 40 cylinders, 2 heads, sectors numbered from 1 to 9, 512 bytes each.
        DSK_GEOMETRY geometry{};
        geometry.dg_sidedness = SIDES_ALT;
        geometry.dg_cylinders = 40;
        geometry.dg_heads = 2;
        geometry.dg_sectors = 9;
        geometry.dg_secbase = 1;
        geometry.dg_secsize = 512;
        geometry.dg_datarate = RATE_DD;
        std::vector<uint8_t> buffer(512);
        for (const td0::TrackRecord& track : image.tracks) {
            for (const td0::SectorRecord& sector : track.sectors) {
                const dsk_err_t result = dsk_pread(drive, &geometry, buffer.data(), track.cylinder,
                                                   track.head, sector.sectorId);
                // EXPECT and not ASSERT between open and close: an ASSERT would return from the
                // test and leave the drive open.
                EXPECT_EQ(result, DSK_ERR_OK) << dsk_strerror(result);
                EXPECT_EQ(buffer, sector.data)
                    << "cylinder " << int(track.cylinder) << " head " << int(track.head)
                    << " sector " << int(sector.sectorId);
            }
        }
        // Closed before the next round writes another image to the same path.
        dsk_close(&drive);
    }
}

// A file whose second track ends in a bad sector (ID 7 at cylinder 0 head 1):
// `bad` appends that sector's header and whatever follows it.
struct DamageCase {
    const char* name;
    // Must append exactly one sector, because the track header in front of it already counts it.
    std::function<void(std::vector<uint8_t>& stream)> bad;
    // A part of the error text that tells this fault from the others; the place is checked
    // separately, as it is the same for all cases.
    const char* message;
};

// Writes the six header bytes in file order: cylinder 0, head 1, number 7, size code, flags, data
// CRC. The CRC may stay 0 where the block is to be refused for its shape; the expected messages
// then require that fault to be reported rather than the CRC.
void badHeader(std::vector<uint8_t>& stream, uint8_t sizeCode, uint8_t flags, uint8_t crc = 0) {
    for (uint8_t byte : {uint8_t{0}, uint8_t{1}, uint8_t{7}, sizeCode, flags, crc}) {
        stream.push_back(byte);
    }
}

// The length is stored low byte first and counts the method byte, which is bytes[0]. A whole raw
// 512-byte sector thus has length 513, stored as 1, 2.
void block(std::vector<uint8_t>& stream, std::vector<uint8_t> bytes) {
    stream.push_back(static_cast<uint8_t>(bytes.size()));
    stream.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> fileAround(const std::function<void(std::vector<uint8_t>&)>& bad,
                                bool advanced) {
    std::vector<uint8_t> stream;
    td0::appendTrackHeader(stream, 1, 0, 0);
    td0::appendSector(stream, record(0, 0, 1, 2, 0, pattern(512, 1)));
    // The count of 2 covers the good sector 6 and the one `bad` appends, which is why the errors
    // are expected to say "2 of 2".
    td0::appendTrackHeader(stream, 2, 0, 1);
    td0::appendSector(stream, record(0, 1, 6, 2, 0, pattern(512, 6)));
    bad(stream);
    td0::appendEndRecord(stream);
    td0::Header header;
    header.advancedCompression = advanced;
    return td0::finish(header, false, stream);
}

TEST(TeleDiskReader, RefusesDamagedSectorsAndSaysWhere) {
    const std::vector<uint8_t> sector = pattern(512, 7);
    // The sector header has room for one CRC byte, so the low half of the 16-bit value is kept.
    const uint8_t crc = static_cast<uint8_t>(teleDiskCrc(sector));
    const DamageCase cases[] = {
        {"block length 0",
         [](auto& s) {
             badHeader(s, 2, 0);
             block(s, {});
         },
         "length is 0"},
        {"block longer than the sector",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The length 514 includes the method byte, here 0 for raw, which leaves 513 data
             // bytes: one too many.
             block(s, std::vector<uint8_t>(514, 0));
         },
         "513 bytes is longer than the 512-byte sector"},
        {"method 3",
         [](auto& s) {
             badHeader(s, 2, 0);
             // Apart from the method this would be a sound repeated-pair block: 0x0100 = 256 pairs
             // make 512 bytes. So the method number has to be what is refused.
             block(s, {3, 0, 1, 0, 0});
         },
         "unknown method 3"},
        {"raw block shorter than the sector",
         [](auto& s) {
             badHeader(s, 2, 0);
             // One byte goes to the method, leaving 510 of the 512 needed.
             block(s, std::vector<uint8_t>(511, 0));
         },
         "raw data block holds 510 bytes"},
        {"repeated pair, count too small",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The count is 0x00FF = 255 pairs, or 510 bytes.
             block(s, {1, 0xFF, 0, 0xE5, 0xE5});
         },
         "repeated-pair block"},
        {"repeated pair, count wraps past 0xFFFF",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The count is 0x8100 = 33,024 pairs, or 66,048 bytes, which is 0x10200. Cut to 16
             // bits that is 0x0200 = 512, exactly the sector, so the product must be worked out in
             // a wider type.
             block(s, {1, 0x00, 0x81, 0xE5, 0xE5});
         },
         "repeated-pair block"},
        {"repeated pair with a spare byte",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The 256 pairs fill the sector exactly; the sixth byte belongs to nothing, and a
             // block with leftovers is refused too.
             block(s, {1, 0x00, 0x01, 0xE5, 0xE5, 0});
         },
         "repeated-pair block"},
        {"fragment type 2",
         [](auto& s) {
             badHeader(s, 2, 0);
             // If type n meant a pattern of 1 << n bytes, type 2 would fit perfectly here: 4
             // bytes, 128 times, make 512. It has to be refused all the same.
             block(s, {2, 2, 128, 1, 2, 3, 4});
         },
         "fragment of unknown type 2"},
        {"fragment type 3",
         [](auto& s) {
             badHeader(s, 2, 0);
             block(s, {2, 3, 64, 1, 2, 3, 4});
         },
         "fragment of unknown type 3"},
        {"fragment type 9",
         [](auto& s) {
             badHeader(s, 2, 0);
             std::vector<uint8_t> b = {2, 9, 1};
             b.resize(512, 0x41);  // a pattern as long as 1 << 9 would want
             block(s, b);
         },
         "fragment of unknown type 9"},
        {"literal fragment runs past the block",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The literal fragment promises 200 bytes and the block has 3 left.
             block(s, {2, 0, 200, 1, 2, 3});
         },
         "runs past the block"},
        {"pair fragment runs past the block",
         [](auto& s) {
             badHeader(s, 2, 0);
             // A pair needs two bytes and one is left, so the check must look at the bytes
             // consumed, not at the 400 they would expand to.
             block(s, {2, 1, 200, 1});
         },
         "runs past the block"},
        {"fragment header cut by the block end",
         [](auto& s) {
             badHeader(s, 2, 0);
             // The first fragment gives 255 * 2 = 510 bytes; then comes a type byte with no count
             // after it.
             block(s, {2, 1, 255, 0, 0, 1});
         },
         "cut short"},
        {"fragments expand past the sector",
         [](auto& s) {
             badHeader(s, 2, 0);
             // 255 pairs and 2 more give 510 + 4 = 514 bytes, so the limit is crossed in the
             // second fragment and not by any single one.
             block(s, {2, 1, 255, 0, 0, 1, 2, 0, 0});
         },
         "expand past the 512-byte sector"},
        {"fragments fall short of the sector",
         [](auto& s) {
             badHeader(s, 2, 0);
             block(s, {2, 1, 255, 0, 0});
         },
         "fragments give 510 bytes"},
        {"size code 7 with a data block",
         [](auto& s) {
             badHeader(s, 7, 0);
             // The block itself would be right for this size: 0x2000 = 8192 pairs make 16,384
             // bytes, which is 128 << 7. That leaves the size code as the reason to refuse.
             block(s, {1, 0, 0x20, 0, 0});
         },
         "size code 7"},
        {"data CRC",
         [&](auto& s) {
             // Adding 1 and cutting to a byte gives a different value for every CRC, 255 becoming
             // 0.
             badHeader(s, 2, 0, static_cast<uint8_t>(crc + 1));
             // Length 513 (1, 2) and method 0, followed by the intact raw sector, so that nothing
             // but the CRC is wrong.
             s.push_back(1);
             s.push_back(2);
             s.push_back(0);
             s.insert(s.end(), sector.begin(), sector.end());
         },
         "data CRC byte"},
    };
    // The same damage goes through plain and compressed files, and both must give the same place
    // and message.
    for (const bool advanced : {false, true}) {
        for (const DamageCase& c : cases) {
            const std::vector<uint8_t> file = fileAround(c.bad, advanced);
            SectorMap map;
            std::string error;
            EXPECT_FALSE(TeleDiskReader().read(file, map, error)) << c.name;
            EXPECT_NE(error.find("track record 2, cylinder 0 head 1 sector 7 (2 of 2): "),
                      std::string::npos)
                << c.name << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
            // The first track and sector 6 were sound, yet nothing of them may reach the caller: a
            // failed read leaves the map empty.
            EXPECT_TRUE(map.tracks.empty()) << c.name;
        }
    }
}

TEST(TeleDiskReader, SizeCodesFromEightUpHaveNoDataBlock) {
    // Starts at 7, the last code with a data block, to pin the boundary from both sides. The
    // counter is wider than a byte, since a uint8_t could never exceed 255 and the loop would not
    // end.
    for (unsigned sizeCode = 7; sizeCode <= 255; ++sizeCode) {
        std::vector<uint8_t> stream;
        td0::appendTrackHeader(stream, 2, 0, 0);
        badHeader(stream, static_cast<uint8_t>(sizeCode), 0);
        // For size code 7 this is taken as its data block, and refused.
        td0::appendSector(stream, record(0, 0, 1, 2, 0, pattern(512, 1)));
        td0::appendEndRecord(stream);
        const std::vector<uint8_t> file = td0::finish(td0::Header{}, false, stream);
        SectorMap map;
        std::string error;
        const bool read = TeleDiskReader().read(file, map, error);
        if (sizeCode == 7) {
            EXPECT_FALSE(read);
            // Read as a block length, the next header's cylinder and head would give 0, yet the
            // message must name the size code, so that has to be judged first. 16,384 is 128 << 7.
            EXPECT_NE(error.find("size code 7 (16384 bytes)"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(read) << "size code " << sizeCode << ": " << error;
        ASSERT_EQ(map.tracks.size(), 1u);
        ASSERT_EQ(map.tracks[0].sectors.size(), 2u);
        EXPECT_FALSE(map.tracks[0].sectors[0].hasData) << "size code " << sizeCode;
        EXPECT_TRUE(map.tracks[0].sectors[0].data.empty()) << "size code " << sizeCode;
        // The sector behind it reads correctly only if the reader took nothing but the header for
        // the first one; a single byte more or less would shift everything after it.
        EXPECT_EQ(map.tracks[0].sectors[1].data, pattern(512, 1)) << "size code " << sizeCode;
    }
}

// A whole file built by `make`, and the message its reading must give.
struct FileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* message;
};

// Bytes 10 and 11 hold the CRC of the first ten, low byte first. With `fixCrc` the changed field
// is all that is left to object to; without it the stale CRC is the fault under test. `at` should
// lie below 10, as a repaired CRC would overwrite a change to its own bytes.
std::vector<uint8_t> withHeaderByte(std::vector<uint8_t> file, std::size_t at, uint8_t value,
                                    bool fixCrc) {
    file[at] = value;
    if (fixCrc) {
        const uint16_t crc = teleDiskCrc(std::span(file).first(10));
        file[10] = static_cast<uint8_t>(crc);
        file[11] = static_cast<uint8_t>(crc >> 8);
    }
    return file;
}

TEST(TeleDiskReader, RefusesDamagedFiles) {
    const FileCase cases[] = {
        {"header CRC", [] { return withHeaderByte(smallTeleDisk(false, false), 6, 2, false); },
         "image header CRC is"},
        {"LZHUF data under format version 1.9, which means LZW",
         [] { return withHeaderByte(smallTeleDisk(true, false), 4, 19, true); },
         "the LZW block at file offset 12"},
        {"second volume of a set",
         [] { return withHeaderByte(smallTeleDisk(false, false), 2, 1, true); },
         "multi-volume TeleDisk images are not supported"},
        {"comment CRC",
         [] {
             std::vector<uint8_t> file = smallTeleDisk(false, true);
             // 12 bytes of image header and 10 of the comment block's own header come before the
             // text.
             file[12 + 10] ^= 1;  // the first letter of the text
             return file;
         },
         "comment block CRC"},
        {"track header CRC",
         [] {
             std::vector<uint8_t> file = smallTeleDisk(false, false);
             // The track header is sector count, cylinder, head and CRC, so this changes the CRC
             // byte and leaves the place readable for the message.
             file[12 + 3] ^= 1;
             return file;
         },
         "track record 1, cylinder 0 head 0: header CRC byte"},
        {"300 tracks without an end record",
         [] {
             std::vector<uint8_t> stream;
             // i / 2 and i % 2 make 300 different places, cylinders 0 to 149 on both heads, so the
             // limit on records is reached without a repeated track being the cause.
             for (unsigned i = 0; i < 300; ++i) {
                 td0::appendTrackHeader(stream, 0, static_cast<uint8_t>(i / 2),
                                        static_cast<uint8_t>(i % 2));
             }
             return td0::finish(td0::Header{}, false, stream);
         },
         "more than 172 track records"},
        {"the same track twice",
         [] {
             std::vector<uint8_t> stream;
             td0::appendTrackHeader(stream, 0, 3, 1);
             // 0x81 is head 1 with the top bit set. The bit is not part of the head number, so
             // this is the same track as the record before, and the message must say head 1.
             td0::appendTrackHeader(stream, 0, 3, 0x81);
             td0::appendEndRecord(stream);
             return td0::finish(td0::Header{}, false, stream);
         },
         "track record 2, cylinder 3 head 1: a second record"},
        {"advanced compression expanding past 16 MiB",
         [] {
             // Ten tracks of 254 empty 8 KiB sectors: 20 MiB that compress to little.
             std::vector<uint8_t> stream;
             // Each track expands to 254 * 8192 = 2,080,768 bytes. Eight of them still fit in 16
             // MiB (16,777,216 bytes), and the limit is crossed in the ninth.
             for (uint8_t cylinder = 0; cylinder < 10; ++cylinder) {
                 td0::appendTrackHeader(stream, 254, cylinder, 0);
                 for (unsigned id = 0; id < 254; ++id) {
                     td0::appendSector(stream,
                                       record(cylinder, 0, static_cast<uint8_t>(id), 6, 0,
                                              std::vector<uint8_t>(8192, 0), td0::Encoding::Raw));
                 }
             }
             td0::appendEndRecord(stream);
             td0::Header header;
             header.advancedCompression = true;
             return td0::finish(header, false, stream);
         },
         "the decompressed data would exceed 16 MiB"},
    };
    for (const FileCase& c : cases) {
        const std::vector<uint8_t> file = c.make();
        TeleDiskReader reader;
        // Damaged files must still be recognised, even with a wrong header CRC; the user then
        // learns what is wrong with the TeleDisk file and not just that its format is unknown.
        EXPECT_TRUE(reader.recognises(file)) << c.name;
        SectorMap map;
        std::string error;
        EXPECT_FALSE(reader.read(file, map, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(MakeTeledisk, WritesTheSceneryDiskWithTheRequestedOddities) {
    // Five different blocks, one oddity each, so that every check below can compare the block
    // number with a single constant.
    constexpr unsigned kInvented = 20, kDataError = 33, kDeleted = 9, kNoData = 394, kMissing = 100;
    ScratchDir dir;
    for (const char* compression : {"", " --advanced", " --advanced --literals-only"}) {
        const std::string out = dir / "odd.td0";
        std::vector<std::string> command = {KSCONV_TOOLS_DIR "/make_teledisk",
                                            "--out",
                                            out,
                                            "--comment",
                                            "a test disk",
                                            "--invented-block",
                                            std::to_string(kInvented),
                                            "--data-error-block",
                                            std::to_string(kDataError),
                                            "--deleted-block",
                                            std::to_string(kDeleted),
                                            "--no-data-block",
                                            std::to_string(kNoData),
                                            "--missing-block",
                                            std::to_string(kMissing)};
        // Splitting at white space turns the text into separate arguments; the empty one adds
        // none.
        std::istringstream flags(compression);
        for (std::string flag; flags >> flag;) {
            command.push_back(flag);
        }
        const ProcessResult made = runProcess(command);
        ASSERT_EQ(made.status, 0) << made.err << repeatHint(command);
        MountedDisk image;
        std::string message;
        ASSERT_EQ(loadImage(out, image, message), LoadStatus::Loaded) << message;
        EXPECT_EQ(image.format, "TeleDisk");
        const SectorMap map = everyTrack(image.tracks());
        ASSERT_EQ(map.tracks.size(), 80u) << compression;

        const Track* boot = map.track(0, 0);
        ASSERT_NE(boot, nullptr);
        ASSERT_EQ(boot->sectors.size(), 9u);
        for (unsigned i = 0; i < 9; ++i) {
            EXPECT_EQ(boot->sectors[i].sectorId, i + 1);
            EXPECT_EQ(boot->sectors[i].data, scenery::bootSectorData(i + 1));
        }
        for (unsigned block = 0; block < scenery::kTotalBlocks; ++block) {
            const scenery::Place place = scenery::blockPlace(block);
            const Track* track = map.track(place.cylinder, place.head);
            ASSERT_NE(track, nullptr) << "block " << block;
            const Sector* found = nullptr;
            for (const Sector& sector : track->sectors) {
                // Without the hasIdField test the search would stop at the invented record for
                // block 20, which carries the same number and stands before the real sector.
                if (sector.hasIdField && sector.sectorId == place.sectorId) {
                    found = &sector;
                    break;
                }
            }
            const std::string label = std::string(compression) + " block " + std::to_string(block);
            if (block == kMissing) {
                // The missing block has no record at all, whereas the no-data block below is found
                // but holds nothing.
                EXPECT_EQ(found, nullptr) << label;
                continue;
            }
            ASSERT_NE(found, nullptr) << label;
            EXPECT_EQ(found->hasData, block != kNoData) << label;
            EXPECT_EQ(found->dataError, block == kDataError) << label;
            EXPECT_EQ(found->deleted, block == kDeleted) << label;
            if (block != kNoData) {
                // This includes the blocks marked as deleted or with a data error: their marks
                // must not change the bytes.
                EXPECT_EQ(found->data, scenery::blockData(block)) << label;
            }
        }
        const scenery::Place stray = scenery::blockPlace(kInvented);
        const Track* track = map.track(stray.cylinder, stray.head);
        // The track's usual five sectors and the invented one. The pointer needs no check of its
        // own, as the loop above already asserted it for this block's place.
        ASSERT_EQ(track->sectors.size(), 6u);
        EXPECT_EQ(track->sectors[0].sectorId, stray.sectorId);
        EXPECT_FALSE(track->sectors[0].hasIdField);
        // -1 means the invented data carries no block label, so it cannot be mistaken for scenery
        // content.
        EXPECT_EQ(scenery::labelledBlock(track->sectors[0].data), -1);
    }
}

}  // namespace
