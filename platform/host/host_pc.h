// The emulated PC the converter runs on under Linux: the terminal's keyboard
// and screen, and a run that ends with the report, the summary line and the
// exit status.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "emulated_pc/emulated_pc.h"
#include "platform/host/console/host_console.h"
#include "platform/host/device_disk.h"
#include "platform/host/report_file.h"

class HostPc final : public EmulatedPc {
  public:
    struct Setup {
        std::array<std::unique_ptr<MountedDisk>, 16> drives;  // by drive index
        std::map<char, std::string> directories;              // DOS drives
        bool trace = false;                                   // trace lines on standard error
        std::optional<ReportTarget> report;                   // checked, to be written at the end
        // The flux readers the drives read through: the machine owns them.
        std::unique_ptr<OpenDevices> devices = std::make_unique<OpenDevices>();
    };

    HostPc(HostConsole& console, Setup setup);

    [[noreturn]] void terminate() override;

  private:
    std::optional<uint8_t> nextKey() override;
    void show(uint8_t character) override;

    HostConsole& console_;
    std::optional<ReportTarget> report_;
    std::unique_ptr<OpenDevices> devices_;
};
