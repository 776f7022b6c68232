// Command-line parsing with CLI11: the syntax of the options only. The files
// they name are checked where they are opened (machine_setup.cpp).
#include "platform/host/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <utility>

#include "outcome/exit_status.h"
#include "platform/host/console/key_escapes.h"
#include "platform/host/version_text.h"

namespace {

// Printed at the end of the help, after kFooter; the empty line at its start keeps the two parts
// apart.
const char* const kExitStatuses =
    "\n"
    "Exit status:\n"
    "  0  the scenery file was written and every block in it was read from the disk\n"
    "  1  the scenery file was written, but some of its blocks are zero bytes\n"
    "     because the read phase stopped before them\n"
    "  2  usage error: nothing ran\n"
    "  3  no scenery file was written: the create, a write or the close failed\n"
    "     (an earlier file of that name is still whole)\n"
    "  4  the run ended at a prompt, by Esc or at the end of the keys; nothing\n"
    "     was written\n"
    "  5  the run report could not be written at the end\n"
    "  6  an internal error of ksconv ended the run\n"
    "  a signal ends ksconv with the shell's usual status for it (128 + number)\n";

const char* const kDescription =
    "ksconv converts a Kestrane scenery disk image into its scenery file.\n"
    "It runs the original three-question dialogue on an emulated PC: type the\n"
    "letter of the drive holding the scenery disk, the letter of the disk in the\n"
    "catalogue, and the letter of the drive to receive the file (Esc ends the run).\n"
    "\n"
    "Images read: sectors: ImageDisk (.IMD), TeleDisk (.TD0, every compression),\n"
    "CPC DSK and EDSK (.DSK), PCE sector images (.PSI); bitstreams: HFE (.HFE),\n"
    "HxC MFM (.MFM), MAME (.MFI), 86Box (.86F), PCE bitstream images (.PRI),\n"
    "TransCopy (.TC); flux: KryoFlux stream sets (a folder, one of its files, or\n"
    "a .zip), SuperCard Pro (.scp), FluxEngine (.flux, SQLite and protobuf forms)\n"
    "and Applesauce (.a2r v2 and v3). A raw sector dump (.IMG) cannot hold a\n"
    "scenery disk. A disk in a drive is read through a Greaseweazle flux reader:\n"
    "give greaseweazle (the first one plugged in) or greaseweazle:PORT wherever\n"
    "an image is accepted.\n";

// Backslashes are doubled for the compiler: \\e is printed as \e, and the four in a row are
// printed as the two a user types for one backslash.
const char* const kFooter =
    "\n"
    "Key escapes in --keys: \\e Esc, \\r Enter, \\b Backspace, \\0 an extended key,\n"
    "\\\\ a backslash, \\xHH the code HH (two hexadecimal digits).\n"
    "\n"
    "Example: convert disk.imd in drive A, catalogue entry a, onto drive C\n"
    "(the current directory), without typing:\n"
    "  ksconv --keys 'aac' disk.imd\n";

// A usage error: the message names the option and the reason.
struct UsageError {
    // Holds the text without the "ksconv: " in front and the line end behind, which
    // parseCommandLine adds when it prints it.
    std::string message;
};

// Splits "L=VALUE"; the letter comes back in upper case.
std::optional<UsageError> splitAssignment(const std::string& option, const std::string& text,
                                          char last, char& letter, std::string& value) {
    const std::string where = option + " " + text;
    // The length is tested first because text[1] is read next. "" and "A" end here, while "A="
    // passes and is refused further down as an empty path.
    if (text.size() < 2 || text[1] != '=') {
        return UsageError{where + ": expected a drive letter, '=' and a path (e.g. A=...)"};
    }
    // toupper is undefined for negative values other than EOF, so a byte above 127 in a signed
    // char has to become unsigned first. The caller's letter is overwritten even when the range
    // test then refuses it.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // The upper limit comes from the caller: 'P' for --drive and 'L' for --dir, so m=x passes for
    // the first and fails for the second. The message quotes the letter as typed, not in upper
    // case.
    if (letter < 'A' || letter > last) {
        return UsageError{where + ": '" + std::string(1, text[0]) +
                          "' is not a drive letter from A to " + std::string(1, last)};
    }
    // Cutting at a fixed position lets the path itself contain '=': a=x=y gives letter A and path
    // x=y.
    value = text.substr(2);
    if (value.empty()) return UsageError{where + ": the path is empty"};
    return std::nullopt;
}

// The arguments as CLI11 stores them, before any rule between options is applied. The optional
// members tell an option that was left out from one given with an empty value, which buildOptions
// reports as an error for the image, the report and the flux file.
struct RawArguments {
    std::optional<std::string> image;
    std::vector<std::string> moreImages;  // only --inspect takes more than one
    std::vector<std::string> drives;
    std::vector<std::string> dirs;
    std::optional<std::string> keys;
    bool trace = false;
    std::optional<std::string> report;
    bool inspect = false;
    bool json = false;
    bool doubleStep = false;
    bool singleStep = false;
    bool ignoreChecksum = false;
    std::optional<std::string> deviceDrive;
    std::optional<std::string> saveFlux;
};

// Applies the rules between options and stops at the first one broken, so `options` may be half
// filled when an error comes back and must then be dropped. The order matters: the later checks
// read the drives and inspect lists that earlier steps filled.
std::optional<UsageError> buildOptions(const RawArguments& raw, MachineOptions& options) {
    // Which option gave each diskette drive, for the message about a repeat.
    std::map<char, std::string>& driveSource = options.driveOrigins;
    // The bare image claims drive A before the --drive loop runs, so with disk.imd and --drive
    // a=x.imd it is the --drive argument that is refused, as "already given by disk.imd".
    if (raw.image) {
        if (raw.image->empty()) return UsageError{"IMAGE: the image path is empty"};
        options.drives['A'] = *raw.image;
        driveSource['A'] = *raw.image;
    }
    for (const std::string& text : raw.drives) {
        char letter;
        std::string path;
        if (auto error = splitAssignment("--drive", text, 'P', letter, path)) return error;
        const std::string where = "--drive " + text;
        if (driveSource.count(letter) != 0) {
            return UsageError{where + ": drive " + std::string(1, letter) +
                              " is already given by " + driveSource[letter]};
        }
        options.drives[letter] = path;
        driveSource[letter] = "--drive " + text;
    }
    for (const std::string& text : raw.dirs) {
        char letter;
        std::string path;
        if (auto error = splitAssignment("--dir", text, 'L', letter, path)) return error;
        const std::string where = "--dir " + text;
        // Letters are compared after conversion to upper case, so c=x and C=y clash. The default
        // for C is added after this loop and therefore cannot clash with a --dir C=... argument.
        if (options.dirs.count(letter) != 0) {
            return UsageError{where + ": drive " + std::string(1, letter) +
                              " is already given by --dir " + std::string(1, letter) + "=" +
                              options.dirs[letter]};
        }
        options.dirs[letter] = path;
        options.dirOrigins[letter] = where;
    }
    // One --dir for any letter switches the default off: --dir D=x leaves C unmapped. The default
    // gets no entry in dirOrigins, so code looking up the origin of C must cope with finding none.
    if (raw.dirs.empty()) options.dirs['C'] = ".";
    if (raw.keys) {
        std::string error;
        if (!decodeKeys(*raw.keys, options.keys, error)) return UsageError{"--keys: " + error};
    }
    options.trace = raw.trace;
    // Refusing the pair here means the order of the tests in the choice below has no effect on the
    // result.
    if (raw.doubleStep && raw.singleStep) {
        return UsageError{"--double-step and --single-step: give one or the other"};
    }
    options.stepping = raw.doubleStep   ? Stepping::Double
                       : raw.singleStep ? Stepping::Single
                                        : Stepping::Automatic;
    if (raw.json && !raw.inspect) return UsageError{"--json: only with --inspect"};
    // CLI11 accepts extra images whether or not --inspect is given, so a run with two bare images
    // is turned away here.
    if (!raw.inspect && !raw.moreImages.empty()) {
        return UsageError{raw.moreImages.front() +
                          ": one IMAGE for drive A; mount more with --drive L=IMAGE"};
    }
    if (raw.inspect) {
        // The first image is already mounted as drive A by now and stays in options.drives. A
        // filled options.inspect is thus what sets a description apart from a run.
        if (!raw.image || raw.image->empty()) return UsageError{"--inspect: which IMAGE?"};
        // Options of a run mean nothing to a description; saying so beats ignoring them.
        const std::pair<bool, const char*> runOptions[] = {
            {raw.keys.has_value(), "--keys"}, {!raw.dirs.empty(), "--dir"},
            {!raw.drives.empty(), "--drive"}, {raw.report.has_value(), "--report"},
            {raw.trace, "--trace"},
        };
        // The error names the first match in table order, not in typing order: --trace --keys a
        // reports --keys. Stepping, checksum and device options are not in the table and stay
        // allowed with --inspect.
        for (const auto& [given, name] : runOptions) {
            if (given) return UsageError{std::string(name) + ": not with --inspect"};
        }
        options.inspect.push_back(*raw.image);
        for (const std::string& image : raw.moreImages) {
            if (image.empty()) return UsageError{"IMAGE: the image path is empty"};
            options.inspect.push_back(image);
        }
        options.json = raw.json;
    }
    options.ignoreChecksum = raw.ignoreChecksum;
    if (raw.report) {
        if (raw.report->empty()) return UsageError{"--report: the file name is empty"};
        options.report = *raw.report;
    }
    // Copied as typed; the drive name is not checked here.
    if (raw.deviceDrive) options.device.drive = *raw.deviceDrive;
    if (raw.saveFlux) {
        bool device = false;
        // Both lists are searched because the further images of --inspect are in options.inspect
        // alone, and the images of --drive in options.drives alone.
        for (const std::string& path : options.inspect) device = device || isDeviceName(path);
        for (const auto& [letter, path] : options.drives) device = device || isDeviceName(path);
        if (raw.saveFlux->empty()) return UsageError{"--save-flux: the file name is empty"};
        if (!device)
            return UsageError{"--save-flux: only when a disk is read through greaseweazle"};
        options.device.saveFlux = *raw.saveFlux;
    }
    // Placed last so that a more precise complaint wins: --json on its own is reported as needing
    // --inspect, not as a missing image.
    if (options.drives.empty() && options.inspect.empty()) {
        return UsageError{"no disk image given: name one, or use --drive L=IMAGE"};
    }
    // Here an empty result means success, the reverse of parseCommandLine, where it tells the
    // caller to exit.
    return std::nullopt;
}

}  // namespace

// Works in two stages: CLI11 fills a RawArguments, then buildOptions checks it and turns it into
// MachineOptions.
std::optional<MachineOptions> parseCommandLine(const std::vector<std::string>& arguments,
                                               std::ostream& out, std::ostream& err,
                                               int& exitCode) {
    CLI::App app{kDescription, "ksconv"};
    app.footer(std::string(kFooter) + kExitStatuses);
    app.set_version_flag("-V,--version", versionText(),
                         "Print the version, the image formats and the libraries, and exit");
    RawArguments raw;
    // CLI11 fills positional arguments in the order they are added, so IMAGE must come before
    // MORE: a.imd b.imd puts a.imd in raw.image and b.imd in raw.moreImages.
    app.add_option("IMAGE", raw.image, "Scenery disk image to mount as diskette drive A")
        ->type_name("");
    app.add_option("MORE", raw.moreImages, "With --inspect: further images to describe")
        ->type_name("");
    // An option bound to a vector would otherwise take several values in a row. Limited to one,
    // --drive B=b.imd disk.imd leaves disk.imd to be the IMAGE, and TakeAll keeps the value of
    // each repeated --drive.
    app.add_option("--drive", raw.drives,
                   "Mount an image file on diskette drive L (A to P); repeatable")
        ->type_name("L=IMAGE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--dir", raw.dirs,
                   "Map DOS drive L (A to L) to a host directory; repeatable\n"
                   "(without any --dir, DOS drive C is the current directory)")
        ->type_name("L=DIRECTORY")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--keys", raw.keys,
                   "Keys typed ahead: they answer the prompts before the\n"
                   "keyboard is read (escapes below)")
        ->type_name("TEXT");
    app.add_flag("--trace", raw.trace, "Write one line per platform call to standard error");
    app.add_flag("--ignore-checksum", raw.ignoreChecksum,
                 "Read a SuperCard Pro flux file whose checksum does not match");
    app.add_option("--report", raw.report, "Write a JSON report of the run to FILE")
        ->type_name("FILE");
    app.add_flag("--inspect", raw.inspect,
                 "Describe IMAGE and any more images given (format, geometry, double step, "
                 "every track's sectors) instead of running");
    app.add_flag("--json", raw.json, "With --inspect: the description as JSON");
    app.add_option("--device-drive", raw.deviceDrive,
                   "With greaseweazle[:PORT] as an image: the drive on the device's cable,\n"
                   "A or B (IBM PC cable, default A) or 0 to 3 (Shugart bus)")
        ->type_name("DRIVE");
    app.add_option("--save-flux", raw.saveFlux,
                   "With greaseweazle[:PORT]: keep every track read as a SuperCard Pro file")
        ->type_name("FILE");
    app.add_flag("--double-step", raw.doubleStep,
                 "Read every image as a 40-track disk imaged in an 80-track drive");
    app.add_flag("--single-step", raw.singleStep, "Read every image track for track as it is");

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // CLI11 reports help and version requests by exception too. Their classes derive from
    // ParseError, so they must be caught before it, or --help would end as a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        exitCode = 0;
        return std::nullopt;
    } catch (const CLI::CallForVersion& version) {
        out << version.what();
        exitCode = 0;
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        err << "ksconv: " << error.what() << " (see ksconv --help)\n";
        exitCode = kUsageError;
        return std::nullopt;
    }

    MachineOptions options;
    if (auto error = buildOptions(raw, options)) {
        err << "ksconv: " << error->message << "\n";
        exitCode = kUsageError;
        return std::nullopt;
    }
    // Zero is also the code after --help and --version, so a caller has to test the returned
    // optional, not exitCode, to know whether to run.
    exitCode = 0;
    return options;
}

// Skips the program name, but with argc 0 there is none to skip and the list is simply empty.
std::optional<MachineOptions> parseCommandLine(int argc, char** argv, int& exitCode) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return parseCommandLine(arguments, std::cout, std::cerr, exitCode);
}
