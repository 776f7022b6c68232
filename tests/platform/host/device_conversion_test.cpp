// Whole runs of ksconv reading the disk through the simulated Greaseweazle
// behind a pseudo-terminal: each must convert like the ImageDisk original it
// was made from, read only the tracks the run asks for, keep its flux when
// asked, fail as a drive does when the drive or the device fails mid-run, and
// stop the drive on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "image/device/device_tracks.h"
#include "image/device/greaseweazle.h"
#include "image/image_file.h"
#include "platform/host/serial_port.h"
#include "tests/platform/host/conversion_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/device/pty_greaseweazle.h"
#include "tools/device/simulated_disk.h"
#include "tools/scenery_content.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Outcome = Conversion;

// How the disk sits in the drive.
struct DriveForm {
    const char* name;
    double speed;     // 1.2: a 300 rpm disk in a 360 rpm drive
    bool doubleStep;  // a 40-track disk in an 80-track drive
};

const DriveForm kForms[] = {
    {"300rpm", 1.0, false},
    {"360rpm-80-track", 1.2, true},
};

// Puts every track of `imd` into the device at its physical place. The
// sector `weak` (when given) reads with a CRC error until the third capture.
void loadDisk(PtyGreaseweazle& device, const std::string& imd, const DriveForm& form,
              const scenery::Place* weak = nullptr) {
    MountedDisk image;
    std::string message;
    ASSERT_EQ(loadImage(imd, image, message), LoadStatus::Loaded) << message;
    std::optional<SectorPlace> worn;
    if (weak != nullptr) {
        worn = SectorPlace{weak->cylinder, weak->head, weak->sectorId};
    }
    playDisk(everyTrack(image.tracks()), {form.speed, form.doubleStep}, worn,
             [&](unsigned cylinder, unsigned head, const FluxTrack& turn, unsigned fromCapture) {
                 device.with([&](SimulatedGreaseweazle& gw) {
                     gw.setTrack(cylinder, head, turn, fromCapture);
                 });
             });
}

class DeviceConversion : public ::testing::Test {
  protected:
    ScratchDir dir;
};

// A fixture of the maker's, and the drive form its disk is read in: the
// cases take the forms in turn, so that each is met by counts and damage alike.
struct FixtureCase {
    const char* name;
    std::vector<std::string> options;
    const char* keys;
    const DriveForm* form;
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.name << " (" << c.form->name << ")";
}

class DeviceConversionOf : public DeviceConversion,
                           public ::testing::WithParamInterface<FixtureCase> {};

// Read through the device, the disk converts like its ImageDisk original:
// the same screen, file and exit status.
TEST_P(DeviceConversionOf, ConvertsLikeTheImageDiskOriginal) {
    const FixtureCase& c = GetParam();
    std::string error;
    const std::string imd = dir / (std::string(c.name) + ".imd");
    ASSERT_TRUE(makeSceneryImage("imd", c.options, imd, error)) << error;
    const Outcome original = convertImage(imd, c.keys);
    ASSERT_TRUE(original.run.status == 0 || original.run.status == 1) << original.command;
    PtyGreaseweazle device;
    ASSERT_FALSE(device.path().empty());
    loadDisk(device, imd, *c.form);
    const Outcome got = convertImage("greaseweazle:" + device.path(), c.keys);
    EXPECT_TRUE(convertsAlike(got, original));
    device.with([](SimulatedGreaseweazle& gw) {
        EXPECT_FALSE(gw.motorOn());
        EXPECT_FALSE(gw.selected());
    });
}

INSTANTIATE_TEST_SUITE_P(
    EachBlockCountAndDamageOption, DeviceConversionOf,
    ::testing::Values(FixtureCase{"last129", {"--last-block", "129"}, "aac", &kForms[0]},
                      FixtureCase{"last160", {"--last-block", "160"}, "ahc", &kForms[1]},
                      FixtureCase{"last176", {"--last-block", "176"}, "agc", &kForms[0]},
                      FixtureCase{"last177", {"--last-block", "177"}, "akc", &kForms[1]},
                      FixtureCase{"last254", {"--last-block", "254"}, "alc", &kForms[0]},
                      FixtureCase{"missing", {"--missing-block", "100"}, "alc", &kForms[1]},
                      FixtureCase{"data_error", {"--data-error-block", "7"}, "alc", &kForms[0]},
                      FixtureCase{"deleted", {"--deleted-block", "7"}, "alc", &kForms[1]},
                      FixtureCase{"unreadable_boot", {"--unreadable-boot"}, "alc", &kForms[0]},
                      FixtureCase{"boot_data_error", {"--boot-data-error", "3"}, "alc", &kForms[1]},
                      FixtureCase{"ends_early", {"--last-block", "123"}, "alc", &kForms[0]},
                      FixtureCase{"blank", {"--blank"}, "alc", &kForms[1]}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        return std::string(info.param.name) + "_" +
               (info.param.form->doubleStep ? "360rpm_80track" : "300rpm");
    });

// A weak sector, good only on a later capture; --inspect --json on the
// device; the flux kept with --save-flux converts to the same file.
TEST_F(DeviceConversion, WeakSectorInspectionAndSavedFlux) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    const Outcome original = convertImage(imd, "alc");
    const scenery::Place weak = scenery::blockPlace(7);

    PtyGreaseweazle device;
    ASSERT_FALSE(device.path().empty());
    loadDisk(device, imd, kForms[0], &weak);
    const std::string name = "greaseweazle:" + device.path();
    const std::string saved = dir / "disk.scp";
    const ProcessResult inspected =
        runProcess({kKsconv, "--inspect", "--json", "--save-flux", saved, name});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const nlohmann::json description = nlohmann::json::parse(inspected.out);
    EXPECT_EQ(description["format"], "Greaseweazle");
    bool found = false;
    for (const auto& track : description["tracks"]) {
        for (const auto& s : track["sectors"]) {
            if (s["cylinder"] == weak.cylinder && s["head"] == weak.head &&
                s["sector"] == weak.sectorId) {
                found = true;
                EXPECT_EQ(s["state"], "good");
            }
        }
    }
    EXPECT_TRUE(found);
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(saved + ".ksconv-partial"));

    EXPECT_TRUE(convertsAlike(convertImage(saved, "alc"), original));

    // The saved file is never written over, and nothing is read to find that out.
    unsigned readsBefore = 0;
    device.with([&](SimulatedGreaseweazle& gw) { readsBefore = gw.reads(); });
    const ProcessResult again = runProcess({kKsconv, "--inspect", "--save-flux", saved, name});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    device.with([&](SimulatedGreaseweazle& gw) { EXPECT_EQ(gw.reads(), readsBefore); });
}

// --inspect on the device meets faults as a conversion does: a capture that
// failed (overflow on every try, a stalled stream) is read again and the disk
// described; a device lost mid-way ends with status 2 and one line. The flux
// read is kept either way.
TEST_F(DeviceConversion, InspectionRereadsAfterAFailedCaptureAndKeepsTheFlux) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    struct Case {
        const char* name;
        void (*faults)(SimulatedFaults&);
        int status;
        unsigned reads;    // READ_FLUX commands the device saw
        const char* says;  // in the one error line; null: none
    };
    const std::vector<Case> cases = {
        {"overflow on every try of one capture",
         [](SimulatedFaults& f) {
             f.overflowOnRead = 3;
             f.overflowReads = Greaseweazle::kOverflowTries;
         },
         0, 80 + Greaseweazle::kOverflowTries, nullptr},
        {"a stalled stream", [](SimulatedFaults& f) { f.stallOnRead = 4; }, 0, 81, nullptr},
        {"unplugged", [](SimulatedFaults& f) { f.unplugAfterReads = 10; }, 2, 10,
         "the Greaseweazle was lost reading cylinder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        c.faults(faults);
        PtyGreaseweazle device(faults);
        ASSERT_FALSE(device.path().empty());
        loadDisk(device, imd, kForms[0]);
        const std::string saved = dir / "inspected.scp";
        const ProcessResult got = runProcess(
            {kKsconv, "--inspect", "--save-flux", saved, "greaseweazle:" + device.path()});
        EXPECT_EQ(got.status, c.status) << got.err;
        if (c.says == nullptr) {
            EXPECT_TRUE(got.err.empty()) << got.err;
            EXPECT_NE(got.out.find("Greaseweazle"), std::string::npos) << got.out;
        } else {
            EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
            EXPECT_NE(got.err.find(c.says), std::string::npos) << got.err;
        }
        device.with([&](SimulatedGreaseweazle& gw) {
            EXPECT_EQ(gw.reads(), c.reads);
            // A device that went away cannot be stopped; any other is.
            EXPECT_EQ(gw.motorOn(), gw.unplugged());
        });
        EXPECT_TRUE(fs::exists(saved));
        EXPECT_EQ(runProcess({kKsconv, "--inspect", saved}).status, 0);
        fs::remove(saved);
    }
}

// Each way the device can fail before the dialogue ends with status 2 and one
// line naming the cause, soon, and leaves no flux file.
TEST_F(DeviceConversion, EachFaultBeforeTheDialogueEndsWithOneLineAndStatus2) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    struct Case {
        const char* name;
        void (*faults)(SimulatedFaults&);  // null: no device behind the name
        std::string device;                // when no simulated device answers
        std::vector<std::string> options;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no such port", nullptr, "greaseweazle:/nonexistent/ttyACM7", {}, "No such file"},
        {"not a serial device", nullptr, "greaseweazle:/dev/null", {}, "not a serial device"},
        {"bad drive", nullptr, "greaseweazle:/dev/null", {"--device-drive", "C"}, "not a drive"},
        {"bootloader", [](SimulatedFaults& f) { f.bootloader = true; }, "", {}, "update mode"},
        {"firmware too old",
         [](SimulatedFaults& f) {
             f.firmwareMajor = 0;
             f.firmwareMinor = 22;
         },
         "",
         {},
         "firmware 0.22 is too old: ksconv needs firmware 0.23 or later"},
        {"nothing answers",
         [](SimulatedFaults& f) { f.mute = true; },
         "",
         {},
         "nothing answered as a Greaseweazle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        if (c.faults != nullptr) {
            c.faults(faults);
        }
        PtyGreaseweazle device(faults);
        ASSERT_FALSE(device.path().empty());
        loadDisk(device, imd, kForms[0]);
        const std::string name = c.faults != nullptr ? "greaseweazle:" + device.path() : c.device;
        const std::string saved = dir / "kept.scp";
        std::vector<std::string> options = {"--save-flux", saved};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto start = std::chrono::steady_clock::now();
        const Outcome got = convertImage(name, "alc", options);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << got.command;
        EXPECT_EQ(got.run.status, 2) << got.command;
        EXPECT_TRUE(got.run.out.empty()) << got.command;
        EXPECT_EQ(got.run.err.rfind("ksconv: ", 0), 0u) << got.run.err;
        EXPECT_EQ(std::count(got.run.err.begin(), got.run.err.end(), '\n'), 1) << got.run.err;
        EXPECT_NE(got.run.err.find(c.says), std::string::npos) << got.run.err;
        EXPECT_TRUE(dir.names().size() == 1) << "only the fixture stays";
        if (c.faults != nullptr) {
            device.with([](SimulatedGreaseweazle& gw) {
                EXPECT_FALSE(gw.motorOn());
                EXPECT_EQ(gw.reads(), 0u);
            });
        }
    }
    // Keeping flux without a device to read it from is a usage error.
    const Outcome plain = convertImage(imd, "alc", {"--save-flux", dir / "kept.scp"});
    EXPECT_EQ(plain.run.status, 2);
    EXPECT_NE(plain.run.err.find("--save-flux"), std::string::npos) << plain.run.err;
}

// A run on a port another run holds is refused before the dialogue, with
// status 2 and one line naming the port; the holder reads on unharmed.
TEST_F(DeviceConversion, ARunOnAPortInUseIsRefusedAndTheHolderReadsOn) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    PtyGreaseweazle device;
    ASSERT_FALSE(device.path().empty());
    loadDisk(device, imd, kForms[0]);
    SerialPort holder;
    ASSERT_EQ(holder.open(device.path(), error), PortOpen::Ok) << error;
    Greaseweazle gw(holder);
    ASSERT_EQ(gw.open(error), DeviceFault::None) << error;
    const Outcome got = convertImage("greaseweazle:" + device.path(), "alc");
    EXPECT_EQ(got.run.status, 2) << got.command;
    EXPECT_TRUE(got.run.out.empty()) << got.command;
    EXPECT_EQ(std::count(got.run.err.begin(), got.run.err.end(), '\n'), 1) << got.run.err;
    EXPECT_NE(got.run.err.find(device.path() + ": the port is in use"), std::string::npos)
        << got.run.err;
    device.with([](SimulatedGreaseweazle& sim) { EXPECT_EQ(sim.reads(), 0u); });
    const DeviceTracks tracks(gw, {});
    const Track* track = tracks.track(0, 0);
    ASSERT_NE(track, nullptr) << tracks.notReady();
    EXPECT_FALSE(track->sectors.empty());
    for (const Sector& sector : track->sectors) {
        EXPECT_TRUE(sector.hasData && !sector.dataError) << unsigned{sector.sectorId};
    }
    gw.stop();
}

// A drive with no disk, or a device unplugged while the run reads: the reads
// fail as a drive's that does not answer, the run goes on as it does after a
// failing read (the file's blocks from there are zero bytes), soon, and the
// summary names the cause and where. What was read before is kept, unless
// the run is left at a prompt.
TEST_F(DeviceConversion, FaultsMidRunFailTheReadsAsADrivesFaults) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    struct Case {
        const char* name;
        void (*faults)(SimulatedFaults&);
        const char* keys;
        int status;
        bool diskError;       // "disk error" on the screen
        std::string summary;  // the line's end; "@" stands for the flux file
        bool fluxKept;
    };
    const std::vector<Case> cases = {
        {"no index", [](SimulatedFaults& f) { f.noIndex = true; }, "aac", 1, true,
         "zero bytes after a read error at block 0 (cylinder 1, head 0, sector 101: no index "
         "pulse reading cylinder 2 head 0: no disk in the drive, or its door is open); "
         "--save-flux @ not written: nothing was read from the disk",
         false},
        {"no index, then Esc", [](SimulatedFaults& f) { f.noIndex = true; }, "a\\e", 4, true,
         "the run ended by Esc at the catalogue prompt; no index pulse reading cylinder 2 head "
         "0: no disk in the drive, or its door is open; --save-flux @ not written: the run "
         "ended at a prompt",
         false},
        {"a good disk, then Esc", [](SimulatedFaults&) {}, "a\\e", 4, false,
         "the run ended by Esc at the catalogue prompt; --save-flux @ not written: the run "
         "ended at a prompt",
         false},
        {"unplugged", [](SimulatedFaults& f) { f.unplugAfterReads = 5; }, "aac", 1, true,
         "zero bytes after a read error at block 20 (cylinder 5, head 0, sector 101: the "
         "Greaseweazle was lost reading cylinder 5 head 0: unplugged, or it stopped answering)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFaults faults;
        c.faults(faults);
        PtyGreaseweazle device(faults);
        ASSERT_FALSE(device.path().empty());
        loadDisk(device, imd, kForms[0]);
        const std::string saved = dir / "kept.scp";
        const auto start = std::chrono::steady_clock::now();
        const Outcome got =
            convertImage("greaseweazle:" + device.path(), c.keys, {"--save-flux", saved});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
            << got.command;
        EXPECT_EQ(got.run.status, c.status) << got.command << "\n" << got.run.err;
        EXPECT_EQ(got.run.out.find("disk error") != std::string::npos, c.diskError) << got.command;
        std::string summary = c.summary;
        if (const std::size_t at = summary.find('@'); at != std::string::npos) {
            summary.replace(at, 1, saved);
        }
        EXPECT_NE(got.run.err.find(summary + "\n"), std::string::npos) << got.run.err;
        EXPECT_EQ(std::count(got.run.err.begin(), got.run.err.end(), '\n'), 1) << got.run.err;
        EXPECT_EQ(fs::exists(saved), c.fluxKept);
        EXPECT_FALSE(fs::exists(saved + ".ksconv-partial"));
        device.with(
            [](SimulatedGreaseweazle& gw) { EXPECT_FALSE(gw.motorOn() && !gw.unplugged()); });
        fs::remove(saved);
    }
}

// Nothing is read before the run asks, and a conversion reads only the
// tracks its reads reach: fewer than --inspect, which reads them all.
TEST_F(DeviceConversion, ReadsOnlyWhatTheRunAsks) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // "@" stands for the device
        unsigned fewest;
        unsigned most;
    };
    const std::vector<Case> cases = {
        {"Esc at the first prompt", {"@", "--keys", "\\e"}, 0, 0},
        {"a conversion", {"@", "--keys", "aac", "--dir", "C=@out"}, 2, 79},
        {"--inspect", {"--inspect", "@"}, 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyGreaseweazle device;
        ASSERT_FALSE(device.path().empty());
        loadDisk(device, imd, kForms[0]);
        ScratchDir out;
        std::vector<std::string> arguments = {kKsconv};
        for (std::string argument : c.arguments) {
            if (argument == "@") argument = "greaseweazle:" + device.path();
            if (argument == "C=@out") argument = "C=" + out.path();
            arguments.push_back(argument);
        }
        const ProcessResult r = runProcess(arguments);
        EXPECT_NE(r.status, 2) << commandLine(arguments) << "\n" << r.err;
        device.with([&](SimulatedGreaseweazle& gw) {
            EXPECT_GE(gw.reads(), c.fewest) << commandLine(arguments);
            EXPECT_LE(gw.reads(), c.most) << commandLine(arguments);
            EXPECT_FALSE(gw.motorOn());
            EXPECT_FALSE(gw.selected());
        });
    }
}

// A signal in the middle of reading, by --inspect or by a conversion: the
// drive is stopped and no part of the flux file is left.
TEST_F(DeviceConversion, ASignalMidReadStopsTheDrive) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    ScratchDir out;
    const std::vector<std::vector<std::string>> runs = {
        {"--inspect"},
        {"--keys", "aac", "--dir", "C=" + out.path()},
    };
    for (const std::vector<std::string>& options : runs) {
        SCOPED_TRACE(options.front());
        PtyGreaseweazle device;
        ASSERT_FALSE(device.path().empty());
        loadDisk(device, imd, kForms[0]);
        const std::string saved = dir / "partial.scp";
        std::vector<std::string> arguments = {kKsconv, "--save-flux", saved};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("greaseweazle:" + device.path());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The dialogue's screen goes nowhere.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, kKsconv.c_str(), &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool reading = false;
        bool spinning = false;
        while (!reading && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            device.with([&](SimulatedGreaseweazle& gw) {
                reading = gw.reads() >= 3;
                spinning = gw.motorOn();
            });
        }
        ASSERT_TRUE(reading);
        EXPECT_TRUE(spinning);
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // The device reads the last packets from the line in its own time:
        // the run is over, but they may still be on their way.
        bool stopped = false;
        const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopped && std::chrono::steady_clock::now() < drained) {
            device.with(
                [&](SimulatedGreaseweazle& gw) { stopped = !gw.motorOn() && !gw.selected(); });
            if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        device.with([](SimulatedGreaseweazle& gw) {
            EXPECT_FALSE(gw.motorOn());
            EXPECT_FALSE(gw.selected());
        });
        EXPECT_FALSE(fs::exists(saved));
        for (const std::string& left : dir.names()) {
            EXPECT_EQ(left.find("partial.scp"), std::string::npos) << left;
        }
        EXPECT_TRUE(out.names().empty());
    }
}

}  // namespace
