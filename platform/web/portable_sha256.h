// SHA-256 in plain C++, for the page, where no crypto library is at hand.
#pragma once

#include <array>
#include <cstdint>
#include <span>

class PortableSha256 {
  public:
    PortableSha256();
    void update(std::span<const uint8_t> bytes);
    std::array<uint8_t, 32> finish();

  private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    std::size_t pendingBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
};
