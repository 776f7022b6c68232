// Zip archives in the web page: the central directory read by our own code,
// each member inflated by the browser, with the same caps as everywhere.
#include <array>

#include "image/io/byte_source.h"
#include "image/io/zip_archive.h"
#include "platform/web/browser_inflate.h"

namespace {

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalRecordBytes = 30;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool hasSignature(const uint8_t* p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// One member as the central directory describes it.
struct Member {
    std::string name;
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t localOffset;
};

// Reads the central directory of the archive `source` holds.
bool readDirectory(const ByteSource& source, std::vector<Member>& members, std::string& error) {
    members.clear();
    if (source.size() > kMaxArchiveBytes) {
        error = "an archive larger than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB";
        return false;
    }
    // The end record is the last one: at most a comment's length from the end.
    const std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(source.size(), kEndRecordBytes + kMaxCommentBytes));
    std::vector<uint8_t> end(tail);
    if (tail < kEndRecordBytes || !source.read(source.size() - tail, end)) {
        error = "not a readable zip archive: too short";
        return false;
    }
    std::size_t at = tail - kEndRecordBytes + 1;
    do {
        --at;
    } while (at > 0 && !hasSignature(&end[at], 5, 6));
    if (!hasSignature(&end[at], 5, 6)) {
        error = "not a readable zip archive: no end of central directory";
        return false;
    }
    const std::size_t count = le16(&end[at + 10]);
    const uint32_t directoryBytes = le32(&end[at + 12]);
    const uint32_t directoryOffset = le32(&end[at + 16]);
    if (count > kMaxArchiveEntries) {
        error = "more than " + std::to_string(kMaxArchiveEntries) + " members in the archive";
        return false;
    }
    std::vector<uint8_t> directory(directoryBytes);
    if (std::uint64_t{directoryOffset} + directoryBytes > source.size() ||
        !source.read(directoryOffset, directory)) {
        error = "the archive is damaged: its central directory lies outside the file";
        return false;
    }
    std::size_t pos = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (pos + kCentralRecordBytes > directory.size() || !hasSignature(&directory[pos], 1, 2)) {
            error = "the archive is damaged after member " + std::to_string(index);
            return false;
        }
        const uint8_t* record = &directory[pos];
        const std::size_t nameBytes = le16(record + 28);
        const std::size_t skip = nameBytes + le16(record + 30) + le16(record + 32);
        if (pos + kCentralRecordBytes + skip > directory.size()) {
            error = "the archive is damaged after member " + std::to_string(index);
            return false;
        }
        Member member{
            std::string(reinterpret_cast<const char*>(record + kCentralRecordBytes), nameBytes),
            le16(record + 10),
            le32(record + 16),
            le32(record + 20),
            le32(record + 24),
            le32(record + 42)};
        if (!member.name.empty() && member.name.back() != '/') {
            members.push_back(std::move(member));
        }
        pos += kCentralRecordBytes + skip;
    }
    return true;
}

// The member's contents, inflated, at most `maxBytes`.
bool readMember(const ByteSource& source, const Member& member, std::size_t maxBytes,
                std::vector<uint8_t>& contents, std::string& error) {
    const std::string& name = member.name;
    if (member.size > maxBytes) {
        error = name + ": inflates to more than " + std::to_string(maxBytes >> 20) +
                " MiB, more than any track's stream";
        return false;
    }
    std::array<uint8_t, kLocalRecordBytes> local{};
    if (!source.read(member.localOffset, local) || !hasSignature(local.data(), 3, 4)) {
        error = name + ": cannot be inflated: its local header is damaged";
        return false;
    }
    const std::uint64_t start =
        std::uint64_t{member.localOffset} + kLocalRecordBytes + le16(&local[26]) + le16(&local[28]);
    std::vector<uint8_t> compressed(member.compressedSize);
    if (start + member.compressedSize > source.size() || !source.read(start, compressed)) {
        error = name + ": cannot be inflated: its data runs past the end of the archive";
        return false;
    }
    if (member.method == kStored) {
        contents = std::move(compressed);
    } else if (member.method == kDeflated) {
        const Inflated result =
            browserInflate(compressed, DeflateWrapping::Raw, member.size, contents);
        if (result != Inflated::Whole) {
            error = name + ": cannot be inflated: its compressed data is damaged";
            return false;
        }
    } else {
        error = name + ": cannot be inflated: compression method " + std::to_string(member.method) +
                " is not supported";
        return false;
    }
    if (contents.size() != member.size || crc32(contents) != member.crc) {
        error = name + ": cannot be inflated: its data does not match its checksum";
        return false;
    }
    return true;
}

}  // namespace

bool looksLikeZip(const std::vector<uint8_t>& start) {
    return start.size() >= 4 &&
           (hasSignature(start.data(), 3, 4) || hasSignature(start.data(), 5, 6));
}

bool listZip(const ByteSource& source, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<Member> members;
    if (!readDirectory(source, members, error)) {
        return false;
    }
    for (const Member& member : members) {
        names.push_back(member.name);
    }
    return true;
}

bool readZipEntries(
    const ByteSource& source, const std::function<bool(const std::string&)>& wanted,
    std::size_t maxEntryBytes,
    const std::function<bool(const std::string&, std::vector<uint8_t>&, std::string&)>& use,
    std::string& error) {
    std::vector<Member> members;
    if (!readDirectory(source, members, error)) {
        return false;
    }
    std::uint64_t inflated = 0;
    std::vector<uint8_t> contents;
    for (const Member& member : members) {
        if (!wanted(member.name)) {
            continue;
        }
        inflated += member.size;
        if (inflated > kMaxArchiveBytes) {
            error = member.name + ": the archive inflates to more than " +
                    std::to_string(kMaxArchiveBytes >> 20) + " MiB";
            return false;
        }
        if (!readMember(source, member, maxEntryBytes, contents, error) ||
            !use(member.name, contents, error)) {
            return false;
        }
    }
    return true;
}
