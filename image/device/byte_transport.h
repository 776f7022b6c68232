// The byte pipe a flux reader is spoken to through: a serial port on Linux,
// Web Serial in a browser. The protocol code sees only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class TransportStatus {
    Ok,
    TimedOut,  // nothing, or not everything, moved before the deadline
    Lost,      // the device is gone (unplugged, or the port closed under us)
};

class ByteTransport {
  public:
    virtual ~ByteTransport() = default;

    // Writes all of `bytes`, giving up after `timeoutMs`.
    virtual TransportStatus write(std::span<const uint8_t> bytes, uint32_t timeoutMs) = 0;
    // Reads between 1 and `into.size()` bytes into `into`, waiting at most
    // `timeoutMs` for the first; `got` says how many arrived.
    virtual TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) = 0;
    // Sets the line's baud rate. The rate carries no data; the device takes
    // a change to a particular rate as a signal.
    virtual TransportStatus setBaud(uint32_t baud) = 0;
    // Throws away whatever arrived and has not been read.
    virtual void discardInput() = 0;
    // A clock that only moves forward, in milliseconds.
    virtual uint64_t nowMs() = 0;
};
