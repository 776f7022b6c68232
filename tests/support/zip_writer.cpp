// Zip archives for tests, written through libarchive into memory.
#include "tests/support/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

// Writes the members in order into a memory buffer and returns just the part that was filled. An
// entry's name, type and size are set before its header is written, because the header records
// them and the data must follow it.
std::vector<uint8_t> zipArchive(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    std::size_t room = 1024 * 1024;
    for (const auto& member : members) {
        room += member.second.size() / 4 + 1024;  // deflate never grows data by a quarter
    }
    std::vector<uint8_t> buffer(room);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const auto& [name, contents] : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, contents.data(), contents.size());
        archive_entry_free(entry);
    }
    // Closing writes the central directory, so `used` is final only after this; the buffer must
    // not be cut to size before it.
    archive_write_close(writer);
    archive_write_free(writer);
    buffer.resize(used);
    return buffer;
}
