// The emulated machine from the command line: images loaded, folders and the
// report's path checked, each once.
#include "platform/host/machine_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/host/folder_probe.h"

namespace {

// Turns parsed options into a filled HostPc::Setup, then puts that setup into words for the user.
// openMachine comes first: it loads the images, checks the folders and the report's path, and
// stops at the first failure with one line in error. machineDescription and machineWarnings read
// the filled setup afterwards, and the description includes the warnings. Finding the warnings
// touches the disk, since each folder is tried with a temporary file, so main calls one of the two
// and not both.
std::string checkDirectory(const std::string& where, const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return where + ": " + path + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) return where + ": " + path + ": not a directory";
    return {};
}

}  // namespace

// On failure, setup keeps whatever was loaded before the error, so the caller should drop it
// rather than run with it. The images are opened through setup.devices, which must therefore exist
// already and stay with them.
bool openMachine(const MachineOptions& options, HostPc::Setup& setup, std::string& error) {
    for (const auto& [letter, path] : options.drives) {
        auto image = std::make_unique<MountedDisk>();
        std::string message;
        ImageLoadOptions loadOptions;
        loadOptions.ignoreChecksum = options.ignoreChecksum;
        if (setup.devices->openDisk(path, *image, message, options.stepping, loadOptions,
                                    options.device) != LoadStatus::Loaded) {
            // The message begins with the path; the option that named it goes first.
            const auto origin = options.driveOrigins.find(letter);
            const std::string where =
                origin != options.driveOrigins.end() ? origin->second : std::string(1, letter);
            // The size test comes first because the subtraction is unsigned and would wrap for a
            // path longer than the option text.
            const bool endsWithPath =
                where.size() >= path.size() &&
                where.compare(where.size() - path.size(), path.size(), path) == 0;
            // Avoids naming the path twice. With where "A=disk.img" and message "disk.img: too
            // short", the result is "A=disk.img: too short"; with where just "A", it is "A:
            // disk.img: too short".
            error = endsWithPath && message.compare(0, path.size(), path) == 0
                        ? where + message.substr(path.size())
                        : where + ": " + message;
            return false;
        }
        // There are 16 places, so the letter has to be a capital from A to P; C gives index 2.
        setup.drives[static_cast<std::size_t>(letter - 'A')] = std::move(image);
    }
    for (const auto& [letter, path] : options.dirs) {
        // Without --dir, DOS drive C is the current folder, which exists.
        const auto origin = options.dirOrigins.find(letter);
        const std::string where = origin != options.dirOrigins.end()
                                      ? origin->second
                                      : "--dir " + std::string(1, letter) + "=" + path;
        error = checkDirectory(where, path);
        if (!error.empty()) return false;
    }
    setup.directories = options.dirs;
    setup.trace = options.trace;
    if (!options.report.empty()) {
        struct stat status {};
        // A report that does not exist yet cannot be one of the images, so a failing stat is no
        // error here.
        if (::stat(options.report.c_str(), &status) == 0) {
            for (std::size_t i = 0; i < setup.drives.size(); ++i) {
                const MountedDisk* image = setup.drives[i].get();
                // Device and inode identify the file itself, so another spelling of the path, a
                // symbolic link or a hard link to the image is caught too.
                if (image && image->device == status.st_dev && image->inode == status.st_ino) {
                    error = "--report " + options.report + ": is the disk image in drive " +
                            static_cast<char>('A' + i) + "; ksconv never writes over an input";
                    return false;
                }
            }
        }
        ReportTarget target;
        if (!checkReportTarget(options.report, target, error)) return false;
        setup.report = std::move(target);
    }
    return true;
}

std::string machineDescription(const MachineOptions& options, const HostPc::Setup& setup) {
    std::string drives;
    for (std::size_t i = 0; i < setup.drives.size(); ++i) {
        if (const MountedDisk* image = setup.drives[i].get()) {
            drives += drives.empty() ? "diskette drive " : ", drive ";
            drives += static_cast<char>('A' + i);
            drives += " holds " + image->path + " (" + image->format + ")";
        }
    }
    std::string folders;
    for (const auto& [letter, path] : options.dirs) {
        folders += folders.empty() ? "DOS drive " : ", drive ";
        folders += letter;
        folders += " is the folder " + path;
    }
    const std::string warnings = machineWarnings(options, setup);
    return drives + "; " + folders + (warnings.empty() ? "" : "; " + warnings);
}

std::string machineWarnings(const MachineOptions& options, const HostPc::Setup& setup) {
    std::string warnings;
    // Puts the prefix on each clause: the first starts with "warning: ", later ones with ";
    // warning: ".
    auto add = [&](const std::string& warning) {
        warnings += (warnings.empty() ? "warning: " : "; warning: ") + warning;
    };
    for (std::size_t i = 0; i < setup.drives.size(); ++i) {
        const MountedDisk* image = setup.drives[i].get();
        if (image != nullptr && image->stepping().againstImage) {
            add(std::string("drive ") + static_cast<char>('A' + i) + ": " + image->stepping().why);
        }
    }
    // The dialogue would find this out only at its last prompt.
    for (const auto& [letter, path] : options.dirs) {
        // mkstemp needs the six X's at the end and replaces them with a unique name, so the probe
        // cannot hit an existing file. An empty result means that the folder took the file.
        if (const std::string why = tryTemporaryFile(path + "/.ksconv-probe-XXXXXX");
            !why.empty()) {
            add(std::string("DOS drive ") + letter + " is the folder " + path +
                ", where no file can be written: " + why);
        }
    }
    return warnings;
}
