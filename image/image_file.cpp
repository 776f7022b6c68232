// Opening an image file: read-only, size-capped, format found from the contents.
#include "image/image_file.h"

#include <algorithm>
#include <cstdint>

#include "image/flux/flux_image.h"
#include "image/flux/flux_track.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_readers.h"
#include "image/io/byte_source.h"
#include "image/io/zip_archive.h"
#include "image/raw_dump.h"

namespace {

// Turns a path into a mounted disk or a one-line message saying why not. The flux formats are
// tried first, reading through the open file; only then is a file of limited size read whole into
// memory and offered to the sector and bitstream readers in list order. The first reader that
// recognises it settles the outcome. Whichever way the tracks are found, they end up in a
// SteppedTracks, through which the disk answers for its tracks and stepping.
const std::string kNotAnImage = "not a regular file (nor a folder of KryoFlux stream files)";

// Whether a folder holds a file named like a KryoFlux stream file.
bool holdsStreamFiles(const FileSource& folder) {
    constexpr std::size_t kLooked = 10'000;  // files looked at before giving up
    std::vector<FileSource::Entry> entries;
    std::string why;
    // A folder that cannot be listed counts as holding none, and the reason is dropped. In a very
    // large folder only the first 10,001 regular files are looked at.
    if (!folder.list(entries, kLooked, why)) {
        return false;
    }
    for (const FileSource::Entry& entry : entries) {
        unsigned track = 0;
        unsigned head = 0;
        std::string prefix;
        if (parseStreamFileName(entry.name, track, head, prefix)) {
            return true;
        }
    }
    return false;
}

// The size of all the files in a folder.
std::uint64_t folderSize(const FileSource& folder) {
    std::vector<FileSource::Entry> entries;
    std::string why;
    std::uint64_t total = 0;
    // The listing may return one entry more than its limit, so this is the largest limit for which
    // that count still fits. A failed listing gives a size of 0.
    if (folder.list(entries, SIZE_MAX - 1, why)) {
        for (const FileSource::Entry& entry : entries) {
            total += entry.size;
        }
    }
    return total;
}

// "damaged DSK image", but "damaged PCE sector image": a format whose name
// already says "image" is not given a second one.
std::string damaged(const std::string& format) {
    return "damaged " + format + (format.ends_with(" image") ? "" : " image");
}

}  // namespace

// Before anything is loaded this is a shared empty map, so callers need no null test. Otherwise
// the reference lasts only until the disk is destroyed or loaded again.
const TrackSource& MountedDisk::tracks() const {
    static const SectorMap kNone;
    if (stepped) {
        return *stepped;
    }
    return kNone;
}

const SteppingDecision& MountedDisk::stepping() const {
    static const SteppingDecision kNone;
    return stepped ? stepped->decision() : kNone;
}

std::string knownFormatNames() {
    std::string names;
    // The flux formats are not in the readers' list and are added by hand below; a new one must be
    // named both here and in knownFormatFiles().
    for (const ImageReader* reader : imageReaders()) {
        if (!names.empty()) {
            names += ", ";
        }
        names += reader->formatName();
    }
    return names + ", " + kKryoFluxFormat + ", " + kScpFormat + ", " + kFluxEngineFormat + ", " +
           kA2rFormat;
}

std::string knownFormatFiles() {
    std::string names;
    for (const ImageReader* reader : imageReaders()) {
        names +=
            std::string(reader->formatName()) + " (" + std::string(reader->fileExtension()) + "), ";
    }
    return names + kKryoFluxFormat + " (" + kKryoFluxFiles + "), " + kScpFormat + " (" + kScpFiles +
           "), " + kFluxEngineFormat + " (" + kFluxEngineFiles + "), " + kA2rFormat + " (" +
           kA2rFiles + ")";
}

std::uint64_t largestImageBytes() {
    // std::max over a list needs a single type, so the size_t limit is converted.
    return std::max({std::uint64_t{kMaxImageBytes}, kMaxScpFileBytes, kMaxArchiveBytes,
                     flux_limits::kMaxFileBytes});
}

LoadStatus loadImage(const std::string& path, MountedDisk& image, std::string& message,
                     Stepping stepping, const ImageLoadOptions& options) {
    // Clears whatever was mounted before, so a load that fails leaves no tracks of the earlier
    // image.
    image = MountedDisk{};
    image.path = path;
    std::string why;
    // The path is opened once, here; everything after reads through this
    // handle (or, for a stream file named alone, through its folder's).
    // Only a file or a folder (a KryoFlux set) is opened: a FIFO or a device
    // would keep the loader waiting.
    auto file = std::make_shared<FileSource>();
    if (!file->open(path, why)) {
        message = path + ": cannot read the image: " + (file->wrongKind() ? kNotAnImage : why);
        return LoadStatus::Unreadable;
    }
    // Turns away an ordinary folder before the flux loader sees it.
    if (file->isFolder() && !holdsStreamFiles(*file)) {
        message = path + ": cannot read the image: " + kNotAnImage;
        return LoadStatus::Unreadable;
    }
    image.device = file->device();
    image.inode = file->inode();
    // Flux images are decoded a track at a time, when the drive reaches it.
    FluxLoadOptions fluxOptions;
    fluxOptions.ignoreChecksum = options.ignoreChecksum;
    auto fluxTracks = std::make_unique<OnDemandTracks>();
    switch (loadFluxImage(path, file, fluxOptions, *fluxTracks, image.format, why)) {
        // The one outcome that goes on to the sector and bitstream readers; the others return.
        case FluxLoad::NotFlux:
            break;
        case FluxLoad::Loaded:
            // An open folder reports size 0, so a set's size is the sum of its files.
            image.size = file->isFolder() ? folderSize(*file) : file->size();
            image.stepped = std::make_unique<SteppedTracks>(std::move(fluxTracks), stepping);
            return LoadStatus::Loaded;
        case FluxLoad::Unreadable:
            message = path + ": cannot read the image: " + why;
            return LoadStatus::Unreadable;
        case FluxLoad::Damaged:
            message = path + ": " + damaged(image.format) + ": " + why;
            return LoadStatus::Damaged;
        case FluxLoad::Ambiguous:
            // No single format has been settled on here, so the message gives the reason without
            // naming one.
            message = path + ": " + why;
            return LoadStatus::Unreadable;
    }
    // A folder can pass the file name test and still be no flux image. It has to stop here, since
    // the code below needs a file's size and bytes.
    if (file->isFolder()) {
        message = path + ": cannot read the image: " + kNotAnImage;
        return LoadStatus::Unreadable;
    }
    // Tested only after the flux formats have had their turn, because their files may be far
    // larger. It also comes before the resize, so no more than 16 MiB is allocated. Shifting by 20
    // turns bytes into MiB for the message.
    if (file->size() > kMaxImageBytes) {
        message =
            path + ": cannot read the image: larger than " + std::to_string(kMaxImageBytes >> 20) +
            " MiB, the most a sector or bitstream image holds, and no flux image (" + kScpFormat +
            " " + kScpFiles + " up to " + std::to_string(kMaxScpFileBytes >> 20) + " MiB, " +
            kFluxEngineFormat + " " + kFluxEngineFiles + " and " + kA2rFormat + " " + kA2rFiles +
            " up to " + std::to_string(flux_limits::kMaxFileBytes >> 20) +
            " MiB, a zipped KryoFlux set up to " + std::to_string(kMaxArchiveBytes >> 20) + " MiB)";
        return LoadStatus::Unreadable;
    }
    image.contents.resize(static_cast<std::size_t>(file->size()));
    // The length is the one noted at opening: a file that has shrunk since fails here, and bytes
    // added since are not read.
    if (!file->read(0, image.contents)) {
        message = path + ": cannot read the image: the file shrank or failed while it was read";
        return LoadStatus::Unreadable;
    }
    // A view into the disk's own buffer, which must not be resized while the readers use it.
    const std::span<const uint8_t> bytes = image.contents;
    image.size = bytes.size();
    for (const ImageReader* reader : imageReaders()) {
        if (!reader->recognises(bytes)) {
            continue;
        }
        image.format = std::string(reader->formatName());
        std::string error;
        // A format costly to decode is decoded a track at a time, when the
        // drive reaches it.
        auto lazyTracks = std::make_unique<OnDemandTracks>();
        // There are three outcomes: true means the tracks are ready to decode on demand, false
        // with an error means the file is damaged, and false without one means this reader decodes
        // everything in read(). The error must therefore be tested before read() is tried.
        if (reader->mount(bytes, *lazyTracks, error)) {
            image.stepped = std::make_unique<SteppedTracks>(std::move(lazyTracks), stepping);
            return LoadStatus::Loaded;
        }
        if (!error.empty()) {
            message = path + ": " + damaged(image.format) + ": " + error;
            return LoadStatus::Damaged;
        }
        auto map = std::make_unique<SectorMap>();
        // Once a reader has recognised the file, its failure is final and later readers are not
        // asked.
        if (!reader->read(bytes, *map, error)) {
            message = path + ": " + damaged(image.format) + ": " + error;
            return LoadStatus::Damaged;
        }
        image.stepped = std::make_unique<SteppedTracks>(std::move(map), stepping);
        return LoadStatus::Loaded;
    }
    // Judged from the size alone, so it must wait until every reader has declined; a recognised
    // image that happens to have a dump's size never gets here.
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
