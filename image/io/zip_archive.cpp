// Zip archives through libarchive, one member at a time, with caps.
#include "image/io/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "image/io/shown_name.h"

namespace {

// Lists or inflates the members of a zip archive, with libarchive pulling its bytes from a
// ByteSource through three callbacks. openZip prepares the handle, nextEntry steps from header to
// header, and listZip and readZipEntries loop over it. The callbacks share one Reading, which must
// outlive the handle. A false from nextEntry means the end or a fault, told apart only by the
// error string, so callers must pass that string in empty.
constexpr std::size_t kBlockBytes = 64 * 1024;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

// Covers a handle that was never made and one with no message set; building a std::string from a
// null pointer would be undefined.
std::string whyNot(archive* reader) {
    const char* text = reader != nullptr ? archive_error_string(reader) : nullptr;
    return text != nullptr ? text : "unknown error";
}

// libarchive reads the open file through these, at a position of its own,
// so the file is never looked up by its name again.
struct Reading {
    const ByteSource* source = nullptr;
    std::uint64_t position = 0;
    // Kept here rather than in readBlock, because libarchive goes on using the bytes after the
    // callback has returned.
    uint8_t block[kBlockBytes];
};

la_ssize_t readBlock(archive* reader, void* data, const void** buffer) {
    auto* reading = static_cast<Reading*>(data);
    const std::uint64_t size = reading->source->size();
    // The inner min keeps the subtraction from going below zero. At the end of the file the length
    // is 0, which libarchive takes as end of input.
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlockBytes, size - std::min(size, reading->position)));
    if (!reading->source->read(reading->position, std::span(reading->block, length))) {
        archive_set_error(reader, EIO, "the archive cannot be read");
        return -1;
    }
    reading->position += length;
    *buffer = reading->block;
    return static_cast<la_ssize_t>(length);
}

// A zip's directory lies at its end, so libarchive has to seek. In a 1000-byte file, SEEK_END with
// offset -22 gives 978; SEEK_SET keeps the base at 0.
la_int64_t seekTo(archive*, void* data, la_int64_t offset, int whence) {
    auto* reading = static_cast<Reading*>(data);
    const auto size = static_cast<la_int64_t>(reading->source->size());
    la_int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<la_int64_t>(reading->position);
    } else if (whence == SEEK_END) {
        base = size;
    }
    const la_int64_t target = base + offset;
    // A target equal to the size is allowed: the next read there just gives no bytes.
    if (target < 0 || target > size) {
        return ARCHIVE_FATAL;
    }
    reading->position = static_cast<std::uint64_t>(target);
    return target;
}

la_int64_t skipOver(archive* reader, void* data, la_int64_t request) {
    auto* reading = static_cast<Reading*>(data);
    const auto left = static_cast<la_int64_t>(reading->source->size() - reading->position);
    // Clamped to what is left, so that position never passes the size; the return value tells
    // libarchive how far it really went.
    const la_int64_t skipped = std::min(std::max<la_int64_t>(request, 0), left);
    (void)reader;
    reading->position += static_cast<std::uint64_t>(skipped);
    return skipped;
}

bool openZip(const ByteSource& source, Reading& reading, Archive& reader, std::string& error) {
    if (source.size() > kMaxArchiveBytes) {
        error = "an archive larger than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB";
        return false;
    }
    reading.source = &source;
    reading.position = 0;
    reader.reset(archive_read_new());
    // The callbacks and their data must be set before archive_read_open1, which already reads
    // through them. The chain stops at the first failure, so whyNot reports that step.
    if (!reader || archive_read_support_format_zip(reader.get()) != ARCHIVE_OK ||
        archive_read_set_read_callback(reader.get(), readBlock) != ARCHIVE_OK ||
        archive_read_set_skip_callback(reader.get(), skipOver) != ARCHIVE_OK ||
        archive_read_set_seek_callback(reader.get(), seekTo) != ARCHIVE_OK ||
        archive_read_set_callback_data(reader.get(), &reading) != ARCHIVE_OK ||
        archive_read_open1(reader.get()) != ARCHIVE_OK) {
        error = std::string("not a readable zip archive: ") + whyNot(reader.get());
        return false;
    }
    return true;
}

// Steps to the next member; false at the end, or with `error` set on a fault.
bool nextEntry(archive* reader, archive_entry*& entry, std::size_t& count, std::string& error) {
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) {
        return false;
    }
    // After ARCHIVE_WARN the entry can still be used, so only worse results end the walk.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        error = std::string("the archive is damaged after member ") + std::to_string(count) + ": " +
                whyNot(reader);
        return false;
    }
    // Counts every member, directories and unwanted files included: the 1000th is accepted, the
    // 1001st fails.
    if (++count > kMaxArchiveEntries) {
        error = "more than " + std::to_string(kMaxArchiveEntries) + " members in the archive";
        return false;
    }
    return true;
}

}  // namespace

// PK 03 04 starts a member's local header; PK 05 06 is the end record, which comes first when the
// archive has no members. Fewer than four bytes give false.
bool looksLikeZip(const std::vector<uint8_t>& start) {
    return start.size() >= 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

bool listZip(const ByteSource& source, std::vector<std::string>& names, std::string& error) {
    names.clear();
    // On the heap because it holds a 64 KiB block, and declared before the reader so that it is
    // destroyed after it.
    auto reading = std::make_unique<Reading>();
    Archive reader;
    if (!openZip(source, *reading, reader, error)) {
        return false;
    }
    archive_entry* entry = nullptr;
    std::size_t count = 0;
    while (nextEntry(reader.get(), entry, count, error)) {
        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_pathname(entry) != nullptr) {
            names.emplace_back(archive_entry_pathname(entry));
        }
    }
    // The loop also ends on a fault, and names then holds the members listed up to there.
    return error.empty();
}

bool readZipEntries(
    const ByteSource& source, const std::function<bool(const std::string&)>& wanted,
    std::size_t maxEntryBytes,
    const std::function<bool(const std::string&, std::vector<uint8_t>&, std::string&)>& use,
    std::string& error) {
    auto reading = std::make_unique<Reading>();
    Archive reader;
    if (!openZip(source, *reading, reader, error)) {
        return false;
    }
    archive_entry* entry = nullptr;
    std::size_t count = 0;
    std::uint64_t inflated = 0;
    std::vector<uint8_t> contents;
    while (nextEntry(reader.get(), entry, count, error)) {
        const char* name = archive_entry_pathname(entry);
        // Going on without reading the data is enough: libarchive skips it at the next header, and
        // it does not count towards the inflated total.
        if (archive_entry_filetype(entry) != AE_IFREG || name == nullptr || !wanted(name)) {
            continue;
        }
        // Copied because the pointer belongs to the entry, which libarchive reuses for the next
        // member.
        const std::string member = name;
        // One vector serves all members; use gets it by non-const reference and may change it or
        // move from it, so each member starts by emptying it.
        contents.clear();
        uint8_t block[kBlockBytes];
        for (;;) {
            const la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
            if (got < 0) {
                error = shownName(member) + ": cannot be inflated: " + whyNot(reader.get());
                return false;
            }
            if (got == 0) {
                break;
            }
            inflated += static_cast<std::uint64_t>(got);
            // Checked before the block is added, so contents never holds more than maxEntryBytes.
            // The cap goes by the bytes really inflated, not by a size the archive states.
            if (contents.size() + static_cast<std::size_t>(got) > maxEntryBytes) {
                error = shownName(member) + ": inflates to more than " +
                        std::to_string(maxEntryBytes >> 20) + " MiB, more than any track's stream";
                return false;
            }
            // The sum over all members read so far, which stops many files that each stay under
            // their own cap.
            if (inflated > kMaxArchiveBytes) {
                error = shownName(member) + ": the archive inflates to more than " +
                        std::to_string(kMaxArchiveBytes >> 20) + " MiB";
                return false;
            }
            contents.insert(contents.end(), block, block + got);
        }
        // Runs before the next header is read, so members already handed over stay processed even
        // if a later one fails.
        if (!use(member, contents, error)) {
            return false;
        }
    }
    return error.empty();
}
