// Tracks read when the drive reaches them: a flux track's later revolutions
// are searched only while a sector is not yet good, a flux image decodes a
// place once and only when asked, a track that cannot be decoded fails its
// reads with the reason, and a failed read is told to the source.
#include "image/on_demand_tracks.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "image/flux/flux_decoder.h"
#include "image/stepping.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

// Five 1024-byte sectors 101-105 with ID cylinder `idCylinder`.
Track dataTrack(uint8_t idCylinder, uint8_t head) {
    Track track;
    track.head = head;
    for (uint8_t id = 101; id <= 105; ++id) {
        Sector sector;
        sector.cylinder = idCylinder;
        sector.head = head;
        sector.sectorId = id;
        sector.sizeCode = 3;
        sector.data.assign(1024, static_cast<uint8_t>(id + idCylinder));
        track.sectors.push_back(sector);
    }
    return track;
}

// The flux of `revolutions` turns of the track, sector 103 read with a data
// CRC error on every revolution before `goodFrom`.
FluxTrack fluxOf(const Track& track, unsigned revolutions, unsigned goodFrom) {
    std::vector<PackedCells> turns;
    for (unsigned r = 1; r <= revolutions; ++r) {
        Track copy = track;
        copy.sectors[2].dataError = r < goodFrom;
        turns.push_back(encodeMfmTrack(copy));
    }
    FluxShape shape;
    shape.jitterNs = 60;
    return fluxFromCells(turns, shape);
}

TEST(OnDemandTracks, LaterRevolutionsOnlyWhileASectorIsNotGood) {
    struct Case {
        const char* name;
        unsigned goodFrom;
        unsigned searched;   // revolutions the decoder looked at
        uint8_t revolution;  // sector 103's copy
        bool dataError;
    };
    const Case cases[] = {
        {"good at once", 1, 1, 1, false},
        {"good from the third", 3, 3, 3, false},
        {"never good", 9, 4, 1, true},
    };
    for (const Case& c : cases) {
        const FluxTrack flux = fluxOf(dataTrack(7, 0), 4, c.goodFrom);
        Track track;
        std::string error;
        FluxDecodeReport report;
        ASSERT_TRUE(decodeFluxTrack(flux, track, error, &report)) << c.name << ": " << error;
        EXPECT_EQ(report.revolutions, c.searched) << c.name;
        ASSERT_EQ(track.sectors.size(), 5u) << c.name;
        EXPECT_EQ(track.sectors[2].revolution, c.revolution) << c.name;
        EXPECT_EQ(track.sectors[2].dataError, c.dataError) << c.name;
    }
}

// Places of a made-up image whose reader counts how often each is decoded.
struct CountingImage {
    OnDemandTracks tracks;
    std::map<std::pair<unsigned, unsigned>, int> decoded;

    void add(unsigned cylinder, unsigned head, Track track) {
        tracks.add(cylinder, head, [this, cylinder, head, track](Track& out, std::string&) {
            ++decoded[{cylinder, head}];
            out = track;
            return true;
        });
    }
};

TEST(OnDemandTracks, DecodedOnceAndOnlyWhenAsked) {
    CountingImage image;
    for (unsigned c = 0; c < 40; ++c) {
        image.add(c, 0, dataTrack(static_cast<uint8_t>(c), 0));
    }
    const SteppedTracks tracks(image.tracks, Stepping::Automatic);
    const SteppingDecision& stepping = tracks.decision();
    EXPECT_FALSE(stepping.doubleStep) << stepping.why;
    // Deciding looked at cylinders 1 to 3 and no further.
    EXPECT_EQ(image.decoded.size(), 3u);

    const Track* first = tracks.track(20, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cylinder, 20);
    EXPECT_EQ(tracks.track(20, 0), first);
    EXPECT_EQ((image.decoded[{20, 0}]), 1);
    EXPECT_EQ(tracks.track(20, 1), nullptr);
    EXPECT_EQ(tracks.cylinders(), 40u);
    EXPECT_EQ(image.decoded.size(), 4u);
}

TEST(OnDemandTracks, DoubleSteppedFromAFewTracks) {
    CountingImage image;
    for (unsigned c = 0; c < 40; ++c) {
        image.add(2 * c, 0, dataTrack(static_cast<uint8_t>(c), 0));
        image.add(2 * c + 1, 0, Track{});  // the head between two tracks: nothing
    }
    const SteppedTracks tracks(image.tracks, Stepping::Automatic);
    const SteppingDecision& stepping = tracks.decision();
    EXPECT_TRUE(stepping.doubleStep);
    // Worded as when every track is looked at.
    SectorMap whole;
    for (unsigned place = 0; place < 80; ++place) {
        whole.tracks.push_back(place % 2 ? Track{} : dataTrack(static_cast<uint8_t>(place / 2), 0));
        whole.tracks.back().cylinder = static_cast<uint8_t>(place);
    }
    EXPECT_EQ(stepping.why, decideStepping(whole, Stepping::Automatic).why);
    EXPECT_LE(image.decoded.size(), 5u);

    const Track* track = tracks.track(17, 0);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->cylinder, 17);
    EXPECT_EQ(track->sectors.front().cylinder, 17);
    EXPECT_EQ(tracks.cylinders(), 40u);
}

// A source that records which places were told of a failed read.
struct WatchedMap : SectorMap {
    mutable std::vector<std::pair<uint8_t, uint8_t>> failed;
    void readFailed(uint8_t cylinder, uint8_t head) const override {
        failed.emplace_back(cylinder, head);
    }
};

TEST(OnDemandTracks, ReadsOfAnUndecodableTrackFailWithTheReason) {
    OnDemandTracks image;
    image.add(0, 0, [](Track&, std::string& why) {
        why = "the flux makes too many cells";
        return false;
    });
    const SteppedTracks tracks(image, Stepping::Single);
    const Track* track = tracks.track(0, 0);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->damage, "the flux makes too many cells");

    const std::array<uint8_t, kDisketteTableBytes> table = {0xDF, 0x02, 0x25, 3,    5,   0x2A,
                                                            0xFF, 0x50, 0xF6, 0x0F, 0x08};
    std::vector<uint8_t> buffer(1024);
    const ControllerResult result = readSectorsFromMap(&tracks, table, 0, 0, 101, 1, buffer);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.status, 0x02);
    EXPECT_EQ(result.reason, "damaged track: the flux makes too many cells");
}

TEST(OnDemandTracks, AFailedReadIsToldToTheSource) {
    WatchedMap disk;
    disk.tracks.push_back(dataTrack(0, 0));
    disk.tracks.push_back(dataTrack(0, 1));
    disk.tracks[1].head = 1;
    const std::array<uint8_t, kDisketteTableBytes> table = {0xDF, 0x02, 0x25, 3,    105, 0x2A,
                                                            0xFF, 0x50, 0xF6, 0x0F, 0x08};
    std::vector<uint8_t> buffer(8 * 1024);
    struct Case {
        uint8_t head;
        uint8_t first;
        uint8_t count;
        std::vector<std::pair<uint8_t, uint8_t>> told;
    };
    const Case cases[] = {
        {0, 101, 5, {}},        // read whole: nothing to tell
        {0, 107, 1, {{0, 0}}},  // no such sector
        {0, 104, 8, {{0, 1}}},  // runs on to head 1, which has no sector 1
        {1, 101, 1, {}},
    };
    for (const Case& c : cases) {
        disk.failed.clear();
        const ControllerResult result =
            readSectorsFromMap(&disk, table, 0, c.head, c.first, c.count, buffer);
        EXPECT_EQ(result.failed, !c.told.empty()) << int(c.first) << ": " << result.reason;
        EXPECT_EQ(disk.failed, c.told) << int(c.first);
    }
}

}  // namespace
