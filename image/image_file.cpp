// Opening an image file: read-only, size-capped, format found from the contents.
#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "image/flux/flux_image.h"
#include "image/flux/kryoflux_stream.h"
#include "image/raw_dump.h"

namespace {

bool readWholeFile(const std::string& path, std::vector<uint8_t>& contents, struct stat& info,
                   std::string& why) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file (nor a folder of KryoFlux stream files)";
        ::close(fd);
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
        why = "larger than 16 MiB, which no diskette image is";
        ::close(fd);
        return false;
    }
    contents.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            why = got < 0 ? std::strerror(errno) : "the file shrank while it was read";
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

// The size of a file, or of all the files in a folder.
std::uint64_t fileSizeOf(const std::string& path) {
    std::error_code failure;
    if (!std::filesystem::is_directory(path, failure)) {
        const auto size = std::filesystem::file_size(path, failure);
        return failure ? 0 : size;
    }
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path, failure)) {
        if (entry.is_regular_file(failure)) {
            total += entry.file_size(failure);
        }
    }
    return total;
}

// Whether a folder holds a file named like a KryoFlux stream file.
bool holdsStreamFiles(const std::string& folder) {
    constexpr int kLooked = 10'000;  // entries looked at before giving up
    std::error_code failure;
    int looked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        unsigned track = 0;
        unsigned head = 0;
        std::string prefix;
        if (++looked > kLooked) {
            break;
        }
        if (parseStreamFileName(entry.path().filename().string(), track, head, prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string knownFormatNames() {
    std::string names;
    for (const ImageReader* reader : imageReaders()) {
        if (!names.empty()) {
            names += ", ";
        }
        names += reader->formatName();
    }
    return names + ", " + kKryoFluxFormat + ", " + kScpFormat;
}

LoadStatus loadImage(const std::string& path, LoadedImage& image, std::string& message,
                     Stepping stepping, const ImageLoadOptions& options) {
    image = LoadedImage{};
    image.path = path;
    std::string why;
    // Only a file or a folder (a KryoFlux set) is opened: a FIFO or a device
    // would keep the loader waiting.
    struct stat kind {};
    if (::stat(path.c_str(), &kind) != 0) {
        message = path + ": cannot read the image: " + std::strerror(errno);
        return LoadStatus::Unreadable;
    }
    if (!S_ISREG(kind.st_mode) && !(S_ISDIR(kind.st_mode) && holdsStreamFiles(path))) {
        message = path +
                  ": cannot read the image: not a regular file (nor a folder of KryoFlux "
                  "stream files)";
        return LoadStatus::Unreadable;
    }
    // Flux images are decoded a track at a time, when the drive reaches it.
    FluxLoadOptions fluxOptions;
    fluxOptions.ignoreChecksum = options.ignoreChecksum;
    auto fluxTracks = std::make_unique<FluxTracks>();
    switch (loadFluxImage(path, fluxOptions, *fluxTracks, image.format, why)) {
        case FluxLoad::NotFlux:
            break;
        case FluxLoad::Loaded:
            image.size = fileSizeOf(path);
            if (struct stat status{}; ::stat(path.c_str(), &status) == 0) {
                image.device = status.st_dev;
                image.inode = status.st_ino;
            }
            image.stepping = fluxTracks->decideStepping(stepping);
            image.lazy = std::move(fluxTracks);
            return LoadStatus::Loaded;
        case FluxLoad::Unreadable:
            message = path + ": cannot read the image: " + why;
            return LoadStatus::Unreadable;
        case FluxLoad::Damaged:
            message = path + ": damaged " + image.format + " image: " + why;
            return LoadStatus::Damaged;
        case FluxLoad::Ambiguous:
            message = path + ": " + why;
            return LoadStatus::Unreadable;
    }
    struct stat info {};
    if (!readWholeFile(path, image.contents, info, why)) {
        message = path + ": cannot read the image: " + why;
        return LoadStatus::Unreadable;
    }
    const std::span<const uint8_t> bytes = image.contents;
    image.size = bytes.size();
    image.device = info.st_dev;
    image.inode = info.st_ino;
    for (const ImageReader* reader : imageReaders()) {
        if (!reader->recognises(bytes)) {
            continue;
        }
        image.format = std::string(reader->formatName());
        std::string error;
        // A format costly to decode is decoded a track at a time, when the
        // drive reaches it.
        auto lazyTracks = std::make_unique<FluxTracks>();
        if (reader->mount(bytes, *lazyTracks, error)) {
            image.stepping = lazyTracks->decideStepping(stepping);
            image.lazy = std::move(lazyTracks);
            return LoadStatus::Loaded;
        }
        if (!error.empty()) {
            message = path + ": damaged " + image.format + " image: " + error;
            return LoadStatus::Damaged;
        }
        if (!reader->read(bytes, image.map, error)) {
            message = path + ": damaged " + image.format + " image: " + error;
            return LoadStatus::Damaged;
        }
        image.stepping = decideStepping(image.map, stepping);
        if (image.stepping.doubleStep) {
            applyDoubleStep(image.map);
        }
        return LoadStatus::Loaded;
    }
    if (const std::string geometry = rawDumpGeometry(bytes.size()); !geometry.empty()) {
        message = path + ": a raw sector dump (" + std::to_string(bytes.size()) +
                  " bytes: " + geometry +
                  ") cannot hold a scenery disk, whose data tracks have five 1024-byte "
                  "sectors; image the disk in a format that keeps each track's own sectors (" +
                  knownFormatNames() + ")";
        return LoadStatus::NotRecognised;
    }
    message = path + ": not a diskette image in a format ksconv reads (" + knownFormatNames() + ")";
    return LoadStatus::NotRecognised;
}
