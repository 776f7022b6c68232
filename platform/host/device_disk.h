// A disk in a drive on a Greaseweazle, wherever an image is accepted: the
// name "greaseweazle" (the first one plugged in) or "greaseweazle:PORT".
#pragma once

#include <string>

#include "image/image_file.h"

// Choices for reading through a flux reader, from the command line.
struct DeviceDiskOptions {
    std::string drive = "A";  // --device-drive: A or B (IBM PC cable), 0 to 3 (Shugart)
    std::string saveFlux;     // --save-flux FILE: every capture kept as SuperCard Pro
};

// Whether `name` names a flux reader rather than an image file.
bool isDeviceName(const std::string& name);

// Opens `path` as loadImage does, or, when it names a flux reader, finds and
// opens the device and makes sure it answers as one; nothing is read until a
// track is asked for (image.lazy). The device's tracks then update
// image.stepping when their stepping is settled, so `image` stays where it is.
// On anything but Loaded, `message` is one line.
LoadStatus openDisk(const std::string& path, LoadedImage& image, std::string& message,
                    Stepping stepping, const ImageLoadOptions& options,
                    const DeviceDiskOptions& device);

// The end of a run: every open device's drive stopped (motor off, deselected)
// and, unless `whyNotKept` says why not, the flux each one read written to
// its --save-flux file. `notes` gets a clause for each file that was not
// written; false when one could not be.
bool finishDevices(const std::string& whyNotKept, std::string& notes);
