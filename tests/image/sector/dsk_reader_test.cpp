// The CPC DSK and extended DSK reader: decoding, status bits, and malformed files.
#include "image/sector/dsk_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image/io/byte_writer.h"
#include "tests/support/dsk_builder.h"

namespace {

// Builds small DSK files in memory, decodes them and compares the resulting SectorMap with the
// patterns that went in. Two fixtures, one extended and one standard, serve both the decoding
// tests and the malformed-file test, which patches single bytes or words at offsets worked out
// from the fixtures' layout. Changing a fixture's tracks or sector sizes therefore means changing
// the offset constants too. Separate tables cover signatures, status bits and the largest values
// the reader accepts.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two cylinders, two sides: plain sectors, an absent track, an FM track whose
// block names another place, and a track with weak, short, empty and deleted sectors.
std::vector<uint8_t> smallExtendedImage() {
    DskTrackSpec plain;
    plain.sectors = {dskSector(0, 0, 1, 2, dskPattern(0, 1, 512)),
                     dskSector(0, 0, 2, 2, dskPattern(0, 2, 512))};
    DskTrackSpec fm;
    fm.recordingMode = 1;
    fm.sizeCode = 1;
    fm.cylinderByte = 7;
    fm.sideByte = 1;
    fm.sectors = {dskSector(1, 0, 9, 1, dskPattern(2, 9, 256))};
    DskTrackSpec odd;
    // Three differing copies of 512 bytes, 1536 in all, so a test can tell which copy the reader
    // kept.
    const std::vector<uint8_t> weak =
        concat(concat(dskPattern(3, 3, 512), dskPattern(3, 30, 512)), dskPattern(3, 31, 512));
    // All four entries have size code 2, or 512 bytes, but they store 1536, 100, 0 and 512 bytes:
    // a multiple, a short sector, nothing, and an exact fit.
    odd.sectors = {dskSector(1, 1, 3, 2, weak), dskSector(1, 1, 4, 2, dskPattern(3, 4, 100)),
                   dskSector(1, 1, 5, 2, {}, 0x01, 0x01),
                   dskSector(1, 1, 6, 2, dskPattern(3, 6, 512), 0, 0x40)};
    // Tracks are listed cylinder by cylinder with the sides inside, at index cylinder x 2 + side,
    // so fm at index 2 is cylinder 1 side 0. The nullopt track takes no room in the file: the fm
    // block directly follows the plain one, which kExtSecondBlock relies on.
    return buildExtendedDsk(2, 2, {plain, std::nullopt, fm, odd});
}

// Two cylinders, one side, 0x500-byte blocks of 512-byte slots.
std::vector<uint8_t> smallStandardImage() {
    DskTrackSpec first;
    first.sectors = {dskSector(0, 0, 0xC1, 2, dskPattern(0, 0xC1, 512)),
                     dskSector(0, 0, 0xC2, 2, dskPattern(0, 0xC2, 512), 0x20, 0x20)};
    DskTrackSpec second;
    // Both patterns fill a whole 512-byte slot, while the size codes 1 and 3 ask for 256 and 1024
    // bytes. One sector is thus smaller than its slot and the other larger.
    second.sectors = {dskSector(1, 0, 1, 1, dskPattern(1, 1, 512)),
                      dskSector(1, 0, 2, 3, dskPattern(1, 2, 512))};
    // 0x500 is the 0x100-byte track header plus two slots of 512 bytes.
    return buildStandardDsk(2, 1, 0x500, {first, second});
}

// There is no bounds check: from + n must not go past the end of bytes.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t n) {
    return {bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + n)};
}

// The signature is asked first, as read() runs only if recognises() accepts the file. When it does
// not, the result is false and error is left as the caller passed it.
bool readImage(const std::vector<uint8_t>& file, SectorMap& map, std::string& error) {
    return dskReader().recognises(file) && dskReader().read(file, map, error);
}

// Eight characters decide: "MV - CPC" and "EXTENDED" are enough on their own, one character less
// is refused, and so is the lower-case form.
TEST(DskReader, RecognisesBothSignaturesOnly) {
    const struct {
        std::string start;
        bool recognised;
    } cases[] = {
        {"MV - CPCEMU Disk-File\r\n", true},
        {"MV - CPC", true},
        {"EXTENDED CPC DSK File\r\n", true},
        {"EXTENDED", true},
        {"MV - CP", false},
        {"EXTENDE", false},
        {"IMD 1.18: ", false},
        {"TD\0\0", false},
        {"extended cpc dsk", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> file(c.start.begin(), c.start.end());
        EXPECT_EQ(dskReader().recognises(file), c.recognised) << c.start;
    }
}

TEST(DskReader, ExtendedImageDecodes) {
    SectorMap map;
    std::string error;
    ASSERT_TRUE(readImage(smallExtendedImage(), map, error)) << error;
    // Four tracks, not three: the absent one still gets its entry in the map.
    ASSERT_EQ(map.tracks.size(), 4u);

    const Track* plain = map.track(0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->frequencyModulation);
    ASSERT_EQ(plain->sectors.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const Sector& s = plain->sectors[i];
        EXPECT_EQ(s.sectorId, i + 1);
        EXPECT_EQ(s.sizeCode, 2);
        EXPECT_TRUE(s.hasIdField && s.hasData && !s.deleted && !s.dataError);
        EXPECT_EQ(s.data, dskPattern(0, i + 1, 512)) << "sector " << i + 1;
    }

    const Track* absent = map.track(0, 1);
    // An unformatted track is present but has no sectors, unlike a place outside the image, for
    // which track() gives a null pointer.
    ASSERT_NE(absent, nullptr) << "a track of size 0 is an unformatted track";
    EXPECT_TRUE(absent->sectors.empty());

    // The block says cylinder 7 side 1; its place in the file says cylinder 1 side 0.
    const Track* fm = map.track(1, 0);
    ASSERT_NE(fm, nullptr);
    // Fails if the reader placed the track by the bytes inside its block instead of by its
    // position in the table.
    EXPECT_EQ(map.track(7, 1), nullptr);
    EXPECT_TRUE(fm->frequencyModulation);
    ASSERT_EQ(fm->sectors.size(), 1u);
    EXPECT_EQ(fm->sectors[0].sectorId, 9);
    EXPECT_EQ(fm->sectors[0].data, dskPattern(2, 9, 256));

    const Track* odd = map.track(1, 1);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(odd->sectors.size(), 4u);
    const Sector& weak = odd->sectors[0];
    // Of the 1536 stored bytes only the first 512 remain, and differing copies do not count as a
    // data error.
    EXPECT_EQ(weak.data, dskPattern(3, 3, 512)) << "a weak sector keeps its first copy";
    EXPECT_TRUE(weak.hasData && !weak.dataError);
    const Sector& shortSector = odd->sectors[1];
    EXPECT_EQ(shortSector.sectorId, 4);
    // The data stays at 100 bytes and is not padded to the 512 of the size code, so users of the
    // map cannot derive the length from sizeCode.
    EXPECT_EQ(shortSector.data, dskPattern(3, 4, 100)) << "a short sector keeps what is stored";
    const Sector& empty = odd->sectors[2];
    EXPECT_FALSE(empty.hasData);
    EXPECT_TRUE(empty.data.empty());
    const Sector& deleted = odd->sectors[3];
    EXPECT_TRUE(deleted.deleted);
    EXPECT_EQ(deleted.data, dskPattern(3, 6, 512));
    for (const Sector& s : odd->sectors) {
        EXPECT_EQ(s.cylinder, 1);
        EXPECT_EQ(s.head, 1);
    }
}

TEST(DskReader, StandardImageDecodesBySlot) {
    SectorMap map;
    std::string error;
    ASSERT_TRUE(readImage(smallStandardImage(), map, error)) << error;
    ASSERT_EQ(map.tracks.size(), 2u);
    const Track* first = map.track(0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->sectors.size(), 2u);
    EXPECT_EQ(first->sectors[0].sectorId, 0xC1);
    EXPECT_EQ(first->sectors[0].data, dskPattern(0, 0xC1, 512));
    EXPECT_FALSE(first->sectors[0].dataError);
    EXPECT_EQ(first->sectors[1].data, dskPattern(0, 0xC2, 512));
    // The fixture gives this sector 0x20 in both status bytes, yet its 512 data bytes are kept.
    EXPECT_TRUE(first->sectors[1].dataError);

    // Slots are 512 bytes whatever each sector's own size code says.
    const Track* second = map.track(1, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->sectors.size(), 2u);
    EXPECT_EQ(second->sectors[0].sizeCode, 1);
    // The first 256 of the slot's 512 bytes; the next sector still starts a full slot later.
    EXPECT_EQ(second->sectors[0].data, slice(dskPattern(1, 1, 512), 0, 256));
    EXPECT_EQ(second->sectors[1].sizeCode, 3);
    EXPECT_EQ(second->sectors[1].data, dskPattern(1, 2, 512))
        << "a 1024-byte sector in a 512-byte slot";
    // The image has one side and two cylinders, so side 1 and cylinder 2 are outside it and must
    // not appear even as empty tracks.
    EXPECT_EQ(map.track(0, 1), nullptr);
    EXPECT_EQ(map.track(2, 0), nullptr);
}

// Each row puts one sector through the reader with its own ST1, ST2 and stored length. Either 0x20
// bit sets dataError, and 0x40 in ST2 sets deleted. 0x01 in ST2 or a length of 0 clears hasData.
// 0x01 in ST1 means a missing ID only if there is data: with 512 bytes and ST2 clear hasIdField is
// false, but together with 0x01 in ST2 and no bytes it stays true.
TEST(DskReader, StatusBitsBecomeSectorFlags) {
    const struct {
        uint8_t st1, st2;
        std::size_t stored;
        bool hasIdField, hasData, deleted, dataError;
    } cases[] = {
        {0x00, 0x00, 512, true, true, false, false},
        {0x20, 0x20, 512, true, true, false, true},    // data CRC error: DE + DD
        {0x00, 0x20, 512, true, true, false, true},    // DD alone, as libdsk writes it
        {0x20, 0x00, 512, true, true, false, true},    // ID CRC error: DE alone
        {0x01, 0x01, 0, true, false, false, false},    // MA + MD: no data field
        {0x04, 0x00, 0, true, false, false, false},    // ND, as libdsk writes it
        {0x00, 0x01, 512, true, false, false, false},  // MD with bytes stored anyway
        {0x00, 0x00, 0, true, false, false, false},    // nothing stored
        {0x01, 0x00, 512, false, true, false, false},  // MA alone: data without an ID
        {0x00, 0x40, 512, true, true, true, false},    // deleted
        {0x20, 0x60, 512, true, true, true, true},     // deleted, bad CRC
        {0x80, 0x12, 512, true, true, false, false},   // EN, WC, BC: artefacts of the dump
    };
    for (const auto& c : cases) {
        DskTrackSpec t;
        // The size code stays 2 in every row, so a stored length of 0 is the only departure from a
        // full sector.
        t.sectors = {dskSector(0, 0, 1, 2, dskPattern(0, 1, c.stored), c.st1, c.st2)};
        SectorMap map;
        std::string error;
        ASSERT_TRUE(readImage(buildExtendedDsk(1, 1, {t}), map, error)) << error;
        ASSERT_EQ(map.tracks.size(), 1u);
        ASSERT_EQ(map.tracks[0].sectors.size(), 1u);
        const Sector& s = map.tracks[0].sectors[0];
        const std::string label = "ST1 " + std::to_string(c.st1) + " ST2 " + std::to_string(c.st2) +
                                  " stored " + std::to_string(c.stored);
        EXPECT_EQ(s.hasIdField, c.hasIdField) << label;
        EXPECT_EQ(s.hasData, c.hasData) << label;
        EXPECT_EQ(s.deleted, c.deleted) << label;
        EXPECT_EQ(s.dataError, c.dataError) << label;
    }
}

// Limits at their largest allowed value.
TEST(DskReader, AcceptsLimitsAtTheirEdge) {
    // The limits follow from the layout. The track table runs from 0x34 to 0x100, which gives 204
    // one-byte entries, or 102 x 2. The sector list runs from 0x18 to 0x100 of a track block, and
    // 232 / 8 gives 29 entries. Size code 7 means 128 << 7 = 16384 bytes.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        std::size_t tracks;
        std::size_t firstTrackSectors;
        std::size_t firstSectorBytes;
    } cases[] = {
        {"102 x 2 tracks, all unformatted", buildExtendedDsk(102, 2, {}), 204, 0, 0},
        {"29 sectors",
         [] {
             DskTrackSpec t;
             // Size code 0 keeps the sectors at 128 bytes, so all 29 take 3712 bytes.
             for (uint8_t r = 1; r <= 29; ++r) {
                 t.sectors.push_back(dskSector(0, 0, r, 0, dskPattern(0, r, 128)));
             }
             return buildExtendedDsk(1, 1, {t});
         }(),
         1, 29, 128},
        {"extended N = 7",
         [] {
             DskTrackSpec t;
             t.sectors = {dskSector(0, 0, 1, 7, dskPattern(0, 1, 16384))};
             return buildExtendedDsk(1, 1, {t});
         }(),
         1, 1, 16384},
        {"standard N = 7",
         [] {
             DskTrackSpec t;
             // A standard image takes its slot size from the track header, so the track's size
             // code has to be raised along with the sector's.
             t.sizeCode = 7;
             t.sectors = {dskSector(0, 0, 1, 7, dskPattern(0, 1, 16384))};
             return buildStandardDsk(1, 1, 0x100 + 16384, {t});
         }(),
         1, 1, 16384},
        {"weak sector of 5 copies",
         [] {
             DskTrackSpec t;
             // 640 stored bytes for a 128-byte sector are five whole copies, of which one is kept.
             t.sectors = {dskSector(0, 0, 1, 0, dskPattern(0, 1, 5 * 128))};
             return buildExtendedDsk(1, 1, {t});
         }(),
         1, 1, 128},
        {"trailing block after the last track",
         concat(smallStandardImage(), std::vector<uint8_t>{'O', 'f', 'f', 's', 'e', 't'}), 2, 2,
         512},
    };
    for (const auto& c : cases) {
        SectorMap map;
        std::string error;
        ASSERT_TRUE(readImage(c.image, map, error)) << c.name << ": " << error;
        ASSERT_EQ(map.tracks.size(), c.tracks) << c.name;
        ASSERT_EQ(map.tracks[0].sectors.size(), c.firstTrackSectors) << c.name;
        // The unformatted case has no first sector to index.
        if (c.firstTrackSectors > 0) {
            // The first sector's data starts at 0x200, after the 0x100-byte information block and
            // the first track's 0x100-byte header. The expected bytes come straight from the file,
            // so this check does not depend on how a case made its pattern.
            EXPECT_EQ(map.tracks[0].sectors[0].data, slice(c.image, 0x200, c.firstSectorBytes))
                << c.name;
        }
    }
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

// Offsets into smallExtendedImage(): its table, blocks and sector lists.
constexpr std::size_t kExtFirstBlock = 0x100;
constexpr std::size_t kExtSecondBlock = 0x100 + 0x500;  // after 0x100 + 2 x 512
// The fm block is 0x200 long: a 0x100-byte header and one 256-byte sector. The last block
// therefore starts at 0x800.
constexpr std::size_t kExtLastBlock = kExtSecondBlock + 0x200;
// The first standard block has the fixed length 0x500, so the second one starts at 0x600.
constexpr std::size_t kStdSecondBlock = 0x100 + 0x500;

// Each case breaks one value in a good fixture, then checks that the message gives both the place
// and the fault. In a track block 0x14 is the size code, 0x15 the sector count and 0x18 the start
// of the 8-byte sector entries, where byte 3 is the size code and bytes 6 and 7 are the stored
// length.
TEST(DskReader, RefusesMalformedImagesNamingThePlace) {
    enum Base { Extended, Standard };
    // Some values would break two rules, and the expected text fixes which one is reported. A
    // stored length of 0x500 is 2.5 times 512 and also overruns the block, and the overrun must be
    // named. The length 768 fits its block, so there the odd multiple is named. With size code 3
    // the two standard slots need 2048 bytes, but the block has 1024 after its header.
    const struct {
        const char* name;
        Base base;
        Patch patch;
        const char* where;  // the place the message names
        const char* what;   // what it says is wrong
    } cases[] = {
        {"tracks x sides over 204", Extended, [](auto& f) { f[0x30] = 103; }, "", "204"},
        {"zero tracks", Extended, [](auto& f) { f[0x30] = 0; }, "", "0 tracks"},
        {"three sides", Extended, [](auto& f) { f[0x31] = 3; }, "", "3 sides"},
        {"no sides", Standard, [](auto& f) { f[0x31] = 0; }, "", "0 sides"},
        {"table entry past the end of the file", Extended, [](auto& f) { f[0x37] += 1; },
         "cylinder 1 head 1", "past the end of the"},
        {"huge first table entry", Extended, [](auto& f) { f[0x34] = 0xFF; }, "cylinder 0 head 0",
         "past the end of the"},
        {"count over 29", Extended, [](auto& f) { f[kExtFirstBlock + 0x15] = 30; },
         "cylinder 0 head 0", "30 sectors"},
        {"stored lengths over the block", Extended,
         [](auto& f) { ByteWriter(f).u16leAt(kExtFirstBlock + 0x18 + 8 + 6, 0x500); },
         "cylinder 0 head 0 sector 2 (entry 2 of the list, ID 0/0/2/2)", "past the end of the"},
        {"stored length 0xFFFF", Extended,
         [](auto& f) { ByteWriter(f).u16leAt(kExtSecondBlock + 0x18 + 6, 0xFFFF); },
         "cylinder 1 head 0 sector 9 (entry 1 of the list", "past the end"},
        {"stored length 1.5 x size", Extended,
         [](auto& f) { ByteWriter(f).u16leAt(kExtLastBlock + 0x18 + 6, 768); },
         "cylinder 1 head 1 sector 3 (entry 1 of the list, ID 1/1/3/2)", "neither the sector size"},
        {"size code 30", Extended, [](auto& f) { f[kExtFirstBlock + 0x18 + 3] = 30; },
         "cylinder 0 head 0 sector 1 (entry 1 of the list", "size code 30"},
        {"size code 8", Extended, [](auto& f) { f[kExtLastBlock + 0x18 + 3 * 8 + 3] = 8; },
         "cylinder 1 head 1 sector 6 (entry 4 of the list", "size code 8"},
        {"no Track-Info tag", Extended, [](auto& f) { f[kExtSecondBlock + 6] = 'i'; },
         "cylinder 1 head 0", "Track-Info"},
        {"shorter than the information block", Extended, [](auto& f) { f.resize(0xFF); }, "",
         "shorter than"},
        {"standard block smaller than a track header", Standard,
         [](auto& f) { ByteWriter(f).u16leAt(0x32, 0xFF); }, "",
         "smaller than a track information block"},
        {"standard blocks past the end of the file", Standard, [](auto& f) { f[0x30] = 3; }, "",
         "but the file has"},
        {"standard track size code 8", Standard, [](auto& f) { f[kStdSecondBlock + 0x14] = 8; },
         "cylinder 1 head 0", "size code 8"},
        {"standard slots over the block", Standard, [](auto& f) { f[kStdSecondBlock + 0x14] = 3; },
         "cylinder 1 head 0", "do not fit"},
        {"standard sector size code 25", Standard,
         [](auto& f) { f[kStdSecondBlock + 0x18 + 8 + 3] = 25; },
         "cylinder 1 head 0 sector 2 (entry 2 of the list", "size code 25"},
        {"standard count over 29", Standard, [](auto& f) { f[0x100 + 0x15] = 31; },
         "cylinder 0 head 0", "31 sectors"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one patch cannot affect the next.
        std::vector<uint8_t> file =
            c.base == Extended ? smallExtendedImage() : smallStandardImage();
        c.patch(file);
        SectorMap map;
        std::string error;
        // The patches leave the signature alone. This makes sure the refusal below comes from
        // read() and its checks, not from an unknown format.
        ASSERT_TRUE(dskReader().recognises(file)) << c.name;
        EXPECT_FALSE(dskReader().read(file, map, error)) << c.name;
        EXPECT_NE(error.find(c.where), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
