// A disk in a drive on a Greaseweazle, wherever an image is accepted: the
// name "greaseweazle" (the first one plugged in) or "greaseweazle:PORT".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/image_file.h"

// Choices for reading through a flux reader, from the command line.
struct DeviceDiskOptions {
    std::string drive = "A";  // --device-drive: A or B (IBM PC cable), 0 to 3 (Shugart)
    std::string saveFlux;     // --save-flux FILE: every capture kept as SuperCard Pro
};

// Whether `name` names a flux reader rather than an image file.
bool isDeviceName(const std::string& name);

// The devices a machine opened: it owns them, and every way out (a signal
// too) stops each one's drive, motor off and deselected. Stays where it is
// made: the signal-time stop reads a record inside it.
class OpenDevices {
  public:
    OpenDevices();
    OpenDevices(const OpenDevices&) = delete;
    OpenDevices& operator=(const OpenDevices&) = delete;
    // Stops every drive still spinning.
    ~OpenDevices();

    // Opens `path` as loadImage does, or, when it names a flux reader, finds
    // and opens the device and makes sure it answers as one; nothing is read
    // until a track is asked for. On anything but Loaded, `message` is one
    // line. The device is kept here and outlives `image`.
    LoadStatus openDisk(const std::string& path, MountedDisk& image, std::string& message,
                        Stepping stepping, const ImageLoadOptions& options,
                        const DeviceDiskOptions& device);

    // The end of a run: every device's drive stopped and, unless
    // `whyNotKept` says why not, the flux each one read written to its
    // --save-flux file. `notes` gets a clause for each file that was not
    // written; false when one could not be.
    bool finish(const std::string& whyNotKept, std::string& notes);

    struct Device;
    // What the signal-time stop needs of each open device: its port and drive.
    struct StopRecord {
        static constexpr std::size_t kSlots = 16;  // one per diskette drive
        volatile int fd[kSlots];
        volatile uint8_t unit[kSlots];
    };

  private:
    // Takes `device` out of the stop record.
    void release(Device& device);

    std::vector<std::unique_ptr<Device>> devices_;
    StopRecord stops_;
};
