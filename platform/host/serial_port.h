// A Greaseweazle's serial port on Linux: found by its USB ID or named, opened
// in raw mode, and read with deadlines.
#pragma once

#include <string>

#include "image/device/byte_transport.h"

enum class PortOpen {
    Ok,
    NotFound,    // no such file, or no Greaseweazle plugged in
    NotSerial,   // the path is not a serial device
    Permission,  // the user may not open it
    InUse,       // another program (another ksconv) has it open
    Failed,      // any other refusal
};

// The first Greaseweazle plugged in: /dev/greaseweazle when a udev rule made
// it, else the ttyACM whose USB device has the board's ID. Empty when none.
std::string findGreaseweazle();

class SerialPort final : public ByteTransport {
  public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() override;

    // Opens `path` in raw mode; on failure `error` is one line saying why and,
    // for a refused permission, how to be granted it.
    PortOpen open(const std::string& path, std::string& error);
    void close();
    int fd() const { return fd_; }

    TransportStatus write(std::span<const uint8_t> bytes, uint32_t timeoutMs) override;
    TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) override;
    TransportStatus setBaud(uint32_t baud) override;
    void discardInput() override;
    uint64_t nowMs() override;

  private:
    int fd_ = -1;
};
