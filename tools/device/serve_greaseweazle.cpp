// The simulated Greaseweazle with a scenery disk image in its drive, for the
// page's tests: spoken to over standard input and output, one request a line,
// in place of a USB serial line; or, with --pty, behind a pseudo-terminal for
// ksconv itself. Either way "S" asks what the drive is doing.
//
//   W HEX      bytes from the host                         -> OK
//   B RATE     the line opened again at RATE baud           -> OK
//   R MOST     up to MOST bytes of the device's answers     -> D HEX (maybe none), or GONE
//   S          the drive -> S MOTOR SELECTED READS UNPLUGGED WAITING (each 0 or 1, but
//              READS; WAITING: answers wait to be taken)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "image/image_file.h"
#include "tools/device/pty_greaseweazle.h"
#include "tools/device/simulated_disk.h"
#include "tools/device/simulated_greaseweazle.h"

namespace {

std::string hexOf(std::span<const uint8_t> bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string stateOf(const SimulatedGreaseweazle& gw) {
    return "S " + std::to_string(gw.motorOn() ? 1 : 0) + " " +
           std::to_string(gw.selected() ? 1 : 0) + " " + std::to_string(gw.reads()) + " " +
           std::to_string(gw.unplugged() ? 1 : 0) + " " + std::to_string(gw.pending() ? 1 : 0);
}

// Answers requests until standard input ends.
void serveLines(SimulatedGreaseweazle& gw) {
    std::string line;
    std::vector<uint8_t> out;
    while (std::getline(std::cin, line)) {
        const char request = line.empty() ? ' ' : line[0];
        const std::string argument = line.size() > 2 ? line.substr(2) : "";
        if (request == 'W') {
            gw.receive(bytesOf(argument));
            std::cout << "OK\n";
        } else if (request == 'B') {
            gw.lineRate(static_cast<uint32_t>(std::stoul(argument)));
            std::cout << "OK\n";
        } else if (request == 'R') {
            if (gw.unplugged()) {
                std::cout << "GONE\n";
            } else {
                out.resize(std::max<std::size_t>(1, std::stoul(argument)));
                std::size_t got = 0;
                while (got < out.size() && gw.pending()) {
                    got += gw.send(std::span(out).subspan(got));
                }
                std::cout << "D " << hexOf(std::span(out).first(got)) << "\n";
            }
        } else if (request == 'S') {
            std::cout << stateOf(gw) << "\n";
        } else {
            std::cout << "?\n";
        }
        std::cout.flush();
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A simulated Greaseweazle with a disk image in its drive"};
    std::string image;
    DiskPlacement form;
    std::string weakText;
    SimulatedFaults faults;
    bool pty = false;
    app.add_option("image", image, "The disk in the drive")->required();
    app.add_flag("--double-step", form.doubleStep,
                 "A 300 rpm 40-track disk in a 360 rpm 80-track drive");
    app.add_option("--weak", weakText, "CYLINDER.HEAD.ID: good only from the third capture");
    app.add_flag("--no-index", faults.noIndex, "No disk in the drive");
    app.add_flag("--mute", faults.mute, "Never answers anything");
    app.add_option("--unplug-after", faults.unplugAfterReads, "Gone after this many reads");
    app.add_option("--overflow-on", faults.overflowOnRead, "The n-th read overflows");
    app.add_option("--overflow-reads", faults.overflowReads, "...and so many reads from it");
    app.add_flag("--pty", pty, "Behind a pseudo-terminal: prints its path");
    CLI11_PARSE(app, argc, argv);

    std::optional<SectorPlace> weak;
    if (!weakText.empty()) {
        SectorPlace place;
        if (std::sscanf(weakText.c_str(), "%u.%u.%u", &place.cylinder, &place.head,
                        &place.sectorId) != 3) {
            std::cerr << "--weak " << weakText << ": not CYLINDER.HEAD.ID\n";
            return 2;
        }
        weak = place;
    }
    if (form.doubleStep) {
        form.speed = 1.2;
    }
    MountedDisk disk;
    std::string message;
    if (loadImage(image, disk, message) != LoadStatus::Loaded) {
        std::cerr << message << "\n";
        return 2;
    }
    const SectorMap tracks = everyTrack(disk.tracks());
    if (!pty) {
        SimulatedGreaseweazle gw(faults);
        playDisk(tracks, form, weak,
                 [&](unsigned cylinder, unsigned head, const FluxTrack& turn, unsigned from) {
                     gw.setTrack(cylinder, head, turn, from);
                 });
        std::cout << "READY\n" << std::flush;
        serveLines(gw);
        return 0;
    }
    PtyGreaseweazle device(faults);
    if (device.path().empty()) {
        std::cerr << "no pseudo-terminal\n";
        return 1;
    }
    playDisk(tracks, form, weak,
             [&](unsigned cylinder, unsigned head, const FluxTrack& turn, unsigned from) {
                 device.with(
                     [&](SimulatedGreaseweazle& gw) { gw.setTrack(cylinder, head, turn, from); });
             });
    std::cout << device.path() << "\n" << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "S") {
            device.with([](SimulatedGreaseweazle& gw) { std::cout << stateOf(gw) << "\n"; });
            std::cout.flush();
        }
    }
    return 0;
}
