// The check every hostile image file must pass, and the files of a folder.
#include "tests/image/hostile_files.h"

#include <gtest/gtest.h>

#include "image/image_file.h"

namespace fs = std::filesystem;

// Whether a read of the sector's own address could return it whole and good.
namespace {

bool readsWhole(const Sector& s) {
    return s.hasIdField && s.hasData && !s.dataError && !s.deleted && s.sizeCode <= 7 &&
           s.data.size() >= (std::size_t{128} << s.sizeCode);
}

bool sameSector(const Sector& a, const Sector& b) {
    return a.cylinder == b.cylinder && a.head == b.head && a.sectorId == b.sectorId &&
           a.sizeCode == b.sizeCode && a.hasIdField == b.hasIdField && a.hasData == b.hasData &&
           a.deleted == b.deleted && a.dataError == b.dataError && a.data == b.data;
}

// Every track of `part` is in `whole`, its sectors a leading part of the whole track's.
bool isPartOf(const SectorMap& part, const SectorMap& whole) {
    for (const Track& t : part.tracks) {
        const Track* w = whole.track(t.cylinder, t.head);
        if (w == nullptr || t.sectors.size() > w->sectors.size()) {
            return false;
        }
        for (std::size_t i = 0; i < t.sectors.size(); ++i) {
            if (!sameSector(t.sectors[i], w->sectors[i])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void expectHandledSafely(const ScratchDir& dir, const HostileFile& file) {
    const std::string path = dir / file.name;
    writeFileBytes(path, file.bytes);
    MountedDisk image;
    std::string message;
    const LoadStatus status = loadImage(path, image, message);
    if (status == LoadStatus::Loaded) {
        // Every track, whether the image was read whole or is read a track
        // at a time; a track that fails to decode holds no sectors.
        const SectorMap tracks = everyTrack(image.tracks());
        switch (file.expect) {
            case Expect::Refused:
                ADD_FAILURE() << file.name << " loaded as " << image.format;
                break;
            case Expect::RefusedOrUnreadable:
                for (const Track& t : tracks.tracks) {
                    for (const Sector& s : t.sectors) {
                        EXPECT_FALSE(readsWhole(s))
                            << file.name << " loaded as " << image.format << " with sector "
                            << int(s.sectorId) << " of track " << int(t.cylinder) << "/"
                            << int(t.head) << " readable";
                    }
                }
                break;
            case Expect::RefusedOrPrefix:
                EXPECT_TRUE(isPartOf(tracks, *file.whole))
                    << file.name << " loaded with sectors the whole image does not have";
                break;
        }
    } else {
        EXPECT_NE(message.find(path), std::string::npos) << file.name << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << file.name << ": " << message;
        EXPECT_GT(message.size(), path.size() + 10) << file.name << ": " << message;
    }
    EXPECT_EQ(fs::file_size(path), file.bytes.size()) << file.name << " changed size";
    EXPECT_TRUE(readFileBytes(path) == file.bytes) << file.name << " changed";
    fs::remove(path);
}

std::vector<HostileFile> filesIn(const fs::path& directory) {
    std::vector<HostileFile> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files.push_back({entry.path().filename().string(), readFileBytes(entry.path().string()),
                             Expect::RefusedOrUnreadable});
        }
    }
    return files;
}
