// Fuzzes the device side: the flux stream decoder fed in chunks of any size,
// and the Greaseweazle client reading tracks from a transport whose answers
// come from the input. Nothing may crash or hang, and every run that spun the
// drive on a line that stayed up ends with its motor off and the drive
// deselected.
//
// Input: two control bytes (how answers are cut up and how the clock moves,
// whether the line hangs up once the answers run out), then the answers.
#include <algorithm>

#include "image/device/device_tracks.h"
#include "image/device/flux_stream.h"
#include "image/device/greaseweazle.h"
#include "tests/fuzz/reader_harness.h"

namespace {

// The device's answers from the input; the host's commands watched for what
// they leave the drive doing.
class FuzzedLine final : public ByteTransport {
  public:
    FuzzedLine(std::span<const uint8_t> answers, uint8_t shape, bool hangsUp)
        : answers_(answers), shape_(shape), hangsUp_(hangsUp) {}

    TransportStatus write(std::span<const uint8_t> bytes, uint32_t) override {
        if (gone_) {
            return TransportStatus::Lost;
        }
        fuzz::require(bytes.size() >= 2 && bytes[1] == bytes.size(),
                      "a command whose length byte is not its length");
        if (bytes[0] == greaseweazle::kMotor && bytes.size() == 4) {
            motorOn = bytes[3] != 0;
        } else if (bytes[0] == greaseweazle::kSelect) {
            selected = true;
        } else if (bytes[0] == greaseweazle::kDeselect) {
            selected = false;
        }
        asked_ = true;
        return TransportStatus::Ok;
    }
    TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) override {
        got = 0;
        if (gone_) {
            return TransportStatus::Lost;
        }
        // Nothing comes unasked, after a line reset or a flush.
        if (!asked_ || at_ >= answers_.size()) {
            if (asked_ && hangsUp_) {
                gone_ = true;
                return TransportStatus::Lost;
            }
            clockMs_ += timeoutMs;
            return TransportStatus::TimedOut;
        }
        next_ = next_ * 1103515245u + 12345u + shape_;
        const std::size_t most = 1 + (next_ >> 16) % (shape_ & 0x40 ? 4096 : 7);
        got = std::min({most, into.size(), answers_.size() - at_});
        std::copy_n(answers_.begin() + static_cast<std::ptrdiff_t>(at_), got, into.begin());
        at_ += got;
        // A slow line, now and then a long pause (a stopped process).
        clockMs_ += (next_ >> 8) % (shape_ & 0x0F ? (shape_ & 0x0F) : 1);
        if ((shape_ & 0x80) != 0 && (next_ >> 24) % 64 == 0) {
            clockMs_ += 11'000;
        }
        return TransportStatus::Ok;
    }
    TransportStatus setBaud(uint32_t) override {
        asked_ = false;
        return gone_ ? TransportStatus::Lost : TransportStatus::Ok;
    }
    void discardInput() override { asked_ = false; }
    uint64_t nowMs() override { return clockMs_; }

    bool gone() const { return gone_; }
    bool motorOn = false;
    bool selected = false;

  private:
    std::span<const uint8_t> answers_;
    uint8_t shape_;
    bool hangsUp_;
    std::size_t at_ = 0;
    uint32_t next_ = 1;
    uint64_t clockMs_ = 0;
    bool asked_ = false;
    bool gone_ = false;
};

void decodeInChunks(std::span<const uint8_t> bytes, uint8_t shape) {
    FluxTrack flux;
    FluxStreamDecoder decoder;
    decoder.start(flux, 1e9 / 72e6);
    std::size_t at = 0;
    StreamProgress progress = StreamProgress::More;
    while (at < bytes.size() && progress == StreamProgress::More) {
        const std::size_t size =
            std::min<std::size_t>(1 + (at * 31 + shape) % 97, bytes.size() - at);
        std::size_t used = 0;
        progress = decoder.feed(bytes.subspan(at, size), used);
        fuzz::require(used <= size, "the decoder used more than it was given");
        fuzz::require(progress != StreamProgress::More || used == size,
                      "the decoder left bytes of a stream that goes on");
        at += used;
    }
    fuzz::require(progress != StreamProgress::Malformed || !decoder.error().empty(),
                  "a malformed stream without a reason");
    fuzz::require(flux.intervals.size() <= flux_limits::kMaxIntervals, "more flux than a track");
    for (std::size_t i = 0; i < flux.indexes.size(); ++i) {
        fuzz::require(flux.indexes[i] <= flux.intervals.size(), "an index past the flux");
        fuzz::require(i == 0 || flux.indexes[i - 1] <= flux.indexes[i], "indexes out of order");
    }
    trimToRevolutions(flux);
    fuzz::require(flux.indexes.empty() ||
                      (flux.indexes.front() == 0 && flux.indexes.back() == flux.intervals.size()),
                  "trimmed flux that is not whole revolutions");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t shape = data[0];
    const bool hangsUp = (data[1] & 1) != 0;
    const std::span<const uint8_t> answers(data + 2, size - 2);
    decodeInChunks(answers, shape);

    FuzzedLine line(answers, shape, hangsUp);
    Greaseweazle gw(line);
    std::string error;
    if (gw.open(error) == DeviceFault::None) {
        DeviceReadOptions options;
        options.drive.unit = data[1] >> 7;
        DeviceTracks tracks(gw, options);
        for (uint8_t ask = 0; ask < 6 && !tracks.stopped(); ++ask) {
            const uint8_t cylinder = static_cast<uint8_t>(ask % 3);
            if (tracks.track(cylinder, 0) == nullptr) {
                fuzz::require(!tracks.notReady().empty(), "a failed read without a reason");
            } else {
                tracks.readFailed(cylinder, 0);
            }
        }
        tracks.stop();
    } else {
        fuzz::require(!error.empty(), "a refused device without a reason");
        gw.stop();
    }
    if (!line.gone()) {
        fuzz::require(!line.motorOn, "the drive's motor left on");
        fuzz::require(!line.selected, "the drive left selected");
    }
    return 0;
}
