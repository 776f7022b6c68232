// The flux stream decoder: one item at a time, each held until whole.
#include "image/device/flux_stream.h"

namespace {

// The bytes an item takes, known from its first byte.
std::size_t itemLength(uint8_t first) {
    if (first <= flux_stream::kLastShort) {
        return 1;
    }
    if (first <= flux_stream::kLastLong) {
        return 2;
    }
    return 6;
}

}  // namespace

void FluxStreamDecoder::start(FluxTrack& flux, double tickNs) {
    const unsigned cylinder = flux.cylinder;
    const unsigned head = flux.head;
    flux = FluxTrack{};
    flux.cylinder = cylinder;
    flux.head = head;
    flux.tickNs = tickNs;
    flux_ = &flux;
    pending_ = 0;
    pulseWaits_ = false;
    longest_ = static_cast<uint64_t>(flux_limits::kMaxIntervalNs / tickNs);
    heldCount_ = 0;
    done_ = false;
    cut_ = false;
    error_.clear();
}

StreamProgress FluxStreamDecoder::fail(const char* what) {
    error_ = what;
    return StreamProgress::Malformed;
}

StreamProgress FluxStreamDecoder::pulse() {
    // The pulse falls within the interval now running: the flux stored so
    // far belongs to the revolution it ends.
    pulseWaits_ = false;
    if (flux_->indexes.size() >= flux_limits::kMaxRevolutions + 2) {
        return fail("more index pulses than a capture asks for");
    }
    flux_->indexes.push_back(flux_->intervals.size());
    return StreamProgress::More;
}

StreamProgress FluxStreamDecoder::transition(uint32_t ticks) {
    pending_ += ticks;
    if (pulseWaits_) {
        // A pulse the firmware sent ahead of flux that came before it.
        if (pulseAt_ > pending_) {
            pulseAt_ -= pending_;
        } else if (pulse() != StreamProgress::More) {
            return StreamProgress::Malformed;
        }
    }
    if (flux_->intervals.size() >= flux_limits::kMaxIntervals) {
        return fail("more flux transitions than a track holds");
    }
    // An empty stretch (an unformatted track, no disk) is real: the gap is
    // kept, only no longer than the longest interval any flux reader believes.
    flux_->intervals.push_back(static_cast<uint32_t>(pending_ < longest_ ? pending_ : longest_));
    pending_ = 0;
    return StreamProgress::More;
}

StreamProgress FluxStreamDecoder::feed(std::span<const uint8_t> chunk, std::size_t& used) {
    used = 0;
    if (flux_ == nullptr || done_) {
        return fail("flux stream bytes after its end");
    }
    while (used < chunk.size()) {
        const uint8_t byte = chunk[used++];
        if (heldCount_ == 0 && byte == flux_stream::kEnd) {
            done_ = true;
            // A pulse still waiting came after the last transition.
            if (pulseWaits_ && pulse() != StreamProgress::More) {
                return StreamProgress::Malformed;
            }
            return StreamProgress::Complete;
        }
        if (heldCount_ > 0 && byte == flux_stream::kEnd) {
            done_ = true;
            cut_ = true;
            return fail("the flux stream ends inside an item");
        }
        held_[heldCount_++] = byte;
        if (heldCount_ < itemLength(held_[0])) {
            continue;
        }
        heldCount_ = 0;
        if (held_[0] <= flux_stream::kLastShort) {
            if (transition(held_[0]) != StreamProgress::More) {
                return StreamProgress::Malformed;
            }
            continue;
        }
        if (held_[0] <= flux_stream::kLastLong) {
            const uint32_t ticks = flux_stream::kFirstLong +
                                   (held_[0] - flux_stream::kFirstLong) * 255u + (held_[1] - 1u);
            if (transition(ticks) != StreamProgress::More) {
                return StreamProgress::Malformed;
            }
            continue;
        }
        uint32_t number = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t part = held_[2 + i];
            if ((part & 1) == 0) {
                return fail("a 28-bit number in the flux stream without its marker bits");
            }
            number |= static_cast<uint32_t>(part >> 1) << (7 * i);
        }
        if (held_[1] == flux_stream::kOpIndex) {
            // The pulse came `number` ticks after the time the stream has
            // accounted for so far, maybe after flux the firmware sends
            // next: it is placed when the flux reaches it. One still waiting
            // is placed first.
            if (pulseWaits_ && pulse() != StreamProgress::More) {
                return StreamProgress::Malformed;
            }
            pulseWaits_ = true;
            pulseAt_ = pending_ + number;
        } else if (held_[1] == flux_stream::kOpSpace) {
            pending_ = pending_ + number < longest_ ? pending_ + number : longest_;
        } else {
            return fail("an opcode a read never sends in the flux stream");
        }
    }
    return StreamProgress::More;
}

void trimToRevolutions(FluxTrack& flux) {
    if (flux.indexes.size() < 2) {
        flux.intervals.clear();
        flux.indexes.clear();
        return;
    }
    // The interval running when the first pulse came began before it: it
    // goes too, and the first whole interval starts the revolution.
    const std::size_t first = flux.indexes.front() + 1;
    const std::size_t last = flux.indexes.back();
    if (first > last) {
        flux.intervals.clear();
        flux.indexes.clear();
        return;
    }
    flux.intervals.erase(flux.intervals.begin() + static_cast<std::ptrdiff_t>(last),
                         flux.intervals.end());
    flux.intervals.erase(flux.intervals.begin(),
                         flux.intervals.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t& index : flux.indexes) {
        index = index < first ? 0 : index - first;
    }
    // A whole disk of captures is held at once: no room left over.
    flux.intervals.shrink_to_fit();
}
