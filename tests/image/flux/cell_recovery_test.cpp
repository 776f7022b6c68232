// The clock recovery: cells played back with speed error, drift and jitter
// come back cell for cell; the cell estimate finds 300 and 360 rpm drives
// and the data rate, double or high density;
// flux no disk could give stays within the caps.
#include "image/flux/cell_recovery.h"

#include <gtest/gtest.h>

#include <random>

#include "tools/flux/flux_writer.h"

namespace {

// A revolution of random data bytes written as MFM cells.
PackedCells randomMfm(std::size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    PackedCells cells(bytes * 16);  // room for every cell written
    bool lastData = false;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned value = random() & 0xFF;
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = (value >> bit) & 1;
            cells.push(!data && !lastData);
            cells.push(data);
            lastData = data;
        }
    }
    return cells;
}

// Cells that differ between what was written and what came back, up to the
// last transition written.
std::size_t differences(const std::vector<PackedCells>& written, const PackedCells& read) {
    std::size_t wrong = 0;
    std::size_t at = 0;
    for (const PackedCells& turn : written) {
        for (std::size_t i = 0; i < turn.count(); ++i, ++at) {
            if (at >= read.count() || turn.cell(i) != read.cell(at)) {
                ++wrong;
            }
        }
    }
    // Cells after the last transition were never sent as flux.
    std::size_t trailing = 0;
    const PackedCells& last = written.back();
    for (std::size_t i = last.count(); i-- > 0 && !last.cell(i);) {
        ++trailing;
    }
    return wrong - std::min(wrong, trailing);
}

TEST(CellRecovery, FollowsSpeedDriftAndJitter) {
    struct Case {
        const char* name;
        double speed;
        double drift;
        double jitterNs;
    };
    const Case cases[] = {
        {"exact", 1.0, 0.0, 0.0},
        {"3 % slow", 0.97, 0.0, 0.0},
        {"3 % fast", 1.03, 0.0, 0.0},
        {"drift of 3 % in a turn", 1.0, 0.03, 0.0},
        {"drift of 8 % in a turn", 1.0, 0.08, 0.0},
        {"jitter 150 ns", 1.0, 0.0, 150.0},
        {"drift 3 %, slow 3 %, jitter 120 ns", 0.97, 0.03, 120.0},
        {"360 rpm drive, drift 3 %, jitter 100 ns", 1.2, 0.03, 100.0},
    };
    for (const Case& c : cases) {
        const std::vector<PackedCells> written = {randomMfm(6000, 1), randomMfm(6000, 2),
                                                  randomMfm(6000, 3)};
        FluxShape shape;
        shape.speed = c.speed;
        shape.drift = c.drift;
        shape.jitterNs = c.jitterNs;
        const FluxTrack flux = fluxFromCells(written, shape);
        const double cellNs = estimateCellNs(flux.intervals, flux.tickNs, kDoubleDensityCellNs);
        RecoveredCells read;
        std::string error;
        ASSERT_TRUE(recoverCells(flux, cellNs, read, error)) << c.name << ": " << error;
        EXPECT_EQ(differences(written, read.cells), 0u)
            << c.name << " (cell estimate " << cellNs << ")";
        // One index pulse at the start of each turn and one at the end. A pulse
        // is known only between two transitions, so it may come up to three
        // empty cells early.
        ASSERT_EQ(read.indexes.size(), 4u) << c.name;
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_LE(read.indexes[r], r * 96'000) << c.name << " turn " << r;
            EXPECT_GE(read.indexes[r] + 3, r * 96'000) << c.name << " turn " << r;
        }
    }
}

TEST(CellRecovery, TheEstimateFindsTheDriveSpeed) {
    struct Case {
        double speed;
        double expectedNs;
    };
    const Case cases[] = {{1.0, 2000.0}, {1.2, 2000.0 / 1.2}, {0.97, 2000.0 / 0.97}};
    for (const Case& c : cases) {
        FluxShape shape;
        shape.speed = c.speed;
        shape.jitterNs = 100;
        const FluxTrack flux = fluxFromCells({randomMfm(6000, 7)}, shape);
        EXPECT_NEAR(estimateCellNs(flux.intervals, flux.tickNs, kDoubleDensityCellNs), c.expectedNs,
                    c.expectedNs * 0.02)
            << "speed " << c.speed;
    }
    // Too few intervals to judge: the nominal cell.
    const std::vector<uint32_t> few = {4000, 4000, 6000};
    EXPECT_EQ(estimateCellNs(few, 1.0, kDoubleDensityCellNs), kDoubleDensityCellNs);
}

// The density found from the intervals alone: double density at 300 and
// 360 rpm and high density, each with the drive a little off speed, and the
// cells recovered at the cell found; a container's hint decides only when
// the flux is too short to tell.
TEST(CellRecovery, FindsTheDataRate) {
    struct Case {
        const char* name;
        double cellNs;  // as recorded
        double speed;
        unsigned rate;  // kbit/s, as named
    };
    const Case cases[] = {
        {"250 kbit/s", 2000, 1.0, 250},
        {"250 kbit/s, 3 % slow", 2000, 0.97, 250},
        {"double density in a 360 rpm drive", 2000, 1.2, 300},
        {"300 kbit/s", 2000.0 / 1.2, 1.0, 300},
        {"500 kbit/s", 1000, 1.0, 500},
        {"500 kbit/s, 3 % fast", 1000, 1.03, 500},
        {"500 kbit/s, 3 % slow", 1000, 0.97, 500},
    };
    for (const Case& c : cases) {
        FluxShape shape;
        shape.cellNs = c.cellNs;
        shape.speed = c.speed;
        shape.drift = 0.02;
        shape.jitterNs = c.cellNs / 20;
        const std::vector<PackedCells> written = {randomMfm(6000, 11), randomMfm(6000, 12)};
        const FluxTrack flux = fluxFromCells(written, shape);
        const double expected = c.cellNs / c.speed;
        // A hint of the other density is not taken over what the flux shows.
        const double hint = c.cellNs < 1500 ? kDoubleDensityCellNs : kHighDensityCellNs;
        const double found = findCellNs(flux.intervals, flux.tickNs, hint);
        EXPECT_NEAR(found, expected, expected * 0.03) << c.name;
        EXPECT_EQ(dataRateKbps(found), c.rate) << c.name;
        RecoveredCells read;
        std::string error;
        ASSERT_TRUE(recoverCells(flux, found, read, error)) << c.name << ": " << error;
        EXPECT_EQ(differences(written, read.cells), 0u) << c.name << " (cell " << found << ")";
    }
    const std::vector<uint32_t> few = {2000, 2000, 3000};
    EXPECT_EQ(findCellNs(few, 1.0, kHighDensityCellNs), kHighDensityCellNs);
    EXPECT_EQ(findCellNs(few, 1.0), kDoubleDensityCellNs);
    EXPECT_EQ(dataRateKbps(2500), 200u);  // named as it is: no usual rate is near
    EXPECT_EQ(dataRateKbps(0), 0u);
}

// Intervals no drive gives: the loop neither divides by zero nor runs away.
TEST(CellRecovery, FluxNoDiskGives) {
    struct Case {
        const char* name;
        std::vector<uint32_t> intervals;
        bool accepted;
    };
    const Case cases[] = {
        {"only tiny intervals", std::vector<uint32_t>(10000, 1), true},
        {"one interval of a second", {1'000'000'000u}, true},
        {"intervals making too many cells", std::vector<uint32_t>(40, 1'000'000'000u), false},
        {"no intervals", {}, true},
    };
    for (const Case& c : cases) {
        FluxTrack flux;
        flux.tickNs = 1.0;
        flux.intervals = c.intervals;
        flux.indexes = {0, c.intervals.size()};
        RecoveredCells cells;
        std::string error;
        EXPECT_EQ(recoverCells(flux, 2000, cells, error), c.accepted) << c.name << ": " << error;
        EXPECT_LE(cells.cells.count(), kMaxCaptureCells) << c.name;
        EXPECT_LE(cells.cells.count(), cells.cells.bytes().size() * 8) << c.name;
        if (!c.accepted) {
            EXPECT_NE(error.find("cells"), std::string::npos) << error;
        }
    }
}

}  // namespace
