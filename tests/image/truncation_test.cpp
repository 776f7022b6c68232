// Every format's small image cut at every length: the reader refuses the cut
// in one line naming the place in its own words, or reads no more than the
// whole image holds; loading the cut from a file does the same and never
// changes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/bitstream/f86_reader.h"
#include "image/bitstream/hfe_reader.h"
#include "image/bitstream/hxc_mfm_reader.h"
#include "image/bitstream/mfi_reader.h"
#include "image/flux/scp_file.h"
#include "image/io/byte_source.h"
#include "image/sector/dsk_reader.h"
#include "image/sector/imd_reader.h"
#include "image/sector/psi_reader.h"
#include "image/sector/td0_reader.h"
#include "tests/image/hostile_files.h"
#include "tests/image/small_images.h"
#include "tests/support/teledisk_lzw_literal.h"
#include "tools/bitstream/bitstream_writer.h"

namespace {

// What a cut may give.
enum class Outcome { Refused, Loads, Either };

// What a read of a cut must give: the outcome, the words a refusal must
// hold (one of them; none listed: any words), and for a cut that must load,
// how many tracks (nullopt: any).
struct CutExpectation {
    Outcome outcome = Outcome::Either;
    std::vector<std::string> place = {};
    std::optional<std::size_t> tracks = std::nullopt;
};

// How what a cut loads must compare with the whole image.
enum class Part {
    None,         // nothing to compare (flux: no sectors at this stage)
    Leading,      // each track's sectors a leading part of the whole track's
    Same,         // the whole image's tracks and sectors, IDs and data
    GoodSectors,  // every sector read good is one the whole image has
};

using ReadCut = std::function<bool(std::span<const uint8_t>, SectorMap&, std::string&)>;

struct Truncation {
    const char* format;
    std::vector<uint8_t> bytes;
    // The reader on its own; unset: the format is only loaded from files.
    ReadCut read = {};
    // Recognises the cut; unset: not checked.
    std::function<bool(std::span<const uint8_t>)> recognises = {};
    // The shortest cut the reader claims; unset: cuts it does not claim are skipped.
    std::optional<std::size_t> recognisedFrom = std::nullopt;
    std::function<CutExpectation(std::size_t length)> expect = {};
    Part part = Part::None;
    // Most cuts (more than half) are refused rather than read in part.
    bool mostRefused = false;
    // Loading from a file, every `loadStep` bytes (0: not loaded); the name
    // the file is saved under and what loading it must give.
    std::size_t loadStep = 0;
    std::string fileName = {};
    Expect load = Expect::RefusedOrPrefix;
};

ReadCut readWith(const ImageReader& reader) {
    return [&reader](std::span<const uint8_t> cut, SectorMap& map, std::string& error) {
        return reader.read(cut, map, error);
    };
}

std::function<bool(std::span<const uint8_t>)> recognisedBy(const ImageReader& reader) {
    return [&reader](std::span<const uint8_t> cut) { return reader.recognises(cut); };
}

// An .scp file opened and every track read, the checksum checked or not.
ReadCut readScp(bool ignoreChecksum) {
    return [ignoreChecksum](std::span<const uint8_t> cut, SectorMap&, std::string& error) {
        MemorySource source(cut);
        ScpFile scp;
        ScpOptions options;
        options.ignoreChecksum = ignoreChecksum;
        if (!scp.open(source, options, error)) {
            return false;
        }
        for (const ScpFile::Entry& entry : scp.tracks()) {
            FluxTrack track;
            if (!scp.readTrack(source, entry, track, error)) {
                return false;
            }
        }
        return true;
    };
}

// The DSK message for a file cut at `length`: the information block, the
// standard layout's total, or the track block the cut falls in.
std::string dskPlace(const std::vector<uint8_t>& whole, std::size_t length) {
    if (length < 0x100) {
        return "256-byte disk information block";
    }
    if (whole[0] == 'M') {
        return "but the file has " + std::to_string(length);
    }
    const unsigned sides = whole[0x31];
    std::size_t end = 0x100;
    for (unsigned index = 0; index < whole[0x30] * sides; ++index) {
        end += std::size_t{whole[0x34 + index]} * 256;
        if (end > length) {
            return "cylinder " + std::to_string(index / sides) + " head " +
                   std::to_string(index % sides) + ": ";
        }
    }
    return "no place: the cut is past the last track";
}

std::function<CutExpectation(std::size_t)> dskCuts(const std::vector<uint8_t>& whole) {
    return [whole](std::size_t length) {
        return CutExpectation{Outcome::Refused, {dskPlace(whole, length)}};
    };
}

// ImageDisk: whole where a track record ends (with that many tracks),
// refused elsewhere: before the comment's end naming its 0x1A, then the
// track record the cut falls in, by number until its mode, cylinder and
// head are there and by place after.
std::function<CutExpectation(std::size_t)> imdCuts(const ImdWriter& imd) {
    return [bytes = imd.bytes(), whole = imd.wholeLengths()](std::size_t length) {
        const auto at = std::find(whole.begin(), whole.end(), length);
        if (at != whole.end()) {
            return CutExpectation{Outcome::Loads, {}, static_cast<std::size_t>(at - whole.begin())};
        }
        if (length < whole.front()) {
            return CutExpectation{Outcome::Refused, {"0x1A"}};
        }
        const std::size_t record = static_cast<std::size_t>(
            std::upper_bound(whole.begin(), whole.end(), length) - whole.begin());
        const std::size_t start = whole[record - 1];
        if (length - start < 3) {
            return CutExpectation{Outcome::Refused, {"track record " + std::to_string(record)}};
        }
        return CutExpectation{Outcome::Refused,
                              {"cylinder " + std::to_string(bytes[start + 1]) + " head " +
                               std::to_string(bytes[start + 2] & 1)}};
    };
}

// TeleDisk: refused as cut short until the end record's first byte is in
// (`firstComplete`), then read whole; compressed, the end record shares its
// last bytes with the final sector's data, so a later cut may still be refused.
std::function<CutExpectation(std::size_t)> teleDiskCuts(std::size_t firstComplete,
                                                        bool mayStillFail) {
    return [=](std::size_t length) {
        if (length < firstComplete) {
            return CutExpectation{Outcome::Refused, {"cut short", "ends early"}};
        }
        return CutExpectation{mayStillFail ? Outcome::Either : Outcome::Loads,
                              {"cut short", "ends early"}};
    };
}

// The same for every cut: the outcome, and the words in which the format
// says where a refusal's fault lies (an offset, a track, the header).
std::function<CutExpectation(std::size_t)> always(Outcome outcome,
                                                  std::vector<std::string> place = {}) {
    return [=](std::size_t) { return CutExpectation{outcome, place}; };
}

const std::vector<Truncation>& truncations() {
    static const ImdReader imd;
    static const TeleDiskReader teleDisk;
    static const PsiReader psi;
    static const HfeReader hfe;
    static const HxcMfmReader hxc;
    static const MfiReader mfi;
    static const F86Reader f86;
    static const std::vector<Truncation> table = [] {
        const ImdWriter imdFile = smallImd();
        const std::vector<uint8_t> extended = smallExtendedDsk();
        const std::vector<uint8_t> standard = smallStandardDsk();
        const std::vector<uint8_t> plain = smallTeleDisk(false, true);
        const std::vector<uint8_t> advanced = smallTeleDisk(true, true);
        const SectorMap cells = smallBitstreamMap();
        // A track's data at an offset past the end, or a header or table cut short.
        const std::vector<std::string> bitstreamPlaces = {"at offset", "the file has only",
                                                          "lies past the end of the file"};
        const std::vector<std::string> scpPlaces = {"at byte", "the file ends inside"};
        return std::vector<Truncation>{
            {.format = "extended DSK",
             .bytes = extended,
             .read = readWith(dskReader()),
             .recognises = recognisedBy(dskReader()),
             .recognisedFrom = 8,
             .expect = dskCuts(extended),
             .mostRefused = true,
             .loadStep = 1,
             .fileName = "small.dsk"},
            {.format = "standard DSK",
             .bytes = standard,
             .read = readWith(dskReader()),
             .recognises = recognisedBy(dskReader()),
             .recognisedFrom = 8,
             .expect = dskCuts(standard),
             .mostRefused = true,
             .loadStep = 1,
             .fileName = "small.dsk"},
            {.format = "ImageDisk",
             .bytes = imdFile.bytes(),
             .read = readWith(imd),
             .recognises = recognisedBy(imd),
             .recognisedFrom = 4,
             .expect = imdCuts(imdFile),
             .part = Part::Leading,
             .mostRefused = true,
             .loadStep = 1,
             .fileName = "small.imd"},
            {.format = "TeleDisk",
             .bytes = plain,
             .read = readWith(teleDisk),
             .recognises = recognisedBy(teleDisk),
             .recognisedFrom = 2,
             // Only the first byte of the 4-byte end record is needed.
             .expect = teleDiskCuts(plain.size() - 3, false),
             .part = Part::Same,
             .mostRefused = true,
             .loadStep = 1,
             .fileName = "small.td0"},
            {.format = "TeleDisk, advanced compression",
             .bytes = advanced,
             .read = readWith(teleDisk),
             .recognises = recognisedBy(teleDisk),
             .recognisedFrom = 2,
             .expect = teleDiskCuts(advanced.size() - 16, true),
             .part = Part::Same,
             .mostRefused = true,
             .loadStep = 1,
             .fileName = "small.td0"},
            {.format = "TeleDisk, old compression",
             .bytes = asLzwTeleDisk(smallTeleDisk(false, false)),
             .read = readWith(teleDisk),
             .recognises = recognisedBy(teleDisk),
             .recognisedFrom = 2,
             .expect = always(Outcome::Either, {"at file offset", "cut short", "ends early"}),
             .part = Part::Leading,
             .loadStep = 1,
             .fileName = "small.td0"},
            {.format = "PCE sector image",
             .bytes = smallPsi(),
             .read = readWith(psi),
             .recognises = recognisedBy(psi),
             .expect = always(Outcome::Either, {"at offset"}),
             .part = Part::Leading,
             .loadStep = 1,
             .fileName = "small.psi"},
            {.format = "HFE",
             .bytes = bitstream::writeHfe(cells, kSmallBitstreamCells),
             .read = readWith(hfe),
             .recognises = recognisedBy(hfe),
             .expect = always(Outcome::Either, bitstreamPlaces),
             .part = Part::GoodSectors,
             .mostRefused = true},
            {.format = "HxC MFM",
             .bytes = bitstream::writeHxcMfm(cells, kSmallBitstreamCells),
             .read = readWith(hxc),
             .recognises = recognisedBy(hxc),
             .expect = always(Outcome::Either, bitstreamPlaces),
             .part = Part::GoodSectors,
             .mostRefused = true},
            {.format = "MAME MFI",
             .bytes = bitstream::writeMfi(cells, kSmallBitstreamCells),
             .read = readWith(mfi),
             .recognises = recognisedBy(mfi),
             .expect = always(Outcome::Either, bitstreamPlaces),
             .part = Part::GoodSectors,
             .mostRefused = true},
            {.format = "86F",
             .bytes = bitstream::writeF86(cells, kSmallBitstreamCells),
             .read = readWith(f86),
             .recognises = recognisedBy(f86),
             .expect = always(Outcome::Either, bitstreamPlaces),
             .part = Part::GoodSectors,
             .mostRefused = true},
            {.format = "SCP, checksum checked",
             .bytes = smallScp(),
             .read = readScp(false),
             .expect = always(Outcome::Refused, scpPlaces),
             .mostRefused = true,
             .loadStep = 13,
             .fileName = "small.scp",
             .load = Expect::Refused},
            {.format = "SCP, checksum not checked",
             .bytes = smallScp(),
             .read = readScp(true),
             .expect = always(Outcome::Either, scpPlaces)},
            {.format = "KryoFlux stream",
             .bytes = smallKryoFluxStream(),
             .loadStep = 7,
             .fileName = "track00.0.raw",
             .load = Expect::Refused},
        };
    }();
    return table;
}

bool sameSector(const Sector& a, const Sector& b) {
    return a.cylinder == b.cylinder && a.head == b.head && a.sectorId == b.sectorId &&
           a.sizeCode == b.sizeCode && a.hasIdField == b.hasIdField && a.hasData == b.hasData &&
           a.deleted == b.deleted && a.dataError == b.dataError && a.idError == b.idError &&
           a.data == b.data;
}

// Whether `part`, read from a cut, is no more than `whole` holds.
bool isPartOf(const SectorMap& part, const SectorMap& whole, Part rule) {
    if (rule == Part::Same) {
        if (part.tracks.size() != whole.tracks.size()) {
            return false;
        }
        for (std::size_t t = 0; t < part.tracks.size(); ++t) {
            const Track& x = part.tracks[t];
            const Track& y = whole.tracks[t];
            if (x.cylinder != y.cylinder || x.head != y.head ||
                x.sectors.size() != y.sectors.size()) {
                return false;
            }
            for (std::size_t s = 0; s < x.sectors.size(); ++s) {
                if (x.sectors[s].sectorId != y.sectors[s].sectorId ||
                    x.sectors[s].data != y.sectors[s].data) {
                    return false;
                }
            }
        }
        return true;
    }
    for (const Track& t : part.tracks) {
        const Track* w = whole.track(t.cylinder, t.head);
        if (rule == Part::None) {
            continue;
        }
        if (w == nullptr) {
            return false;
        }
        if (rule == Part::Leading) {
            if (t.sectors.size() > w->sectors.size() ||
                !std::equal(t.sectors.begin(), t.sectors.end(), w->sectors.begin(), sameSector)) {
                return false;
            }
            continue;
        }
        for (const Sector& s : t.sectors) {
            if (s.hasData && !s.dataError &&
                std::none_of(w->sectors.begin(), w->sectors.end(),
                             [&](const Sector& ws) { return sameSector(ws, s); })) {
                return false;
            }
        }
    }
    return true;
}

bool namesOneOf(const std::string& error, const std::vector<std::string>& place) {
    return place.empty() || std::any_of(place.begin(), place.end(), [&](const std::string& words) {
               return error.find(words) != std::string::npos;
           });
}

TEST(Truncation, EveryCutIsRefusedNamingThePlaceOrReadsNoMoreThanTheWhole) {
    for (const Truncation& row : truncations()) {
        SCOPED_TRACE(row.format);
        if (!row.read) {
            continue;
        }
        SectorMap whole;
        std::string error;
        ASSERT_TRUE(row.read(row.bytes, whole, error)) << error;
        std::size_t refused = 0;
        for (std::size_t length = 0; length < row.bytes.size(); ++length) {
            SCOPED_TRACE("cut at " + std::to_string(length));
            const std::span<const uint8_t> cut(row.bytes.data(), length);
            if (row.recognises) {
                const bool claimed = row.recognises(cut);
                if (row.recognisedFrom) {
                    EXPECT_EQ(claimed, length >= *row.recognisedFrom);
                }
                if (!claimed) {
                    continue;
                }
            }
            const CutExpectation expected = row.expect(length);
            SectorMap map;
            error.clear();
            if (!row.read(cut, map, error)) {
                ++refused;
                EXPECT_NE(expected.outcome, Outcome::Loads) << error;
                EXPECT_TRUE(map.tracks.empty());
                EXPECT_FALSE(error.empty());
                EXPECT_EQ(error.find('\n'), std::string::npos) << error;
                EXPECT_TRUE(namesOneOf(error, expected.place))
                    << "\"" << expected.place.front() << "\" not in: " << error;
                continue;
            }
            EXPECT_NE(expected.outcome, Outcome::Refused);
            if (expected.tracks) {
                EXPECT_EQ(map.tracks.size(), *expected.tracks);
            }
            EXPECT_TRUE(isPartOf(map, whole, row.part))
                << "the cut gives sectors the whole image does not have";
        }
        if (row.mostRefused) {
            EXPECT_GT(refused, row.bytes.size() / 2);
        }
    }
}

// Through the whole loading path, from a file: refused with one line naming
// the file, or loaded as a part of the whole; the file left as it was.
TEST(Truncation, EveryCutLoadedFromAFileIsRefusedOrAPart) {
    ScratchDir dir;
    for (const Truncation& row : truncations()) {
        SCOPED_TRACE(row.format);
        if (row.loadStep == 0) {
            continue;
        }
        SectorMap whole;
        std::string error;
        if (row.read) {
            ASSERT_TRUE(row.read(row.bytes, whole, error)) << error;
        }
        for (std::size_t length = 0; length < row.bytes.size(); length += row.loadStep) {
            const std::vector<uint8_t> cut(row.bytes.begin(),
                                           row.bytes.begin() + std::ptrdiff_t(length));
            const HostileFile file{"cut at " + std::to_string(length) + " " + row.fileName, cut,
                                   row.load, &whole};
            expectHandledSafely(dir, file);
        }
    }
}

}  // namespace
