// Whole runs of ksconv reading the disk through the simulated Greaseweazle
// behind a pseudo-terminal: each must convert like the ImageDisk original it
// was made from, keep its flux when asked, and stop the drive on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "image/image_file.h"
#include "tests/support/pty_greaseweazle.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"
#include "tools/scenery_content.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kKsconv = KSCONV_BINARY_DIR "/ksconv";

struct Outcome {
    ProcessResult run;
    std::vector<uint8_t> file;
    std::string command;
};

Outcome convert(const std::string& image, const std::string& keys,
                const std::vector<std::string>& extra = {}) {
    ScratchDir out;
    std::vector<std::string> arguments = {kKsconv,           image,    "--dir",
                                          "C=" + out.path(), "--keys", keys};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Outcome outcome;
    outcome.command = commandLine(arguments);
    outcome.run = runProcess(arguments);
    const std::vector<std::string> names = out.names();
    if (names.size() == 1) {
        outcome.file = readFileBytes(out / names.front());
    }
    return outcome;
}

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
    LoadedImage image;
    std::string message;
    ASSERT_EQ(loadImage(imd, image, message), LoadStatus::Loaded) << message;
    FluxShape shape;
    shape.speed = form.speed;
    shape.drift = 0.02;
    shape.jitterNs = 80;
    for (const Track& track : image.map.tracks) {
        const unsigned physical = track.cylinder * (form.doubleStep ? 2u : 1u);
        shape.seed = physical * 2 + track.head + 1;
        const FluxTrack good = fluxFromCells({encodeMfmTrack(track)}, shape);
        bool worn = false;
        Track damaged = track;
        for (Sector& sector : damaged.sectors) {
            if (weak != nullptr && sector.cylinder == weak->cylinder && sector.head == weak->head &&
                sector.sectorId == weak->sectorId) {
                sector.dataError = true;
                worn = true;
            }
        }
        device.with([&](SimulatedGreaseweazle& gw) {
            if (worn) {
                gw.setTrack(physical, track.head, fluxFromCells({encodeMfmTrack(damaged)}, shape));
                gw.setTrack(physical, track.head, good, 2);
            } else {
                gw.setTrack(physical, track.head, good);
            }
        });
    }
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
    const Outcome original = convert(imd, c.keys);
    ASSERT_TRUE(original.run.status == 0 || original.run.status == 1) << original.command;
    PtyGreaseweazle device;
    ASSERT_FALSE(device.path().empty());
    loadDisk(device, imd, *c.form);
    const Outcome got = convert("greaseweazle:" + device.path(), c.keys);
    EXPECT_EQ(got.run.status, original.run.status) << got.command << "\n" << got.run.err;
    EXPECT_EQ(got.run.out, original.run.out) << got.command;
    EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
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
    const Outcome original = convert(imd, "alc");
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

    const Outcome fromFlux = convert(saved, "alc");
    EXPECT_EQ(fromFlux.run.status, original.run.status) << fromFlux.command;
    EXPECT_EQ(fromFlux.run.out, original.run.out) << fromFlux.command;
    EXPECT_TRUE(fromFlux.file == original.file) << fromFlux.command << " wrote a different file";

    // The saved file is never written over, and nothing is read to find that out.
    unsigned readsBefore = 0;
    device.with([&](SimulatedGreaseweazle& gw) { readsBefore = gw.reads(); });
    const ProcessResult again = runProcess({kKsconv, "--inspect", "--save-flux", saved, name});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    device.with([&](SimulatedGreaseweazle& gw) { EXPECT_EQ(gw.reads(), readsBefore); });
}

// Each way the device can fail ends with status 2 and one line naming the
// cause, and leaves no flux file.
TEST_F(DeviceConversion, EachDeviceFaultEndsWithOneLineAndStatus2) {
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
        {"no index", [](SimulatedFaults& f) { f.noIndex = true; }, "", {}, "no index pulse"},
        {"unplugged",
         [](SimulatedFaults& f) { f.unplugAfterReads = 5; },
         "",
         {},
         "stopped answering, reading cylinder 2 head 1"},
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
        const Outcome got = convert(name, "alc", options);
        EXPECT_EQ(got.run.status, 2) << got.command;
        EXPECT_TRUE(got.run.out.empty()) << got.command;
        EXPECT_EQ(got.run.err.rfind("ksconv: ", 0), 0u) << got.run.err;
        EXPECT_EQ(std::count(got.run.err.begin(), got.run.err.end(), '\n'), 1) << got.run.err;
        EXPECT_NE(got.run.err.find(c.says), std::string::npos) << got.run.err;
        EXPECT_TRUE(dir.names().size() == 1) << "only the fixture stays";
        if (c.faults != nullptr) {
            device.with(
                [](SimulatedGreaseweazle& gw) { EXPECT_FALSE(gw.motorOn() && !gw.unplugged()); });
        }
    }
    // Keeping flux without a device to read it from is a usage error.
    const Outcome plain = convert(imd, "alc", {"--save-flux", dir / "kept.scp"});
    EXPECT_EQ(plain.run.status, 2);
    EXPECT_NE(plain.run.err.find("--save-flux"), std::string::npos) << plain.run.err;
}

// A signal in the middle of reading: the drive is stopped and no part of the
// flux file is left.
TEST_F(DeviceConversion, ASignalMidReadStopsTheDrive) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    PtyGreaseweazle device;
    ASSERT_FALSE(device.path().empty());
    loadDisk(device, imd, kForms[0]);
    const std::string saved = dir / "partial.scp";
    const std::string name = "greaseweazle:" + device.path();
    const char* const arguments[] = {kKsconv.c_str(), "--inspect",  "--save-flux",
                                     saved.c_str(),   name.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, kKsconv.c_str(), nullptr, nullptr,
                          const_cast<char* const*>(arguments), environ),
              0);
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
    device.with([](SimulatedGreaseweazle& gw) {
        EXPECT_FALSE(gw.motorOn());
        EXPECT_FALSE(gw.selected());
    });
    EXPECT_TRUE(dir.names().empty() || !fs::exists(saved));
    for (const std::string& left : dir.names()) {
        EXPECT_EQ(left.find("partial.scp"), std::string::npos) << left;
    }
}

}  // namespace
