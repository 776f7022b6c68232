// KryoFlux stream files: in-band flux codes counted by the stream position,
// and out-of-band blocks for the index pulses, the clocks and the stream's end.
#include "image/flux/kryoflux_stream.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "image/io/byte_reader.h"

namespace {

// In-band codes by their first byte.
constexpr uint8_t kLastFlux2 = 0x07;  // 00h-07h: two bytes, the first is the high part
constexpr uint8_t kNop1 = 0x08;
constexpr uint8_t kNop2 = 0x09;
constexpr uint8_t kNop3 = 0x0A;
constexpr uint8_t kOverflow16 = 0x0B;  // adds 65,536 to the next value
constexpr uint8_t kFlux3 = 0x0C;       // a big-endian 16-bit value follows
constexpr uint8_t kOutOfBand = 0x0D;   // type, 16-bit size, body
// 0Eh-FFh: the value itself.

// Out-of-band block types.
constexpr uint8_t kStreamInfo = 0x01;
constexpr uint8_t kIndex = 0x02;
constexpr uint8_t kStreamEnd = 0x03;
constexpr uint8_t kKfInfo = 0x04;
constexpr uint8_t kEndOfFile = 0x0D;

// Stream end results.
constexpr uint32_t kStreamEndOk = 0;
constexpr uint32_t kStreamEndNoIndex = 2;

// The board's clocks unless its info block says otherwise: a master clock
// of 18.432 MHz × 73 / 14 / 2, the sample clock half of it, the index clock
// one sixteenth.
constexpr double kMasterClock = 18'432'000.0 * 73.0 / 14.0 / 2.0;
constexpr double kDefaultSampleClock = kMasterClock / 2;
constexpr double kDefaultIndexClock = kMasterClock / 16;
// Clocks believed from an info block: any real sampler lies between these.
constexpr double kSlowestClock = 1e6;
constexpr double kFastestClock = 1e9;

// More index blocks than this is not a capture of a few revolutions: each
// revolution has one, and the first and last may be partial.
constexpr std::size_t kMaxIndexBlocks = flux_limits::kMaxRevolutions + 2;

std::string at(std::size_t offset) {
    return "at byte " + std::to_string(offset) + ": ";
}

// What the out-of-band blocks say.
struct StreamFacts {
    double sampleClock = kDefaultSampleClock;
    double indexClock = kDefaultIndexClock;
    std::vector<uint32_t> indexPositions;  // stream positions, non-decreasing
    bool ended = false;                    // the end-of-file block was seen
};

// Reads a number after `key=` in a KFInfo text such as "sck=24027428.57, ick=…".
bool clockIn(std::string_view text, std::string_view key, double& value, std::string& bad) {
    std::size_t from = 0;
    while ((from = text.find(key, from)) != std::string_view::npos) {
        if (from == 0 || text[from - 1] == ' ' || text[from - 1] == ',') {
            break;
        }
        from += key.size();
    }
    if (from == std::string_view::npos) {
        return true;  // not given: the default stays
    }
    const std::string number(text.substr(from + key.size(), 32));
    char* end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || !std::isfinite(parsed) || parsed < kSlowestClock ||
        parsed > kFastestClock) {
        // The text comes from the file: only printable bytes reach a message.
        bad = std::string(key);
        for (const char c : number.substr(0, number.find(','))) {
            bad += (c >= ' ' && c <= '~') ? c : '?';
        }
        return false;
    }
    value = parsed;
    return true;
}

class StreamParser {
  public:
    StreamParser(std::span<const uint8_t> file, FluxTrack& track, std::string& error)
        : file_(file), track_(track), error_(error) {}

    // The out-of-band blocks and every code, without taking the intervals.
    bool check() { return walk(false) && checkFacts(); }

    bool parse() {
        // The first pass reads the out-of-band blocks and checks every code;
        // the second takes the intervals, now that the clocks and index
        // positions are known.
        if (!walk(false) || !checkFacts() || !walk(true)) {
            track_.intervals = {};
            track_.indexes = {};
            return false;
        }
        return true;
    }

  private:
    bool fail(std::size_t offset, const std::string& what) {
        error_ = at(offset) + what;
        return false;
    }

    bool need(std::size_t offset, std::size_t length, const char* what) {
        if (length > file_.size() - offset) {
            return fail(offset, std::string("the file ends inside ") + what);
        }
        return true;
    }

    bool walk(bool takeIntervals) {
        std::size_t offset = 0;
        uint32_t position = 0;  // in-band bytes so far
        uint64_t value = 0;     // the interval being built, in sample ticks
        std::size_t nextIndex = 0;
        const double longest = flux_limits::kMaxIntervalNs * facts_.sampleClock / 1e9;
        if (takeIntervals) {
            track_.tickNs = 1e9 / facts_.sampleClock;
            track_.intervals.reserve(intervalCount_);
        }
        while (offset < file_.size()) {
            const uint8_t code = file_[offset];
            std::size_t length = 1;
            bool flux = false;
            if (code <= kLastFlux2) {
                if (!need(offset, 2, "a two-byte flux code")) {
                    return false;
                }
                value += (static_cast<uint32_t>(code) << 8) | file_[offset + 1];
                length = 2;
                flux = true;
            } else if (code == kNop1 || code == kNop2 || code == kNop3) {
                length = code - kNop1 + 1;
                if (!need(offset, length, "a no-op code")) {
                    return false;
                }
            } else if (code == kOverflow16) {
                value += 0x10000;
                if (static_cast<double>(value) > longest) {
                    return fail(offset, "overflow codes make an interval longer than a second");
                }
            } else if (code == kFlux3) {
                if (!need(offset, 3, "a three-byte flux code")) {
                    return false;
                }
                value += (static_cast<uint32_t>(file_[offset + 1]) << 8) | file_[offset + 2];
                length = 3;
                flux = true;
            } else if (code == kOutOfBand) {
                if (!need(offset, 2, "an out-of-band block's header")) {
                    return false;
                }
                if (file_[offset + 1] == kEndOfFile) {
                    facts_.ended = true;
                    break;  // whatever follows is not part of the stream
                }
                if (!need(offset, 4, "an out-of-band block's header")) {
                    return false;
                }
                const std::size_t size = file_[offset + 2] | (file_[offset + 3] << 8);
                if (!need(offset, 4 + size, "an out-of-band block")) {
                    return false;
                }
                if (!takeIntervals && !outOfBand(offset, file_[offset + 1],
                                                 file_.subspan(offset + 4, size), position)) {
                    return false;
                }
                offset += 4 + size;
                continue;  // out-of-band bytes are not counted in the stream position
            } else {
                value += code;
                flux = true;
            }
            if (flux) {
                if (value == 0) {
                    return fail(offset, "a flux interval of length 0");
                }
                if (static_cast<double>(value) > longest) {
                    return fail(offset, "an interval longer than a second");
                }
                if (takeIntervals) {
                    while (nextIndex < facts_.indexPositions.size() &&
                           facts_.indexPositions[nextIndex] <= position) {
                        track_.indexes.push_back(track_.intervals.size());
                        ++nextIndex;
                    }
                    track_.intervals.push_back(static_cast<uint32_t>(value));
                } else if (++intervalCount_ > flux_limits::kMaxIntervals) {
                    return fail(offset, "more than " + std::to_string(flux_limits::kMaxIntervals) +
                                            " flux intervals in one track");
                }
                value = 0;
            }
            position += static_cast<uint32_t>(length);
            offset += length;
        }
        if (takeIntervals) {
            while (nextIndex < facts_.indexPositions.size()) {
                track_.indexes.push_back(track_.intervals.size());
                ++nextIndex;
            }
        } else {
            streamLength_ = position;
            if (!facts_.ended) {
                return fail(file_.size(), "the stream ends without its end-of-file block");
            }
        }
        return true;
    }

    bool outOfBand(std::size_t offset, uint8_t type, std::span<const uint8_t> body,
                   uint32_t position) {
        switch (type) {
            case kStreamInfo:
                if (body.size() < 8) {
                    return fail(offset, "a stream information block shorter than 8 bytes");
                }
                if (ByteReader::u32leAt(body, 0) != position) {
                    return fail(offset,
                                "the reader lost data: the stream information block "
                                "counts " +
                                    std::to_string(ByteReader::u32leAt(body, 0)) +
                                    " bytes where the file has " + std::to_string(position));
                }
                return true;
            case kIndex: {
                if (body.size() < 12) {
                    return fail(offset, "an index block shorter than 12 bytes");
                }
                if (facts_.indexPositions.size() == kMaxIndexBlocks) {
                    return fail(offset,
                                "more than " + std::to_string(kMaxIndexBlocks) + " index blocks");
                }
                const uint32_t indexAt = ByteReader::u32leAt(body, 0);
                if (!facts_.indexPositions.empty() && indexAt < facts_.indexPositions.back()) {
                    return fail(offset, "index blocks out of order: stream position " +
                                            std::to_string(indexAt) + " after " +
                                            std::to_string(facts_.indexPositions.back()));
                }
                facts_.indexPositions.push_back(indexAt);
                lastIndexOffset_ = offset;
                return true;
            }
            case kStreamEnd: {
                if (body.size() < 8) {
                    return fail(offset, "a stream end block shorter than 8 bytes");
                }
                const uint32_t result = ByteReader::u32leAt(body, 4);
                if (result != kStreamEndOk && result != kStreamEndNoIndex) {
                    return fail(offset, "the reader reported a failed capture (stream end result " +
                                            std::to_string(result) + ")");
                }
                return true;
            }
            case kKfInfo: {
                const std::string_view text(reinterpret_cast<const char*>(body.data()),
                                            body.size());
                std::string bad;
                if (!clockIn(text, "sck=", facts_.sampleClock, bad) ||
                    !clockIn(text, "ick=", facts_.indexClock, bad)) {
                    return fail(offset, "an information block gives an impossible clock: " + bad);
                }
                return true;
            }
            default:
                return true;  // a block this reader does not use
        }
    }

    bool checkFacts() {
        if (!facts_.indexPositions.empty() && facts_.indexPositions.back() > streamLength_) {
            return fail(lastIndexOffset_, "an index block points to stream position " +
                                              std::to_string(facts_.indexPositions.back()) +
                                              ", past the stream's " +
                                              std::to_string(streamLength_) + " bytes");
        }
        return true;
    }

    std::span<const uint8_t> file_;
    FluxTrack& track_;
    std::string& error_;
    StreamFacts facts_;
    std::size_t intervalCount_ = 0;
    uint32_t streamLength_ = 0;
    std::size_t lastIndexOffset_ = 0;
};

}  // namespace

namespace {

bool withinCap(std::span<const uint8_t> file, std::string& error) {
    if (file.size() > kMaxStreamFileBytes) {
        error = "larger than " + std::to_string(kMaxStreamFileBytes >> 20) +
                " MiB, more than any track's stream";
        return false;
    }
    return true;
}

}  // namespace

bool readKryoFluxStream(std::span<const uint8_t> file, FluxTrack& track, std::string& error) {
    return withinCap(file, error) && StreamParser(file, track, error).parse();
}

bool checkKryoFluxStream(std::span<const uint8_t> file, std::string& error) {
    FluxTrack unused;
    return withinCap(file, error) && StreamParser(file, unused, error).check();
}

bool parseStreamFileName(const std::string& name, unsigned& track, unsigned& head,
                         std::string& prefix) {
    // "NN.H.raw": two digits, a dot, the head, ".raw".
    constexpr std::string_view kSuffix = ".raw";
    if (name.size() < 8 || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix)) {
        return false;
    }
    const std::size_t start = name.size() - 8;
    const auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    if (!digit(start) || !digit(start + 1) || name[start + 2] != '.' ||
        (name[start + 3] != '0' && name[start + 3] != '1')) {
        return false;
    }
    track = static_cast<unsigned>((name[start] - '0') * 10 + (name[start + 1] - '0'));
    head = static_cast<unsigned>(name[start + 3] - '0');
    prefix = name.substr(0, start);
    return true;
}
