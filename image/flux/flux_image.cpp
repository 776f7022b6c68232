// Mounting flux images a track at a time.
#include "image/flux/flux_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "image/flux/flux_decoder.h"
#include "image/flux/kryoflux_stream.h"
#include "image/io/zip_archive.h"

namespace {

// More directory entries than this are not looked through for stream files.
constexpr std::size_t kMaxFolderEntries = 10'000;

struct StreamFile {
    unsigned cylinder = 0;
    unsigned head = 0;
    std::string name;  // the path, or the archive member
};

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// From the names of a folder or archive, the stream files of one set: the
// one whose prefix is `chosen`, or the only set there is.
bool pickSet(const std::vector<std::string>& names, const std::string* chosen,
             std::vector<StreamFile>& files, std::string& error) {
    std::map<std::string, std::vector<StreamFile>> sets;
    for (const std::string& name : names) {
        unsigned track = 0;
        unsigned head = 0;
        std::string prefix;
        if (parseStreamFileName(baseName(name), track, head, prefix)) {
            sets[folderOf(name) + prefix].push_back({track, head, name});
        }
    }
    if (sets.empty()) {
        error = "no KryoFlux stream files (named like track00.0.raw)";
        return false;
    }
    auto set = sets.begin();
    if (chosen != nullptr) {
        set = sets.find(*chosen);
        if (set == sets.end()) {
            error = "no stream files named \"" + *chosen + "NN.H.raw\"";
            return false;
        }
    } else if (sets.size() > 1) {
        error = "stream files of " + std::to_string(sets.size()) + " different sets (\"" +
                sets.begin()->first + "\", \"" + std::next(sets.begin())->first +
                "\"); name one of the files";
        return false;
    }
    files = set->second;
    std::sort(files.begin(), files.end(), [](const StreamFile& a, const StreamFile& b) {
        return std::tie(a.cylinder, a.head) < std::tie(b.cylinder, b.head);
    });
    for (const StreamFile& file : files) {
        if (file.cylinder > flux_limits::kMaxCylinder) {
            error = baseName(file.name) + ": track " + std::to_string(file.cylinder) +
                    " is beyond any drive's reach (0 to " +
                    std::to_string(flux_limits::kMaxCylinder) + ")";
            return false;
        }
    }
    return true;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FileSource source;
    std::string why;
    if (!source.open(path, why)) {
        error = baseName(path) + ": " + why;
        return false;
    }
    if (source.size() > kMaxStreamFileBytes) {
        error = baseName(path) + ": larger than " + std::to_string(kMaxStreamFileBytes >> 20) +
                " MiB, more than any track's stream";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(source.size()));
    if (!source.read(0, bytes)) {
        error = baseName(path) + ": cannot be read";
        return false;
    }
    return true;
}

bool visit(const StreamFile& file, std::span<const uint8_t> bytes, const StreamVisitor& use,
           std::string& error) {
    if (!use(file.cylinder, file.head, bytes, error)) {
        error = baseName(file.name) + ": " + error;
        return false;
    }
    return true;
}

FluxLoad visitFolder(const std::string& folder, const std::string* chosen, const StreamVisitor& use,
                     std::string& error) {
    std::vector<std::string> names;
    std::error_code failure;
    std::filesystem::directory_iterator it(folder, failure);
    if (failure) {
        error = failure.message();
        return FluxLoad::Unreadable;
    }
    for (const auto& entry : it) {
        if (names.size() == kMaxFolderEntries) {
            error = "more than " + std::to_string(kMaxFolderEntries) + " files in the folder";
            return FluxLoad::Damaged;
        }
        if (entry.is_regular_file(failure)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::vector<StreamFile> files;
    if (!pickSet(names, chosen, files, error)) {
        return FluxLoad::Damaged;
    }
    std::vector<uint8_t> bytes;
    for (const StreamFile& file : files) {
        if (!readWhole(folder + "/" + file.name, bytes, error)) {
            return FluxLoad::Unreadable;
        }
        if (!visit(file, bytes, use, error)) {
            return FluxLoad::Damaged;
        }
    }
    return FluxLoad::Loaded;
}

FluxLoad visitZip(const std::string& path, const StreamVisitor& use, std::string& error) {
    std::vector<std::string> names;
    if (!listZip(path, names, error)) {
        return FluxLoad::Damaged;
    }
    std::vector<StreamFile> files;
    if (!pickSet(names, nullptr, files, error)) {
        return FluxLoad::Damaged;
    }
    std::map<std::string, StreamFile> byName;
    for (const StreamFile& file : files) {
        byName[file.name] = file;
    }
    // Members come in archive order, not necessarily in track order.
    const bool read = readZipEntries(
        path, [&](const std::string& name) { return byName.count(name) != 0; }, kMaxStreamFileBytes,
        [&](const std::string& name, std::vector<uint8_t>& bytes, std::string& why) {
            return visit(byName[name], bytes, use, why);
        },
        error);
    return read ? FluxLoad::Loaded : FluxLoad::Damaged;
}

}  // namespace

bool readKryoFluxTrack(std::span<const uint8_t> file, unsigned cylinder, unsigned head,
                       Track& track, std::string& error) {
    FluxTrack flux;
    flux.cylinder = cylinder;
    flux.head = head;
    if (!readKryoFluxStream(file, flux, error)) {
        return false;
    }
    return decodeFluxTrack(flux, track, error);
}

bool readScpImage(const ByteSource& source, const ScpOptions& options, SectorMap& map,
                  std::string& error) {
    map = SectorMap{};
    ScpFile scp;
    if (!scp.open(source, options, error)) {
        return false;
    }
    FluxTrack flux;
    for (const ScpFile::Entry& entry : scp.tracks()) {
        Track track;
        if (!scp.readTrack(source, entry, flux, error) || !decodeFluxTrack(flux, track, error)) {
            map = SectorMap{};
            return false;
        }
        map.tracks.push_back(std::move(track));
    }
    return true;
}

FluxLoad visitStreamSet(const std::string& path, const StreamVisitor& use, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return FluxLoad::NotFlux;
    }
    if (S_ISDIR(info.st_mode)) {
        return visitFolder(path, nullptr, use, error);
    }
    std::vector<uint8_t> start(8);
    {
        FileSource source;
        std::string why;
        if (!source.open(path, why)) {
            return FluxLoad::NotFlux;
        }
        start.resize(static_cast<std::size_t>(std::min<std::uint64_t>(8, source.size())));
        if (!source.read(0, start)) {
            return FluxLoad::NotFlux;
        }
    }
    unsigned track = 0;
    unsigned head = 0;
    std::string prefix;
    if (looksLikeZip(start)) {
        return visitZip(path, use, error);
    }
    if (parseStreamFileName(baseName(path), track, head, prefix)) {
        const std::string folder = folderOf(path);
        return visitFolder(folder.empty() ? "." : folder, &prefix, use, error);
    }
    return FluxLoad::NotFlux;
}

FluxLoad loadFluxImage(const std::string& path, const FluxLoadOptions& options, FluxTracks& tracks,
                       std::string& format, std::string& error) {
    FluxLoad result = FluxLoad::NotFlux;
    auto source = std::make_shared<FileSource>();
    std::string why;
    std::vector<uint8_t> start(3);
    if (source->open(path, why) && source->read(0, start) && ScpFile::recognises(start)) {
        format = kScpFormat;
        ScpOptions scpOptions;
        scpOptions.ignoreChecksum = options.ignoreChecksum;
        auto scp = std::make_shared<ScpFile>();
        if (!scp->open(*source, scpOptions, error)) {
            return FluxLoad::Damaged;
        }
        // Every track's flux is read once here, so that a damaged container
        // is refused now; its decoding waits until the track is asked for.
        FluxTrack flux;
        for (const ScpFile::Entry& entry : scp->tracks()) {
            if (!scp->readTrack(*source, entry, flux, error)) {
                return FluxLoad::Damaged;
            }
            tracks.add(entry.cylinder, entry.head,
                       [source, scp, entry](FluxTrack& again, std::string& trackError) {
                           return scp->readTrack(*source, entry, again, trackError);
                       });
        }
        return FluxLoad::Loaded;
    }
    format = kKryoFluxFormat;
    result = visitStreamSet(
        path,
        [&](unsigned cylinder, unsigned head, std::span<const uint8_t> bytes,
            std::string& trackError) {
            FluxTrack flux;
            if (!readKryoFluxStream(bytes, flux, trackError)) {
                return false;
            }
            auto kept = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
            tracks.add(cylinder, head, [kept](FluxTrack& again, std::string& streamError) {
                return readKryoFluxStream(*kept, again, streamError);
            });
            return true;
        },
        error);
    return result;
}
