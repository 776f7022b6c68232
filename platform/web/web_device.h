// A disk in a drive on a flux reader the user chose in the page: the same
// protocol client, capture policy and stepping rule as the command line's,
// over Web Serial, with the page's progress line and its Cancel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/device/device_tracks.h"
#include "image/image_file.h"
#include "platform/web/web_serial.h"

class WebDevice {
  public:
    explicit WebDevice(const DeviceReadOptions& options);
    WebDevice(const WebDevice&) = delete;
    WebDevice& operator=(const WebDevice&) = delete;

    // Resets the line and makes sure a Greaseweazle answers; then `image`
    // reads through it, a track when the run asks for one. False with
    // `message`, one line, when no reader answered as one.
    bool open(MountedDisk& image, std::string& message);

    // The end of a run: the drive stopped, and the flux read as a SuperCard
    // Pro file unless the run was left at a prompt (`keep` false). Empty when
    // nothing is kept. Once only.
    std::vector<uint8_t> finish(bool keep);

  private:
    // Told of each capture: the page's progress line.
    class Progress final : public CaptureProgress {
      public:
        void started(const CaptureNote& note) override;
        void ended() override;
    };

    // The device's tracks as the drive meets them until the page's Cancel:
    // then the drive is stopped and every read fails, saying so.
    class Cancellable final : public TrackSource {
      public:
        explicit Cancellable(DeviceTracks& tracks) : tracks_(tracks) {}
        const Track* track(uint8_t cylinder, uint8_t head) const override;
        void readFailed(uint8_t cylinder, uint8_t head) const override;
        std::string notReady() const override;
        unsigned cylinders() const override { return tracks_.cylinders(); }
        bool readsADrive() const override { return true; }

      private:
        DeviceTracks& tracks_;
        mutable bool cancelled_ = false;
    };

    WebSerialTransport port_;
    Greaseweazle gw_;
    Progress progress_;
    DeviceTracks tracks_;
    Cancellable cancellable_;
    bool finished_ = false;
};
