// The protocol and the device's tracks against the simulated firmware, over a
// transport in the same process whose clock moves only when a wait runs out.
#include "image/device/greaseweazle.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <tuple>

#include "image/device/device_tracks.h"
#include "image/stepping.h"
#include "tools/device/simulated_greaseweazle.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

class SimulatedLine final : public ByteTransport {
  public:
    explicit SimulatedLine(SimulatedGreaseweazle& device) : device_(device) {}

    TransportStatus write(std::span<const uint8_t> bytes, uint32_t) override {
        if (device_.unplugged()) {
            return TransportStatus::Lost;
        }
        if (beforeWrite) {
            beforeWrite(bytes);
        }
        device_.at(deviceNowUs());
        device_.receive(bytes);
        return TransportStatus::Ok;
    }
    TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) override {
        if (device_.unplugged()) {
            return TransportStatus::Lost;
        }
        device_.at(deviceNowUs());
        got = device_.send(into);
        clockMs_ += got * msPer64Bytes / 64;
        if (got == 0) {
            clockMs_ += timeoutMs;
            return TransportStatus::TimedOut;
        }
        return TransportStatus::Ok;
    }
    TransportStatus setBaud(uint32_t baud) override {
        device_.at(deviceNowUs());
        device_.lineRate(baud);
        return TransportStatus::Ok;
    }
    void discardInput() override { device_.hostDiscarded(); }
    uint64_t nowMs() override { return clockMs_; }

    // How slowly bytes come: the clock moves so much for each 64 received.
    uint64_t msPer64Bytes = 0;
    // A pause both clocks see (a stopped process resumed)...
    void pause(uint64_t ms) { clockMs_ += ms; }
    // ...and time only the device saw (the host's clock stood still, as a
    // monotonic clock does through a suspend).
    uint64_t deviceAheadMs = 0;
    // Runs before each packet reaches the device: a pause placed mid-exchange.
    std::function<void(std::span<const uint8_t>)> beforeWrite;

  private:
    uint64_t deviceNowUs() const { return (clockMs_ + deviceAheadMs) * 1000; }

    SimulatedGreaseweazle& device_;
    uint64_t clockMs_ = 0;
};

// A scenery data track: IDs 101 to 105 of 1024 bytes, numbered
// `idCylinder`; `badId` is recorded with a wrong data CRC.
Track sceneryTrack(unsigned idCylinder, unsigned head, unsigned badId = 0) {
    Track track;
    for (uint8_t id = 101; id <= 105; ++id) {
        Sector sector;
        sector.cylinder = static_cast<uint8_t>(idCylinder);
        sector.head = static_cast<uint8_t>(head);
        sector.sectorId = id;
        sector.sizeCode = 3;
        sector.data.assign(1024, static_cast<uint8_t>(id ^ idCylinder));
        sector.dataError = id == badId;
        track.sectors.push_back(sector);
    }
    return track;
}

// One revolution of it.
FluxTrack makeDataTrack(unsigned idCylinder, unsigned head, double speed, unsigned badId) {
    const Track track = sceneryTrack(idCylinder, head, badId);
    FluxShape shape;
    shape.speed = speed;
    shape.jitterNs = 40;
    shape.seed = idCylinder * 2 + head + 1;
    return fluxFromCells({encodeMfmTrack(track)}, shape);
}

// The same, made once for each set of arguments: the cases share them.
const FluxTrack& dataTrack(unsigned idCylinder, unsigned head, double speed, unsigned badId = 0) {
    static std::map<std::tuple<unsigned, unsigned, double, unsigned>, FluxTrack> made;
    const auto key = std::make_tuple(idCylinder, head, speed, badId);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, makeDataTrack(idCylinder, head, speed, badId)).first;
    }
    return found->second;
}

struct Rig {
    explicit Rig(const SimulatedFaults& faults = {}) : device(faults), line(device), gw(line) {}
    SimulatedGreaseweazle device;
    SimulatedLine line;
    Greaseweazle gw;
};

unsigned goodSectors(const Track& track) {
    unsigned good = 0;
    for (const Sector& sector : track.sectors) {
        good += sector.hasData && !sector.dataError && sector.data.size() == 1024 &&
                sector.data[0] == static_cast<uint8_t>(sector.sectorId ^ sector.cylinder);
    }
    return good;
}

TEST(Greaseweazle, ReadsEveryTrackAtEitherDriveSpeedAndStepping) {
    struct Case {
        double speed;
        Stepping disk;    // how the disk sits in the drive
        Stepping option;  // what the command line asked
    };
    const std::vector<Case> cases = {
        {1.0, Stepping::Single, Stepping::Automatic}, {1.2, Stepping::Single, Stepping::Automatic},
        {1.0, Stepping::Double, Stepping::Automatic}, {1.2, Stepping::Double, Stepping::Double},
        {1.0, Stepping::Single, Stepping::Single},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "speed " << c.speed << " double " << (c.disk == Stepping::Double));
        Rig rig;
        const unsigned step = c.disk == Stepping::Double ? 2 : 1;
        for (unsigned cylinder = 0; cylinder < 4; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                rig.device.setTrack(cylinder * step, head, dataTrack(cylinder, head, c.speed));
            }
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, c.option);
        for (unsigned cylinder = 0; cylinder < 4; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                const Track* track =
                    tracks.track(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
                ASSERT_NE(track, nullptr) << tracks.notReady();
                EXPECT_EQ(track->cylinder, cylinder);
                EXPECT_EQ(goodSectors(*track), 5u) << cylinder << "/" << head;
            }
        }
        EXPECT_EQ(tracks.decision().doubleStep, c.disk == Stepping::Double);
        // Each place is captured once: asking again uses what was kept.
        EXPECT_EQ(tracks.track(1, 1), tracks.track(1, 1));
        EXPECT_EQ(rig.device.reads(), 8u);
        for (const unsigned physical : rig.device.readCylinders()) {
            EXPECT_EQ(physical % step, 0u);
        }
        // A capture is whole revolutions, from one index pulse to another.
        FluxTrack flux;
        unsigned overflows = 0;
        ASSERT_EQ(rig.gw.capture(0, 0, 2, flux, overflows), DeviceFault::None);
        EXPECT_EQ(flux.indexes.size(), 3u);
        EXPECT_EQ(flux.indexes.front(), 0u);
        EXPECT_EQ(flux.indexes.back(), flux.intervals.size());
        EXPECT_TRUE(rig.device.motorOn());
        rig.gw.stop();
        EXPECT_FALSE(rig.device.motorOn());
        EXPECT_FALSE(rig.device.selected());
    }
}

TEST(Greaseweazle, ASectorGoodOnlyOnALaterCaptureIsRecoveredByAReread) {
    Rig rig;
    rig.device.setTrack(0, 0, dataTrack(0, 0, 1.0, 103));
    rig.device.setTrack(0, 0, dataTrack(0, 0, 1.0), 2);
    rig.device.setTrack(2, 0, dataTrack(2, 0, 1.0));
    std::string error;
    ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
    const DeviceTracks device(rig.gw, {});
    const SteppedTracks tracks(device, Stepping::Automatic);
    const Track* first = tracks.track(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(goodSectors(*first), 4u);
    // Asked for again with no failed read between, the track is the one kept.
    EXPECT_EQ(tracks.track(0, 0), first);
    EXPECT_EQ(rig.device.reads(), 2u);  // physical cylinder 2 for the stepping, then 0
    // After each failed read the next ask captures again: the second capture
    // reads the same weak recording; the third the good one.
    tracks.readFailed(0, 0);
    EXPECT_EQ(goodSectors(*tracks.track(0, 0)), 4u);
    tracks.readFailed(0, 0);
    EXPECT_EQ(goodSectors(*tracks.track(0, 0)), 5u);
    EXPECT_EQ(rig.device.reads(), 4u);
    EXPECT_EQ(tracks.notReady(), "");
}

// One stepping over a sector image's map and over the device: the same disk
// settles to the same stepping and gives the same tracks at the same places
// of the drive; the device reads nothing before the first track asked for,
// then its probe, and a failed read of cylinder c is read again at 2c.
TEST(Greaseweazle, OneSteppingServesAnImageAndTheDeviceAlike) {
    for (const Stepping disk : {Stepping::Single, Stepping::Double}) {
        SCOPED_TRACE(disk == Stepping::Double ? "double" : "single");
        const unsigned step = disk == Stepping::Double ? 2 : 1;
        Rig rig;
        auto map = std::make_unique<SectorMap>();
        for (unsigned cylinder = 0; cylinder < 4; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                Track track = sceneryTrack(cylinder, head);
                track.cylinder = static_cast<uint8_t>(cylinder * step);
                track.head = static_cast<uint8_t>(head);
                map->tracks.push_back(track);
                rig.device.setTrack(cylinder * step, head, dataTrack(cylinder, head, 1.0));
            }
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
        const SteppedTracks image(std::move(map), Stepping::Automatic);
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks drive(device, Stepping::Automatic, 4);
        EXPECT_EQ(rig.device.reads(), 0u);
        ASSERT_NE(drive.track(0, 0), nullptr) << drive.notReady();
        EXPECT_EQ(rig.device.reads(), 2u);  // the probe at physical cylinder 2, then 0
        for (const SteppedTracks* tracks : {&image, &drive}) {
            EXPECT_EQ(tracks->decision().doubleStep, disk == Stepping::Double)
                << tracks->decision().why;
            EXPECT_EQ(tracks->cylinders(), 4u);
        }
        const SectorMap fromImage = everyTrack(image);
        const SectorMap fromDrive = everyTrack(drive);
        ASSERT_EQ(fromImage.tracks.size(), 8u);
        ASSERT_EQ(fromDrive.tracks.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) {
            const Track& a = fromImage.tracks[i];
            const Track& b = fromDrive.tracks[i];
            EXPECT_EQ(a.cylinder, i / 2);
            EXPECT_EQ(b.cylinder, a.cylinder);
            EXPECT_EQ(b.head, a.head);
            ASSERT_EQ(b.sectors.size(), a.sectors.size()) << i;
            for (std::size_t s = 0; s < a.sectors.size(); ++s) {
                EXPECT_EQ(b.sectors[s].cylinder, a.sectors[s].cylinder);
                EXPECT_EQ(b.sectors[s].sectorId, a.sectors[s].sectorId);
                EXPECT_EQ(b.sectors[s].data, a.sectors[s].data);
            }
        }
        // Every place once, the probe among them.
        EXPECT_EQ(rig.device.reads(), 8u);
        drive.readFailed(3, 1);
        ASSERT_NE(drive.track(3, 1), nullptr);
        EXPECT_EQ(rig.device.reads(), 9u);
        EXPECT_EQ(rig.device.readCylinders().back(), 3 * step);
        rig.gw.stop();
    }
}

TEST(Greaseweazle, EachFaultEndsAsAFaultOfItsKind) {
    struct Case {
        const char* name;
        void (*faults)(SimulatedFaults&);
        DeviceFault atOpen;
        DeviceFault atRead;
        unsigned failingCylinder;
        const char* later;  // what a read after the fault says; null: it reads
    };
    const std::vector<Case> cases = {
        {"stale bytes",
         [](SimulatedFaults& f) {
             f.staleBytes = {7, 0, 0x11, 0xFF, 0};
         },
         DeviceFault::None, DeviceFault::None, 0, nullptr},
        {"bootloader", [](SimulatedFaults& f) { f.bootloader = true; }, DeviceFault::Bootloader,
         DeviceFault::None, 0, nullptr},
        {"no index", [](SimulatedFaults& f) { f.noIndex = true; }, DeviceFault::None,
         DeviceFault::NoIndex, 2,
         "no index pulse reading cylinder 2 head 0: no disk in the drive, or its door is open"},
        {"one overflow", [](SimulatedFaults& f) { f.overflowOnRead = 2; }, DeviceFault::None,
         DeviceFault::None, 0, nullptr},
        {"overflows cut inside an item",
         [](SimulatedFaults& f) {
             f.overflowOnRead = 1;
             f.overflowReads = 3;
         },
         DeviceFault::None, DeviceFault::None, 0, nullptr},
        {"overflow on every try",
         [](SimulatedFaults& f) {
             f.overflowOnRead = 2;
             f.overflowReads = 9;
         },
         DeviceFault::None, DeviceFault::Overflow, 0, nullptr},
        {"unplugged", [](SimulatedFaults& f) { f.unplugAfterReads = 2; }, DeviceFault::None,
         DeviceFault::Lost, 1,
         "the Greaseweazle was lost reading cylinder 1 head 0: unplugged, or it stopped "
         "answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        c.faults(faults);
        Rig rig(faults);
        for (unsigned cylinder = 0; cylinder < 3; ++cylinder) {
            rig.device.setTrack(cylinder, 0, dataTrack(cylinder, 0, 1.0));
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), c.atOpen) << error;
        if (c.atOpen != DeviceFault::None) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, Stepping::Automatic);
        bool allRead = true;
        std::string firstFault;
        for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
            const Track* track = tracks.track(cylinder, 0);
            allRead = allRead && track != nullptr && goodSectors(*track) == 5;
            if (track == nullptr && firstFault.empty()) {
                firstFault = tracks.notReady();
            }
        }
        EXPECT_EQ(allRead, c.atRead == DeviceFault::None);
        EXPECT_EQ(firstFault, c.atRead == DeviceFault::None
                                  ? ""
                                  : describeFaultAt(c.atRead, c.failingCylinder, 0));
        EXPECT_EQ(firstFault, c.atRead == DeviceFault::None
                                  ? ""
                                  : rig.gw.describe(c.atRead, c.failingCylinder, 0));
        if (c.later != nullptr) {
            // Every later read fails too, at once, and says why.
            const unsigned reads = rig.device.reads();
            const uint64_t before = rig.line.nowMs();
            EXPECT_EQ(tracks.track(0, 1), nullptr);
            EXPECT_EQ(tracks.notReady(), c.later);
            EXPECT_EQ(rig.device.reads(), reads);
            EXPECT_EQ(rig.line.nowMs(), before);
        } else if (c.atRead != DeviceFault::None) {
            // A capture that overflowed on every try is tried again when next asked for.
            const unsigned reads = rig.device.reads();
            tracks.track(static_cast<uint8_t>(c.failingCylinder), 0);
            EXPECT_GT(rig.device.reads(), reads);
        }
        rig.gw.stop();
        EXPECT_EQ(rig.device.motorOn(), c.atRead == DeviceFault::Lost);
    }
}

// A refused command fails the capture it came in, which is tried again when
// next asked for (the drive selected again first); the same refusal capture
// after capture ends every read. Either way the command and code are named,
// and the drive choice is doubted only when the drive never read.
TEST(Greaseweazle, ARefusedCommandFailsOneCaptureAndRefusalsInARowEndReads) {
    struct Case {
        const char* name;
        int command;
        unsigned from;
        unsigned count;
        uint8_t ack;
        const char* said;  // notReady() after the first failed ask
        bool ends;         // every later ask fails, at once
    };
    const std::vector<Case> cases = {
        {"one seek, no unit", greaseweazle::kSeek, 3, 1, greaseweazle::kNoUnit,
         "the Greaseweazle refused SEEK with NoUnit (code 7) reading cylinder 1 head 0", false},
        {"one read, bad command", greaseweazle::kReadFlux, 3, 1, greaseweazle::kBadCommand,
         "the Greaseweazle refused READ_FLUX with BadCommand (code 1) reading cylinder 1 head 0",
         false},
        {"one head, no bus", greaseweazle::kHead, 3, 1, greaseweazle::kNoBus,
         "the Greaseweazle refused HEAD with NoBus (code 8) reading cylinder 1 head 0", false},
        {"every seek from the third", greaseweazle::kSeek, 3, 99, greaseweazle::kNoUnit,
         "the Greaseweazle refused SEEK with NoUnit (code 7) reading cylinder 1 head 0", true},
        {"every select", greaseweazle::kSelect, 1, 99, greaseweazle::kBadUnit,
         "the Greaseweazle refused SELECT with BadUnit (code 9) reading cylinder 2 head 0: is "
         "the drive choice right?",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        faults.refuseCommand = c.command;
        faults.refuseFrom = c.from;
        faults.refuseCount = c.count;
        faults.refuseWith = c.ack;
        Rig rig(faults);
        for (unsigned cylinder = 0; cylinder < 3; ++cylinder) {
            rig.device.setTrack(cylinder, 0, dataTrack(cylinder, 0, 1.0));
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, Stepping::Single);
        // The stepping is given: cylinder 2 first shows a drive that read.
        const uint8_t first = c.command == greaseweazle::kSelect ? 2 : 0;
        if (first == 0) {
            ASSERT_NE(tracks.track(2, 0), nullptr) << tracks.notReady();
            ASSERT_NE(tracks.track(0, 0), nullptr) << tracks.notReady();
        }
        const uint8_t failing = c.command == greaseweazle::kSelect ? 2 : 1;
        EXPECT_EQ(tracks.track(failing, 0), nullptr);
        EXPECT_EQ(tracks.notReady(), c.said);
        unsigned asks = 1;
        const Track* track = nullptr;
        while (track == nullptr && asks < 20) {
            track = tracks.track(failing, 0);
            ++asks;
        }
        if (!c.ends) {
            ASSERT_NE(track, nullptr) << tracks.notReady();
            EXPECT_EQ(goodSectors(*track), 5u);
            EXPECT_EQ(asks, 2u);
            EXPECT_TRUE(rig.device.selected());
        } else {
            EXPECT_EQ(track, nullptr);
            const unsigned reads = rig.device.reads();
            const uint64_t before = rig.line.nowMs();
            EXPECT_EQ(tracks.track(0, 1), nullptr);
            EXPECT_EQ(tracks.notReady(), c.said);
            EXPECT_EQ(rig.device.reads(), reads);
            EXPECT_EQ(rig.line.nowMs(), before);
        }
        rig.gw.stop();
        EXPECT_FALSE(rig.device.motorOn());
        EXPECT_FALSE(rig.device.selected());
    }
}

// The wait for a stream follows its progress: a slow line reads, however long
// a capture takes; a stream that stops is reset and read again, and named
// when every try stalled; the drive is stopped at the end either way.
TEST(Greaseweazle, AStreamIsWaitedForWhileItMovesAndAStallIsRetried) {
    struct Case {
        const char* name;
        uint64_t msPer64Bytes;
        unsigned stallOnRead;
        unsigned stallReads;
        const char* said;  // notReady() for cylinder 1; empty: every track read
    };
    const std::vector<Case> cases = {
        {"a slow line", 4, 0, 1, ""},
        {"one stall", 0, 3, 1, ""},
        {"a stall on every try", 0, 3, 99,
         "the Greaseweazle's flux stream stalled on every try reading cylinder 1 head 0: a slow "
         "or busy USB line?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        faults.stallOnRead = c.stallOnRead;
        faults.stallReads = c.stallReads;
        Rig rig(faults);
        rig.line.msPer64Bytes = c.msPer64Bytes;
        for (unsigned cylinder = 0; cylinder < 3; ++cylinder) {
            rig.device.setTrack(cylinder, 0, dataTrack(cylinder, 0, 1.0));
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, Stepping::Single);
        ASSERT_NE(tracks.track(2, 0), nullptr) << tracks.notReady();
        ASSERT_NE(tracks.track(0, 0), nullptr) << tracks.notReady();
        const uint64_t before = rig.line.nowMs();
        const Track* track = tracks.track(1, 0);
        EXPECT_EQ(tracks.notReady(), c.said);
        if (*c.said == '\0') {
            ASSERT_NE(track, nullptr);
            EXPECT_EQ(goodSectors(*track), 5u);
            EXPECT_EQ(rig.device.reads(), c.stallOnRead == 0 ? 3u : 4u);
        } else {
            EXPECT_EQ(track, nullptr);
            EXPECT_EQ(rig.device.reads(), 2 + Greaseweazle::kOverflowTries);
            // Each try waited about its quiet second, no more.
            EXPECT_LT(rig.line.nowMs() - before, Greaseweazle::kOverflowTries * 2500u);
        }
        if (c.msPer64Bytes != 0) {
            // Longer than any fixed deadline for the capture would allow.
            EXPECT_GT(rig.line.nowMs() - before, 5000u);
        }
        rig.gw.stop();
        EXPECT_FALSE(rig.device.motorOn());
        EXPECT_FALSE(rig.device.selected());
    }
}

// The firmware's watchdog stops the drive ten seconds after its last answer
// when no command came. A pause that long (a stopped process resumed, a
// suspended laptop) anywhere in a read is met by starting the drive again:
// the capture is not lost, and nothing is read more than once.
TEST(Greaseweazle, TheDriveIsStartedAgainAfterThePauseAWatchdogStoppedItIn) {
    enum class Pause { BetweenCaptures, SuspendBetweenCaptures, BeforeStatus, SuspendBeforeRead };
    struct Case {
        const char* name;
        Pause pause;
        unsigned firmwareMinor;  // of 1.x; before 1.1 the firmware cannot say which drive runs
        unsigned reads;          // READ_FLUX commands in all
        const char* said;        // notReady() after the first ask for cylinder 1
    };
    const std::vector<Case> cases = {
        {"a pause between captures", Pause::BetweenCaptures, 6, 3, ""},
        {"a suspend between captures", Pause::SuspendBetweenCaptures, 6, 3, ""},
        {"a pause between a read and its status", Pause::BeforeStatus, 6, 3, ""},
        // The read without a drive fails for want of an index, and is read again.
        {"a suspend between the seek and the read", Pause::SuspendBeforeRead, 6, 4, ""},
        // Without the firmware's word the capture fails, and is read on the next ask.
        {"a suspend, firmware 1.0", Pause::SuspendBetweenCaptures, 0, 3,
         "the Greaseweazle refused SEEK with NoUnit (code 7) reading cylinder 1 head 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        faults.firmwareMinor = c.firmwareMinor;
        Rig rig(faults);
        for (unsigned cylinder = 0; cylinder < 3; ++cylinder) {
            rig.device.setTrack(cylinder, 0, dataTrack(cylinder, 0, 1.0));
        }
        std::string error;
        ASSERT_EQ(rig.gw.open(error), DeviceFault::None) << error;
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, Stepping::Single);
        ASSERT_NE(tracks.track(2, 0), nullptr) << tracks.notReady();
        ASSERT_NE(tracks.track(0, 0), nullptr) << tracks.notReady();
        bool paused = false;
        const auto once = [&](uint8_t code) {
            return [&, code](std::span<const uint8_t> packet) {
                if (!paused && packet[0] == code && rig.device.reads() >= 2) {
                    paused = true;
                    if (c.pause == Pause::BeforeStatus) {
                        rig.line.pause(12'000);
                    } else {
                        rig.line.deviceAheadMs += 12'000;
                    }
                }
            };
        };
        switch (c.pause) {
            case Pause::BetweenCaptures:
                rig.line.pause(12'000);
                break;
            case Pause::SuspendBetweenCaptures:
                rig.line.deviceAheadMs += 12'000;
                break;
            case Pause::BeforeStatus:
                rig.line.beforeWrite = once(greaseweazle::kGetFluxStatus);
                break;
            case Pause::SuspendBeforeRead:
                rig.line.beforeWrite = once(greaseweazle::kReadFlux);
                break;
        }
        const Track* track = tracks.track(1, 0);
        EXPECT_EQ(tracks.notReady(), c.said);
        if (track == nullptr) {
            track = tracks.track(1, 0);
        }
        ASSERT_NE(track, nullptr) << tracks.notReady();
        EXPECT_EQ(goodSectors(*track), 5u);
        EXPECT_EQ(rig.device.watchdogStops(), 1u);
        EXPECT_EQ(rig.device.reads(), c.reads);
        // And the drive reads on.
        tracks.readFailed(2, 0);
        ASSERT_NE(tracks.track(2, 0), nullptr) << tracks.notReady();
        EXPECT_EQ(rig.device.reads(), c.reads + 1);
        EXPECT_TRUE(rig.device.motorOn());
        rig.gw.stop();
        EXPECT_FALSE(rig.device.motorOn());
        EXPECT_FALSE(rig.device.selected());
    }
}

// Boards that speak the protocol are read by what GET_INFO says of them: the
// firmware's version picks the form of READ_FLUX (0.23 and 0.24 take only 8
// bytes), the sample clock times the flux; a firmware older than any form
// spoken here is refused before anything is read, naming the version needed.
TEST(Greaseweazle, EachBoardIsReadByWhatItSaysOfItself) {
    struct Case {
        const char* name;
        unsigned major;
        unsigned minor;
        unsigned model;
        uint32_t sampleHz;
        const char* refused;  // in open()'s error; null: reads
    };
    const std::vector<Case> cases = {
        {"F7 board, firmware 1.6", 1, 6, 4, 72'000'000, nullptr},
        {"F1 board, firmware 0.24", 0, 24, 1, 72'000'000, nullptr},
        {"F1 board, firmware 0.25", 0, 25, 1, 72'000'000, nullptr},
        {"another make, 24 MHz", 1, 0, 8, 24'000'000, nullptr},
        {"a board of an unknown model, 84 MHz", 1, 4, 99, 84'000'000, nullptr},
        {"firmware 0.22", 0, 22, 1, 72'000'000,
         "firmware 0.22 is too old: ksconv needs firmware 0.23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        faults.firmwareMajor = c.major;
        faults.firmwareMinor = c.minor;
        faults.model = c.model;
        faults.sampleHz = c.sampleHz;
        Rig rig(faults);
        for (unsigned cylinder = 0; cylinder < 3; ++cylinder) {
            rig.device.setTrack(cylinder, 0, dataTrack(cylinder, 0, 1.0));
        }
        std::string error;
        const DeviceFault opened = rig.gw.open(error);
        if (c.refused != nullptr) {
            EXPECT_EQ(opened, DeviceFault::Protocol);
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
            EXPECT_EQ(rig.device.reads(), 0u);
            EXPECT_FALSE(rig.device.selected());
            continue;
        }
        ASSERT_EQ(opened, DeviceFault::None) << error;
        EXPECT_EQ(rig.gw.info().sampleHz, c.sampleHz);
        const DeviceTracks device(rig.gw, {});
        const SteppedTracks tracks(device, Stepping::Single);
        for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
            const Track* track = tracks.track(cylinder, 0);
            ASSERT_NE(track, nullptr) << tracks.notReady();
            EXPECT_EQ(goodSectors(*track), 5u);
        }
        EXPECT_EQ(rig.device.reads(), 3u);
        rig.gw.stop();
        EXPECT_FALSE(rig.device.motorOn());
    }
}

// Every byte the device has ready after `packet`.
std::vector<uint8_t> exchange(SimulatedGreaseweazle& device, std::vector<uint8_t> packet) {
    device.receive(packet);
    std::vector<uint8_t> answer;
    std::array<uint8_t, 4096> chunk{};
    while (device.pending()) {
        const std::size_t got = device.send(chunk);
        answer.insert(answer.end(), chunk.begin(),
                      chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return answer;
}

// The simulated device answers as the firmware does where a host meets it:
// GET_INFO's indexes, the delay parameters, READ_FLUX's lengths, the line
// reset, a read with no drive, and the watchdog (from its parameter).
TEST(Greaseweazle, TheSimulatedDeviceAnswersAsTheFirmwareDoes) {
    using namespace greaseweazle;
    const auto ack = [](std::vector<uint8_t> answer) {
        return answer.size() >= 2 ? std::vector<uint8_t>(answer.begin(), answer.begin() + 2)
                                  : answer;
    };
    SimulatedFaults faults;
    faults.realTime = true;
    SimulatedGreaseweazle gw(faults);
    // Drive information: no bus, then no unit, then a drive not yet calibrated.
    EXPECT_EQ(exchange(gw, {kGetInfo, 3, 7}), (std::vector<uint8_t>{kGetInfo, kNoBus}));
    EXPECT_EQ(exchange(gw, {kSetBusType, 3, kIbmPc}), (std::vector<uint8_t>{kSetBusType, kOkay}));
    EXPECT_EQ(exchange(gw, {kGetInfo, 3, 7}), (std::vector<uint8_t>{kGetInfo, kNoUnit}));
    EXPECT_TRUE(exchange(gw, {kSelect, 3, 0}).empty());  // after the select delay
    gw.at(1'000);
    EXPECT_EQ(exchange(gw, {}), (std::vector<uint8_t>{kSelect, kOkay}));
    std::vector<uint8_t> drive = exchange(gw, {kGetInfo, 3, 8});
    ASSERT_EQ(drive.size(), 2 + kInfoBytes);
    EXPECT_EQ(drive[2], 0u);  // neither calibrated nor spinning
    EXPECT_EQ(exchange(gw, {kGetInfo, 3, 2}), (std::vector<uint8_t>{kGetInfo, kBadCommand}));
    EXPECT_EQ(exchange(gw, {kGetInfo, 3, 1}).size(), 2 + kInfoBytes);
    // The motor's answer waits for the spin-up; a seek's for its steps.
    gw.at(1'000'000);
    EXPECT_TRUE(exchange(gw, {kMotor, 4, 0, 1}).empty());
    gw.at(1'749'000);
    EXPECT_FALSE(gw.pending());
    gw.at(1'750'000);
    EXPECT_EQ(exchange(gw, {}), (std::vector<uint8_t>{kMotor, kOkay}));
    EXPECT_TRUE(exchange(gw, {kSeek, 3, 5}).empty());
    gw.at(1'900'000);
    EXPECT_EQ(exchange(gw, {}), (std::vector<uint8_t>{kSeek, kOkay}));
    drive = exchange(gw, {kGetInfo, 3, 7});
    ASSERT_EQ(drive.size(), 2 + kInfoBytes);
    EXPECT_EQ(drive[2], 3u);  // calibrated and spinning
    EXPECT_EQ(drive[6], 5u);  // at cylinder 5
    // The delay parameters are kept as given, and reset to the factory's.
    EXPECT_EQ(
        exchange(gw, {kGetParams, 4, 0, 10}),
        (std::vector<uint8_t>{kGetParams, kOkay, 10, 0, 0x10, 0x27, 15, 0, 0xEE, 2, 0x10, 0x27}));
    EXPECT_EQ(exchange(gw, {kSetParams, 13, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0xB8, 0x0B}),
              (std::vector<uint8_t>{kSetParams, kOkay}));
    EXPECT_EQ(exchange(gw, {kGetParams, 4, 0, 10}),
              (std::vector<uint8_t>{kGetParams, kOkay, 1, 0, 2, 0, 3, 0, 4, 0, 0xB8, 0x0B}));
    EXPECT_EQ(ack(exchange(gw, {kGetParams, 4, 0, 17})),
              (std::vector<uint8_t>{kGetParams, kBadCommand}));
    // READ_FLUX takes 8 to 12 bytes; with the drive spinning and no disk it
    // ends after two seconds without an index.
    EXPECT_EQ(exchange(gw, {kReadFlux, 7, 0, 0, 0, 0, 2}),
              (std::vector<uint8_t>{kReadFlux, kBadCommand}));
    EXPECT_EQ(exchange(gw, {kReadFlux, 13, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}),
              (std::vector<uint8_t>{kReadFlux, kBadCommand}));
    // A line reset drops a half-received command: the next one is answered.
    gw.receive(std::vector<uint8_t>{kSeek, 3});
    gw.lineRate(kResetBaud);
    EXPECT_EQ(exchange(gw, {kHead, 3, 1}), (std::vector<uint8_t>{kHead, kOkay}));
    // The watchdog, set to 3 seconds above, stops the drive that long after
    // the last answer; a command before then puts it off.
    gw.at(4'800'000);
    EXPECT_EQ(exchange(gw, {kHead, 3, 0}), (std::vector<uint8_t>{kHead, kOkay}));
    gw.at(7'700'000);
    EXPECT_TRUE(gw.selected());
    gw.at(7'900'000);
    EXPECT_FALSE(gw.selected());
    EXPECT_FALSE(gw.motorOn());
    EXPECT_EQ(gw.watchdogStops(), 1u);
    // With no drive, READ_FLUX is taken and fails after two seconds for
    // want of an index, the time passing in spaces.
    EXPECT_EQ(exchange(gw, {kReadFlux, 8, 0, 0, 0, 0, 3, 0}),
              (std::vector<uint8_t>{kReadFlux, kOkay}));
    gw.at(9'800'000);
    std::vector<uint8_t> stream = exchange(gw, {});
    EXPECT_GT(stream.size(), 9000u * 6);
    EXPECT_NE(stream.back(), 0u);
    gw.at(9'901'000);
    stream = exchange(gw, {});
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream.back(), 0u);
    EXPECT_EQ(exchange(gw, {kGetFluxStatus, 2}), (std::vector<uint8_t>{kGetFluxStatus, kNoIndex}));
    // RESET restores the factory's parameters.
    EXPECT_EQ(exchange(gw, {kReset, 2}), (std::vector<uint8_t>{kReset, kOkay}));
    EXPECT_EQ(exchange(gw, {kGetParams, 4, 0, 2}),
              (std::vector<uint8_t>{kGetParams, kOkay, 10, 0}));
    // Firmware 0.24 takes exactly 8 bytes.
    SimulatedFaults old;
    old.firmwareMinor = 24;
    old.firmwareMajor = 0;
    SimulatedGreaseweazle older(old);
    EXPECT_EQ(exchange(older, {kReadFlux, 12, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}),
              (std::vector<uint8_t>{kReadFlux, kBadCommand}));
    EXPECT_EQ(ack(exchange(older, {kReadFlux, 8, 0, 0, 0, 0, 2, 0})),
              (std::vector<uint8_t>{kReadFlux, kOkay}));
}

TEST(Greaseweazle, DriveChoicesOfBothBuses) {
    const std::vector<std::tuple<std::string, bool, greaseweazle::BusType, unsigned>> cases = {
        {"A", true, greaseweazle::kIbmPc, 0},   {"b", true, greaseweazle::kIbmPc, 1},
        {"0", true, greaseweazle::kShugart, 0}, {"3", true, greaseweazle::kShugart, 3},
        {"4", false, greaseweazle::kIbmPc, 0},  {"AB", false, greaseweazle::kIbmPc, 0},
        {"", false, greaseweazle::kIbmPc, 0},
    };
    for (const auto& [text, valid, bus, unit] : cases) {
        DriveChoice drive;
        ASSERT_EQ(parseDriveChoice(text, drive), valid) << text;
        if (valid) {
            EXPECT_EQ(drive.bus, bus) << text;
            EXPECT_EQ(drive.unit, unit) << text;
        }
    }
}

}  // namespace
