// What `ksconv --version` prints: the version, the image formats, the libraries built with.
#include "platform/host/version_text.h"

#include <archive.h>
#include <nettle/version.h>
#include <sqlite3.h>
#include <zlib.h>

#include "image/image_file.h"

std::string versionText() {
    return std::string("ksconv ") + KSCONV_VERSION + "\n" + "Images read: " + knownFormatNames() +
           "\n" + "Built with: zlib " + ZLIB_VERSION + ", libarchive " +
           ARCHIVE_VERSION_ONLY_STRING + ", SQLite " + SQLITE_VERSION + ", nettle " +
           std::to_string(NETTLE_VERSION_MAJOR) + "." + std::to_string(NETTLE_VERSION_MINOR) + "\n";
}
