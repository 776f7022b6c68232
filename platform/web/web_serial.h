// A flux reader's serial port as the page reaches it through Web Serial: the
// page holds the port; this side asks it to write, read, reopen at a rate and
// drop what arrived, and waits for the answer without holding the page up.
#pragma once

#include "image/device/byte_transport.h"

class WebSerialTransport final : public ByteTransport {
  public:
    TransportStatus write(std::span<const uint8_t> bytes, uint32_t timeoutMs) override;
    TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) override;
    TransportStatus setBaud(uint32_t baud) override;
    void discardInput() override;
    uint64_t nowMs() override;
};
