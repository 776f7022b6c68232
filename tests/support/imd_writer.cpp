// Writes ImageDisk files for tests, well-formed or deliberately odd.
#include "tests/support/imd_writer.h"

// Builds an ImageDisk file by appending to one byte buffer. The constructor writes the text
// header, track adds a track's header and maps, and record adds one sector's data; the last two
// return the writer so that calls chain. Nothing is checked or reordered, so callers must add
// records in file order after their track.
ImdWriter::ImdWriter(const std::string& comment) {
    const std::string header = "IMD 1.18: 16/12/2026 12:00:00\r\n" + comment;
    bytes_.assign(header.begin(), header.end());
    bytes_.push_back(0x1A);
}

ImdWriter& ImdWriter::track(const ImdTrackHeader& header) {
    trackStarts_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), {header.mode, header.cylinder, header.headByte,
                                 static_cast<uint8_t>(header.ids.size()), header.sizeCode});
    bytes_.insert(bytes_.end(), header.ids.begin(), header.ids.end());
    bytes_.insert(bytes_.end(), header.cylinderMap.begin(), header.cylinderMap.end());
    bytes_.insert(bytes_.end(), header.headMap.begin(), header.headMap.end());
    // Sizes go low byte first: 512 becomes 0x00, 0x02.
    for (uint16_t size : header.sizeTable) {
        bytes_.push_back(static_cast<uint8_t>(size & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(size >> 8));
    }
    return *this;
}

ImdWriter& ImdWriter::record(uint8_t type, const std::vector<uint8_t>& bytes) {
    bytes_.push_back(type);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<std::size_t> ImdWriter::wholeLengths() const {
    // A track's start is also the end of everything before it, so the first entry is the end of
    // the comment.
    std::vector<std::size_t> lengths = trackStarts_;
    if (lengths.empty() || lengths.back() != bytes_.size()) {
        lengths.push_back(bytes_.size());
    }
    return lengths;
}

std::vector<uint8_t> imdPattern(uint8_t seed, std::size_t size) {
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    }
    return data;
}
