// The simulated Greaseweazle behind a pseudo-terminal: the host opens the
// slave side as it would a USB serial port, and a thread answers on the
// master side. The slave is left in its default (cooked) mode.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/device/simulated_greaseweazle.h"

class PtyGreaseweazle {
  public:
    explicit PtyGreaseweazle(const SimulatedFaults& faults = {});
    ~PtyGreaseweazle();
    PtyGreaseweazle(const PtyGreaseweazle&) = delete;
    PtyGreaseweazle& operator=(const PtyGreaseweazle&) = delete;

    // The slave side's path; empty when no pseudo-terminal could be had.
    const std::string& path() const { return path_; }

    // Runs `use` on the device while its thread is held off.
    void with(const std::function<void(SimulatedGreaseweazle&)>& use);

  private:
    void pump();

    SimulatedGreaseweazle device_;
    std::mutex mutex_;
    int master_ = -1;
    int slaveHold_ = -1;
    std::string path_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
