// Opening an image file: read-only, size-capped, format found from the contents.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/stepping.h"

// A disk in an emulated drive: an image file read from the host, or a drive
// on a flux reader (then `path` is the name it was given, `format` the device's,
// and the file's fields stay empty).
struct MountedDisk {
    std::string path;
    std::string format;  // the reader's name
    std::uint64_t size = 0;
    dev_t device = 0;  // the file itself, whatever name it was reached by
    ino_t inode = 0;
    std::vector<uint8_t> contents;  // the file as read, never written back
    // The tracks as the drive meets them, their stepping settled over the
    // physical ones: a sector image's map held whole, or a source read a
    // track at a time. Null until loaded.
    std::unique_ptr<SteppedTracks> stepped;

    const TrackSource& tracks() const;
    const SteppingDecision& stepping() const;
};

enum class LoadStatus {
    Loaded,
    Unreadable,     // cannot be opened or read, or too large
    NotRecognised,  // no reader knows the format
    Damaged,        // a reader knows it, but the file is malformed
};

// Choices about how images are read.
struct ImageLoadOptions {
    // Read a flux file whose checksum does not match its contents.
    bool ignoreChecksum = false;
};

// Loads `path`. On anything but Loaded, `message` is one line naming the file
// and what is wrong.
// `stepping` chooses how the image's physical tracks meet the drive's.
LoadStatus loadImage(const std::string& path, MountedDisk& image, std::string& message,
                     Stepping stepping = Stepping::Automatic, const ImageLoadOptions& options = {});

// Names of the formats ksconv reads, for messages: "ImageDisk, TeleDisk, ...".
std::string knownFormatNames();

// The same with how their files are named: "ImageDisk (.imd), TeleDisk (.td0), ...".
std::string knownFormatFiles();

// The largest file any reader takes: a flux image; the rest are refused
// from their size alone.
std::uint64_t largestImageBytes();
