// Bitstream images (HFE, HxC MFM, MAME MFI, 86F): the MFM track decoder on
// its own, the readers on the shared reference disk, small files of each kind
// read back, and the rule every reader keeps when it refuses a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>

#include "image/bitstream/f86_reader.h"
#include "image/bitstream/hfe_reader.h"
#include "image/bitstream/hxc_mfm_reader.h"
#include "image/bitstream/mfi_reader.h"
#include "image/bitstream/pri_reader.h"
#include "image/bitstream/tc_reader.h"
#include "image/image_file.h"
#include "image/image_readers.h"
#include "image/mfm/mfm_track_decoder.h"
#include "image/sector/dsk_reader.h"
#include "image/sector/imd_reader.h"
#include "image/sector/psi_reader.h"
#include "image/sector/td0_reader.h"
#include "image/stepping.h"
#include "tests/image/small_images.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/bitstream/bitstream_writer.h"
#include "tools/bitstream/pce_transcopy_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

namespace fs = std::filesystem;

// A sector of the small images' pattern, 512 bytes unless said.
Sector goodSector(uint8_t c, uint8_t h, uint8_t r, uint8_t n = 2) {
    return bitstreamSector(c, h, r, n);
}

// The cylinder and head given here are the place on the disk, set apart from the IDs inside the
// sectors. The two may disagree on purpose, as when a sector with ID 1/1/101 is written to track
// 0/0.
Track trackOf(std::vector<Sector> sectors, uint8_t cylinder = 0, uint8_t head = 0) {
    Track t;
    t.cylinder = cylinder;
    t.head = head;
    t.sectors = std::move(sectors);
    return t;
}

// The cells moved by `shift` cells (0 < shift < 8) later: a sync no longer
// on a byte boundary, as in real captures.
std::vector<uint8_t> shiftedCells(std::span<const uint8_t> cells, unsigned shift) {
    // Each byte is split over two output bytes, so the result needs one byte more than the input
    // for the last spill. With a shift of 3, the top five cells of a byte land in out[i] and the
    // low three at the top of out[i + 1]. The new cells at both ends are zeros.
    std::vector<uint8_t> out(cells.size() + 1, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out[i] |= static_cast<uint8_t>(cells[i] >> shift);
        out[i + 1] |= static_cast<uint8_t>(cells[i] << (8 - shift));
    }
    return out;
}

// Decodes as cylinder 0, head 0, and counts every bit of the given bytes as a cell, padding in the
// last byte included. Tests that need an exact cell count call decodeMfmTrack themselves. The
// default options join the end of the track to its start.
Track decode(std::span<const uint8_t> cells, MfmTrackReport* report = nullptr,
             MfmDecodeOptions options = {}) {
    return decodeMfmTrack(MfmCells{cells, cells.size() * 8}, 0, 0, options, report);
}

// Compares what the decoder reports of a sector: its ID, size, flags and bytes. The ID fields
// count even when hasIdField is false, so an expected sector without an ID must still hold the
// values the decoder fills in.
bool sameSector(const Sector& a, const Sector& b) {
    return a.cylinder == b.cylinder && a.head == b.head && a.sectorId == b.sectorId &&
           a.sizeCode == b.sizeCode && a.hasIdField == b.hasIdField && a.hasData == b.hasData &&
           a.deleted == b.deleted && a.dataError == b.dataError && a.idError == b.idError &&
           a.data == b.data;
}

// Each row is encoded, decoded at several bit positions and compared sector by sector, so the
// encoder and the decoder must agree on every flag as well as on the bytes.
TEST(MfmTrackDecoder, FindsWhatTheTrackHolds) {
    Sector noData = goodSector(0, 0, 3);
    noData.hasData = false;
    // The bytes have to go along with the flag, because sameSector compares them and an ID alone
    // brings none back.
    noData.data.clear();
    Sector deleted = goodSector(0, 0, 4);
    deleted.deleted = true;
    Sector badData = goodSector(0, 0, 5);
    badData.dataError = true;
    Sector badId = goodSector(0, 0, 6);
    badId.idError = true;
    // The zeros for cylinder, head and sector are what the decoder must report when no ID was
    // read. Size code 1 must come back as well, though no ID field states it.
    Sector noId = goodSector(0, 0, 0, 1);
    noId.hasIdField = false;
    Sector big = goodSector(1, 1, 101, 3);  // an ID that does not match the place
    Sector wrongSide = goodSector(0, 1, 2);

    const struct {
        const char* name;
        std::vector<Sector> written;
        std::vector<Sector> expected;  // empty: as written
    } cases[] = {
        {"good sectors", {goodSector(0, 0, 1), goodSector(0, 0, 2)}, {}},
        {"an ID without data", {goodSector(0, 0, 1), noData}, {}},
        {"deleted data", {deleted}, {}},
        {"a data CRC error keeps the bytes", {badData}, {}},
        {"data without an ID", {goodSector(0, 0, 1), noId}, {}},
        {"1024-byte sector with its own ID", {big}, {}},
        {"an ID for another head", {wrongSide}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackedCells cells = encodeMfmTrack(trackOf(c.written));
        // The helper asks for a shift between 0 and 8, so the aligned case goes round it. Odd
        // shifts also swap the places of clock and data cells within a byte, so the decoder has to
        // find its sync at any cell, not just at byte or bit pair boundaries.
        for (unsigned shift : {0u, 3u, 7u}) {
            SCOPED_TRACE("shifted by " + std::to_string(shift));
            const Track track =
                shift == 0 ? decode(cells.bytes()) : decode(shiftedCells(cells.bytes(), shift));
            const std::vector<Sector>& expected = c.expected.empty() ? c.written : c.expected;
            ASSERT_EQ(track.sectors.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_TRUE(sameSector(track.sectors[i], expected[i])) << "sector " << i;
            }
            EXPECT_FALSE(track.frequencyModulation);
        }
    }
}

// One written sector comes back as two: first the damaged ID, with no data of its own, then the
// data field as a sector without an ID. Attaching the data to an ID that failed its CRC could hand
// a read the wrong sector.
TEST(MfmTrackDecoder, AnIdWithABadCrcIsKeptAsAnErrorAndItsDataIsNotItsOwn) {
    Sector badId = goodSector(0, 0, 6);
    badId.idError = true;
    MfmTrackReport report;
    // The encoded cells are a temporary that lasts until the end of this statement. That is long
    // enough, since the returned track holds its own bytes.
    const Track track = decode(encodeMfmTrack(trackOf({badId})).bytes(), &report);
    ASSERT_EQ(track.sectors.size(), 2u);
    EXPECT_TRUE(track.sectors[0].idError);
    EXPECT_TRUE(track.sectors[0].dataError);
    EXPECT_FALSE(track.sectors[0].hasData);
    // The data that followed is found, but without an ID no read can reach it.
    EXPECT_FALSE(track.sectors[1].hasIdField);
    EXPECT_EQ(track.sectors[1].data, badId.data);
    EXPECT_EQ(report.idCrcErrors, 1u);
    EXPECT_EQ(report.dataWithoutId, 1u);
}

TEST(MfmTrackDecoder, ASectorAcrossTheIndexIsFoundWhole) {
    const Track written = trackOf({goodSector(0, 0, 1), goodSector(0, 0, 2), goodSector(0, 0, 3)});
    const PackedCells cells = encodeMfmTrack(written);
    // Find where sector 2's data starts, then put the index in the middle of it.
    // In bytes: a sync run and A1 A1 A1 and a mark before each field; C H R N and
    // the CRC in an ID; 512 bytes and the CRC in a data field.
    const std::size_t syncAndMark = kMfmSyncBytes + 4;
    // From the start of an ID field's sync run to the start of the data field's: the sync and
    // mark, then six bytes (C H R N and two of CRC), then the gap between the fields.
    const std::size_t idAndGap2 = syncAndMark + 6 + kMfmGap2;
    // Everything ahead of sector 2's ID sync: the lead-in gap, the index mark with its sync, the
    // gap after it, and then the whole of sector 1 with its CRC and trailing gap. The gap sizes
    // come from the encoder's constants, so the sum follows a change to them.
    const std::size_t gapAndFirst =
        (kMfmGap4a + syncAndMark + kMfmGap1) + (idAndGap2 + syncAndMark + 512 + 2 + mfmGap3(2));
    // 256 is half of the 512 data bytes. A byte takes 16 cells, since each of its eight bits has a
    // clock cell and a data cell, so the byte offset is multiplied by 16.
    const std::size_t middleOfSecondData = (gapAndFirst + idAndGap2 + syncAndMark + 256) * 16;
    const PackedCells turned = cells.rotated(middleOfSecondData);
    const Track wrapped = decode(turned.bytes());
    ASSERT_EQ(wrapped.sectors.size(), 3u);
    // The turn now starts inside sector 2, so the sectors may come back in another order than they
    // were written. Each is matched by its ID: sector 3 is compared with written.sectors[2].
    for (const Sector& s : wrapped.sectors) {
        EXPECT_TRUE(sameSector(s, written.sectors[s.sectorId - 1])) << int(s.sectorId);
    }
    // The same cells read as a plain strip. Sector 2's ID is still whole and must be listed, but
    // its data field runs into the end of the strip and must not be reported.
    const Track plain = decode(turned.bytes(), nullptr, MfmDecodeOptions{.wrapAround = false});
    const auto second = std::find_if(plain.sectors.begin(), plain.sectors.end(),
                                     [](const Sector& s) { return s.sectorId == 2; });
    // A fatal check, because the next line dereferences the iterator.
    ASSERT_NE(second, plain.sectors.end());
    EXPECT_FALSE(second->hasData) << "without wrapping, the data is cut by the index";
}

// The first revolution holds a bad sector 1 and a good sector 2, the second a good sector 1 alone.
// Merging must give two sectors, not three: the good copy replaces the bad one in first place, and
// sector 2 stays though it was seen once.
TEST(MfmTrackDecoder, RepeatsFromSeveralRevolutionsKeepTheGoodCopy) {
    Sector bad = goodSector(0, 0, 1);
    bad.dataError = true;
    const PackedCells first = encodeMfmTrack(trackOf({bad, goodSector(0, 0, 2)}));
    const PackedCells second = encodeMfmTrack(trackOf({goodSector(0, 0, 1)}));
    std::vector<uint8_t> cells(first.bytes().begin(), first.bytes().end());
    cells.insert(cells.end(), second.bytes().begin(), second.bytes().end());
    // Wrapping is off because the cells already hold more than one turn, so their end does not
    // lead back to their start.
    const Track merged =
        decode(cells, nullptr, MfmDecodeOptions{.wrapAround = false, .mergeRepeats = true});
    ASSERT_EQ(merged.sectors.size(), 2u);
    EXPECT_TRUE(sameSector(merged.sectors[0], goodSector(0, 0, 1)));
    EXPECT_EQ(merged.sectors[1].sectorId, 2);
}

TEST(MfmTrackDecoder, FmTracksAreMarkedAndGiveNoSectors) {
    // FM: every data bit is a clock cell (1) and a data cell; the ID mark FEh
    // has clock C7h.
    std::vector<uint8_t> cells;
    // Weaves clock and data bits together, clock first, from the top bit down. Data FEh with clock
    // C7h gives the pairs 11 11 01 01 01 11 11 10, which is F57Eh. Ordinary bytes have a clock of
    // FFh, so the missing clock bits are what set the mark apart from data.
    auto fmByte = [&](uint8_t data, uint8_t clock) {
        uint16_t word = 0;
        for (int bit = 7; bit >= 0; --bit) {
            word =
                static_cast<uint16_t>(word << 2 | ((clock >> bit) & 1) << 1 | ((data >> bit) & 1));
        }
        cells.push_back(static_cast<uint8_t>(word >> 8));
        cells.push_back(static_cast<uint8_t>(word));
    };
    for (int sector = 1; sector <= 3; ++sector) {
        // A run of zero bytes with full clocks, the sync that comes before a mark.
        for (int i = 0; i < 6; ++i) fmByte(0x00, 0xFF);
        fmByte(0xFE, 0xC7);
        // The four ID bytes C H R N, then two bytes in the place of the CRC. Those two are the
        // same for all three sectors, so they cannot be right for each of them. The test counts
        // marks and does not depend on valid IDs.
        for (uint8_t b : {uint8_t{0}, uint8_t{0}, static_cast<uint8_t>(sector), uint8_t{0},
                          uint8_t{0x12}, uint8_t{0x34}}) {
            fmByte(b, 0xFF);
        }
        for (int i = 0; i < 11; ++i) fmByte(0xFF, 0xFF);
    }
    MfmTrackReport report;
    const Track track = decode(cells, &report);
    EXPECT_TRUE(track.frequencyModulation);
    EXPECT_TRUE(track.sectors.empty());
    // One mark for each pass of the loop above. The count shows that the track was recognised as
    // FM by its marks, not just found to be empty.
    EXPECT_EQ(report.fmMarks, 3u);
}

TEST(MfmTrackDecoder, NoiseAndEmptyInputsGiveNothing) {
    std::vector<uint8_t> noise(12500);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The top byte
    // of the state is used because the low bits of such a generator repeat after short periods.
    uint32_t state = 7;
    for (uint8_t& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    EXPECT_TRUE(decode(noise).sectors.empty());
    EXPECT_TRUE(decode({}).sectors.empty());
    // A count larger than the bytes is held to the bytes.
    const PackedCells cells = encodeMfmTrack(trackOf({goodSector(0, 0, 1)}));
    // The count claims 1000 cells more than the span holds. Besides staying inside the bytes, the
    // decoder must still find the one sector there.
    const Track track =
        decodeMfmTrack(MfmCells{cells.bytes(), cells.bytes().size() * 8 + 1000}, 0, 0);
    EXPECT_EQ(track.sectors.size(), 1u);
}

// A fixture track is written whole or not at all: a turn asked to be longer
// than a diskette's track is kept to the cell, and sectors that need more
// cells than any track holds stop the tool instead of being cut short.
TEST(MfmTrackEncoder, WritesEveryCellOrStops) {
    // The sector's 512 data bytes alone take 512 * 16 = 8192 cells, so a turn of 6000 cannot hold
    // it and the track grows past the request. The other two turns have room to spare and must
    // come out at exactly the length asked for, even the one above kMaxTrackCells.
    const struct {
        std::size_t turn;
        bool padded;  // false: the sector alone is longer than the turn
    } cases[] = {{6000, false}, {100'000, true}, {kMaxTrackCells + 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turn);
        const PackedCells cells = encodeMfmTrack(trackOf({goodSector(0, 0, 1)}), c.turn);
        if (c.padded) {
            EXPECT_EQ(cells.count(), c.turn);
        } else {
            EXPECT_GT(cells.count(), c.turn);
        }
        // The cells are packed eight to a byte and the last byte may be part filled, so the
        // division rounds up: 13 cells would take (13 + 7) / 8 = 2 bytes.
        EXPECT_EQ(cells.bytes().size(), (cells.count() + 7) / 8);
        // The view carries the exact cell count. The decode helper would count the padding bits of
        // a part-filled last byte as cells and put them between the track's end and its start.
        const Track track = decodeMfmTrack(cells.view(), 0, 0);
        ASSERT_EQ(track.sectors.size(), 1u);
        EXPECT_TRUE(sameSector(track.sectors[0], goodSector(0, 0, 1)));
    }
    std::vector<Sector> huge;
    for (uint8_t r = 1; r <= 7; ++r) {
        huge.push_back(goodSector(0, 0, r, 6));  // 8 KiB each: 917,504 cells of data alone
    }
    // The death test runs the call in a child process and looks for the text in what it prints to
    // stderr, so stopping the tool does not stop the tests.
    EXPECT_DEATH(encodeMfmTrack(trackOf(huge)), "longer than");
}

TEST(MfmTrackDecoder, CrcVectorsOfTheReferenceDisk) {
    // The CRC covers the three A1 sync bytes and the mark as well as the field itself. Here that
    // is an ID mark with cylinder 0, head 0, sector 1, size code 2.
    const uint8_t id[] = {0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(mfmCrc(id), 0xCA6F);
    std::vector<uint8_t> data = {0xA1, 0xA1, 0xA1, 0xFB};
    // Four bytes of sync and mark are kept, and resize fills the rest with zeros: the data field
    // of a sector holding 512 zero bytes.
    data.resize(4 + 512, 0x00);
    EXPECT_EQ(mfmCrc(data), 0xDA6E);
}

// ---- The shared reference disk in every container ----

TEST(BitstreamReferenceImages, EachDecodesToTheSectorDump) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!fs::exists(folder / "sector_test_360k.img")) {
        GTEST_SKIP() << "no shared reference images at " << folder
                     << " (the shared folder beside the repository)";
    }
    const std::vector<uint8_t> dump = readFileBytes((folder / "sector_test_360k.img").string());
    // 40 cylinders * 2 heads * 9 sectors * 512 bytes. The offsets worked out below rely on this
    // size.
    ASSERT_EQ(dump.size(), 368640u);
    const struct {
        const char* extension;
        const char* format;
    } images[] = {{"hfe", "HFE"}, {"mfm", "HxC MFM"},   {"mfi", "MAME MFI"},
                  {"86f", "86F"}, {"imd", "ImageDisk"}, {"td0", "TeleDisk"}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.extension);
        MountedDisk loaded;
        std::string message;
        ASSERT_EQ(
            loadImage((folder / (std::string("sector_test_360k.") + image.extension)).string(),
                      loaded, message),
            LoadStatus::Loaded)
            << message;
        EXPECT_EQ(loaded.format, image.format);
        EXPECT_FALSE(loaded.stepping().doubleStep) << loaded.stepping().why;
        // Every track, whether read whole or decoded when asked for.
        const SectorMap map = everyTrack(loaded.tracks());
        std::size_t sectors = 0;
        for (const Track& track : map.tracks) {
            for (const Sector& s : track.sectors) {
                ++sectors;
                SCOPED_TRACE("cylinder " + std::to_string(track.cylinder) + " head " +
                             std::to_string(track.head) + " sector " + std::to_string(s.sectorId));
                ASSERT_TRUE(s.hasIdField && s.hasData && !s.dataError && !s.deleted);
                EXPECT_EQ(s.cylinder, track.cylinder);
                EXPECT_EQ(s.head, track.head);
                ASSERT_GE(s.sectorId, 1);
                ASSERT_LE(s.sectorId, 9);
                ASSERT_EQ(s.sizeCode, 2);
                // The dump runs sector by sector, then head by head, then cylinder by cylinder,
                // and sector IDs start at 1. Cylinder 1, head 0, sector 3 lies at ((1 * 2 + 0) * 9
                // + 3 - 1) * 512 = 10240. The checks above hold the sector ID to 1 to 9, so the
                // subtraction cannot go below the track's start.
                const std::size_t at =
                    ((std::size_t{s.cylinder} * 2 + s.head) * 9 + s.sectorId - 1) * 512;
                ASSERT_TRUE(
                    std::equal(s.data.begin(), s.data.end(), dump.begin() + std::ptrdiff_t(at)));
            }
        }
        EXPECT_EQ(sectors, 720u);
        // A total of 720 could also come from one track with too many sectors and another with too
        // few, so each place is looked up and must hold nine.
        for (unsigned c = 0; c < 40; ++c) {
            for (unsigned h = 0; h < 2; ++h) {
                const Track* t = map.track(static_cast<uint8_t>(c), static_cast<uint8_t>(h));
                ASSERT_NE(t, nullptr) << c << "/" << h;
                EXPECT_EQ(t->sectors.size(), 9u) << c << "/" << h;
            }
        }
    }
}

// ---- Small files of each kind, made here ----

struct SmallBitstream {
    const char* format;
    // Not owned: it points at one of the static readers in smallBitstreams, which last as long as
    // the list does.
    const ImageReader* reader;
    std::vector<uint8_t> bytes;
};

const std::vector<SmallBitstream>& smallBitstreams() {
    static const HfeReader hfe;
    static const HxcMfmReader hxc;
    static const MfiReader mfi;
    static const F86Reader f86;
    // Built once, on the first call, and shared by the tests. ARefusedFileLeavesTheMapEmpty picks
    // entries by index, 0 for HFE up to 3 for 86F, so a change of order here must be made there
    // too.
    static const std::vector<SmallBitstream> files = {
        {"HFE", &hfe, bitstream::writeHfe(smallBitstreamMap(), kSmallBitstreamCells)},
        {"HxC MFM", &hxc, bitstream::writeHxcMfm(smallBitstreamMap(), kSmallBitstreamCells)},
        {"MAME MFI", &mfi, bitstream::writeMfi(smallBitstreamMap(), kSmallBitstreamCells)},
        {"86F", &f86, bitstream::writeF86(smallBitstreamMap(), kSmallBitstreamCells)},
    };
    return files;
}

TEST(BitstreamReaders, SmallFilesOfEachKindReadBack) {
    const SectorMap expected = smallBitstreamMap();
    for (const SmallBitstream& file : smallBitstreams()) {
        SCOPED_TRACE(file.format);
        SectorMap map;
        std::string error;
        ASSERT_TRUE(file.reader->recognises(file.bytes));
        ASSERT_TRUE(file.reader->read(file.bytes, map, error)) << error;
        ASSERT_EQ(map.tracks.size(), 2u);
        for (const Track& t : expected.tracks) {
            const Track* got = map.track(t.cylinder, t.head);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(got->sectors.size(), t.sectors.size());
            for (std::size_t i = 0; i < t.sectors.size(); ++i) {
                EXPECT_TRUE(sameSector(got->sectors[i], t.sectors[i])) << i;
            }
        }
        // No other reader claims the file.
        for (const ImageReader* other : imageReaders()) {
            // Compared by name and not by address, because the readers in smallBitstreams are
            // objects of this file's own. The check works both ways: the listed reader of the same
            // format must accept the file, and the others must turn it down.
            EXPECT_EQ(other->recognises(file.bytes),
                      other->formatName() == file.reader->formatName())
                << other->formatName();
        }
    }
}

// ---- The readers' rule: a refused file leaves the map empty ----

TEST(ImageReaders, ARefusedFileLeavesTheMapEmpty) {
    ScratchDir dir;
    // For each reader, a file that fails late, after tracks have been read:
    // a good file of that kind cut short near its end.
    auto fixture = [&](const std::string& type, const std::string& name) {
        std::string error;
        const std::string path = dir / name;
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has to
        // return the bytes.
        EXPECT_TRUE(makeSceneryImage(type, {}, path, error)) << error;
        return readFileBytes(path);
    };
    // Takes its bytes by value, so cutting an entry of smallBitstreams leaves the shared list
    // whole for other tests. The size is rounded down: 90 percent of 1005 bytes keeps 904.
    auto cut = [](std::vector<uint8_t> bytes, std::size_t keepPercent) {
        bytes.resize(bytes.size() * keepPercent / 100);
        return bytes;
    };
    static const ImdReader imd;
    static const TeleDiskReader teleDisk;
    static const PsiReader psi;
    static const PriReader pri;
    static const TransCopyReader transCopy;
    SectorMap fourTracks;
    // Places 0 to 3 become cylinder/head 0/0, 0/1, 1/0 and 1/1. Several tracks are needed so that
    // the cut falls after some have been read.
    for (uint8_t place = 0; place < 4; ++place) {
        fourTracks.tracks.push_back(
            trackOf({goodSector(place / 2, place % 2, 1), goodSector(place / 2, place % 2, 2)},
                    place / 2, place % 2));
    }
    const struct {
        const char* name;
        const ImageReader* reader;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"DSK", &dskReader(), cut(fixture("edsk", "a.dsk"), 90)},
        {"ImageDisk", &imd, cut(fixture("imd", "a.imd"), 90)},
        {"TeleDisk", &teleDisk, cut(fixture("tele", "a.td0"), 90)},
        {"HFE", smallBitstreams()[0].reader, cut(smallBitstreams()[0].bytes, 90)},
        {"HxC MFM", smallBitstreams()[1].reader, cut(smallBitstreams()[1].bytes, 90)},
        {"MAME MFI", smallBitstreams()[2].reader, cut(smallBitstreams()[2].bytes, 90)},
        {"86F", smallBitstreams()[3].reader, cut(smallBitstreams()[3].bytes, 90)},
        {"PCE sector image", &psi, cut(bitstream::writePsi(fourTracks), 90)},
        {"PCE bitstream image", &pri, cut(bitstream::writePri(fourTracks, 6000), 90)},
        {"TransCopy", &transCopy, cut(bitstream::writeTc(fourTracks, 6000), 90)},
    };
    // Ties this table to the list of registered readers: adding a reader there fails here until it
    // has a row of its own.
    ASSERT_EQ(std::size(cases), imageReaders().size()) << "a reader is missing from the table";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SectorMap map;
        // Starting with a track in the map shows that a refusing reader clears it. With an empty
        // map, a reader that simply added nothing would pass too.
        map.tracks.push_back(trackOf({goodSector(9, 9, 9)}, 9, 1));  // left from before
        std::string error;
        // The cut must leave enough of the file's start for it to be recognised, or the refusal
        // below would not test a failure part way through.
        ASSERT_TRUE(c.reader->recognises(c.bytes));
        EXPECT_FALSE(c.reader->read(c.bytes, map, error));
        EXPECT_TRUE(map.tracks.empty()) << error;
    }
}

// ---- Double-stepped images ----

TEST(DoubleStep, TheDecisionFollowsTheIdCylinders) {
    // Builds a one-sided map from pairs of a track's place and the cylinder in its sector's ID. A
    // negative ID stands for a track with no sectors, which is why the ID is an int.
    auto mapOf = [](std::vector<std::pair<uint8_t, int>> placesAndIds) {
        SectorMap map;
        for (auto [place, id] : placesAndIds) {
            map.tracks.push_back(
                trackOf(id < 0 ? std::vector<Sector>{}
                               : std::vector<Sector>{goodSector(static_cast<uint8_t>(id), 0, 1)},
                        place, 0));
        }
        return map;
    };
    // In a double-stepped image the ID is half the place, so ID 1 at place 2 speaks for it. ID 4
    // at place 4 or ID 3 at place 3 speaks against it, and one such track is enough to decide for
    // single stepping.
    const struct {
        const char* name;
        SectorMap map;
        bool doubleStep;
    } cases[] = {
        {"single", mapOf({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), false},
        {"odd ones empty", mapOf({{0, 0}, {1, -1}, {2, 1}, {3, -1}, {4, 2}}), true},
        {"odd ones catch their neighbour", mapOf({{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}), true},
        {"one track only", mapOf({{0, 0}}), false},
        {"mixed", mapOf({{0, 0}, {2, 1}, {4, 4}}), false},
        {"an odd track of its own", mapOf({{0, 0}, {2, 1}, {3, 3}}), false},
        {"blank", mapOf({{0, -1}, {1, -1}}), false},
    };
    for (const auto& c : cases) {
        const SteppingDecision d = decideStepping(c.map, Stepping::Automatic);
        EXPECT_EQ(d.doubleStep, c.doubleStep) << c.name << ": " << d.why;
        EXPECT_FALSE(d.why.empty()) << c.name;
        const SteppingDecision forcedDouble = decideStepping(c.map, Stepping::Double);
        const SteppingDecision forcedSingle = decideStepping(c.map, Stepping::Single);
        EXPECT_TRUE(forcedDouble.doubleStep) << c.name;
        EXPECT_FALSE(forcedSingle.doubleStep) << c.name;
        // A forced stepping the IDs disagree with is flagged, and says why.
        const bool blank = std::string(c.name) == "blank";
        EXPECT_EQ(forcedDouble.againstImage, !c.doubleStep && !blank) << c.name;
        EXPECT_EQ(forcedSingle.againstImage, c.doubleStep) << c.name;
        // The forced choice opposite to the expected one. For the blank map this is not flagged
        // either, hence the condition before its wording is checked.
        const SteppingDecision& against = c.doubleStep ? forcedSingle : forcedDouble;
        if (against.againstImage) {
            EXPECT_NE(against.why.find(", though the image looks"), std::string::npos) << c.name;
        }
    }
    // Double stepping keeps places 0, 2 and 4 and renumbers them 0, 1 and 2, which then match
    // their IDs. Place 1 is empty and place 3 holds a sector with ID 0. Both must be dropped,
    // leaving three tracks.
    const SteppedTracks tracks(
        std::make_unique<SectorMap>(mapOf({{0, 0}, {1, -1}, {2, 1}, {3, 0}, {4, 2}})),
        Stepping::Double);
    const SectorMap stepped = everyTrack(tracks);
    ASSERT_EQ(stepped.tracks.size(), 3u);
    for (uint8_t c = 0; c < 3; ++c) {
        EXPECT_EQ(stepped.tracks[c].cylinder, c);
        // at() throws on a track without sectors, so a wrongly kept empty track fails the test
        // instead of reading past the vector's end.
        EXPECT_EQ(stepped.tracks[c].sectors.at(0).cylinder, c);
    }
}

}  // namespace
