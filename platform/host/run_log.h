// What happened on the emulated PC during a run, for the JSON run report.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

class RunLog {
  public:
    void mountedImage(char letter, const std::string& path, const std::string& format,
                      std::uint64_t size, const std::string& sha256);
    // How the last mounted image's tracks meet the drive's, and why.
    void imageStepping(bool doubleStep, const std::string& why);
    void diskRead(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId, uint8_t count,
                  unsigned sectorSize, bool failed, const std::string& reason);
    void diskReset(uint8_t drive);
    // For a flux image: the revolution the data of the sector a request starts at came from.
    void sectorRevolution(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                          unsigned revolution);
    void fileCreateFailed(const std::string& dosName, const std::string& reason);
    void fileFailed(const std::string& dosName, const std::string& stage,
                    const std::string& reason);
    void fileCreated(const std::string& dosName);
    void fileWritten(const std::string& dosName, const std::string& hostPath, std::uint64_t bytes,
                     const std::string& sha256);

    nlohmann::json report() const;

  private:
    struct Attempt {
        unsigned count;
        unsigned sectorSize;
        bool failed;
        std::string reason;
        unsigned resetsBefore;
    };
    using Address = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;  // drive, cylinder, head, ID

    nlohmann::json readPhase() const;
    const std::vector<Attempt>* attemptsAt(const Address& address) const;

    nlohmann::json images_ = nlohmann::json::array();
    std::vector<Address> order_;
    std::map<Address, std::vector<Attempt>> requests_;
    std::map<Address, unsigned> revolutions_;
    unsigned pendingResets_ = 0;
    std::string createdName_;
    nlohmann::json file_;
};
