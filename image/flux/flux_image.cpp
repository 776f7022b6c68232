// Mounting flux images a track at a time.
#include "image/flux/flux_image.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "image/flux/a2r_file.h"
#include "image/flux/flux_decoder.h"
#include "image/flux/fluxengine_database.h"
#include "image/flux/fluxengine_file.h"
#include "image/flux/kryoflux_stream.h"
#include "image/io/shown_name.h"
#include "image/io/zip_archive.h"

namespace {

// More directory entries than this are not looked through for stream files.
constexpr std::size_t kMaxFolderEntries = 10'000;

// The cylinder and head are taken from the file's name by pickSet, not from the stream inside it.
struct StreamFile {
    unsigned cylinder = 0;
    unsigned head = 0;
    std::string name;  // the path, or the archive member
};

// A path without a slash comes back whole; one that ends in a slash, as a folder entry of an
// archive does, gives an empty name.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The slash stays on the end, so folderOf(path) + baseName(path) is the path again: "a/b.raw"
// splits into "a/" and "b.raw". A path without a slash gives an empty string, which visitSet takes
// as the working folder.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// From the names of a folder or archive, the stream files of one set: the
// one whose prefix is `chosen`, or the only set there is. Several sets and
// no choice is Ambiguous; anything else wrong is Damaged.
FluxLoad pickSet(const std::vector<std::string>& names, const std::string* chosen,
                 std::vector<StreamFile>& files, std::string& error) {
    // The key is the folder plus the prefix, so equal file names in two folders of an archive make
    // two sets: "a/track00.0.raw" and "b/track00.0.raw" are not mixed. Names that do not parse as
    // stream files are passed over, so other files may lie beside a set.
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
        return FluxLoad::Damaged;
    }
    auto set = sets.begin();
    // The choice must equal the whole key, folder part included. visitSet passes a bare prefix,
    // which matches only names listed without a folder in front.
    if (chosen != nullptr) {
        set = sets.find(*chosen);
        if (set == sets.end()) {
            error = "no stream files named \"" + *chosen + "NN.H.raw\"";
            return FluxLoad::Damaged;
        }
    } else if (sets.size() > 1) {
        error = "holds " + std::to_string(sets.size()) + " KryoFlux stream sets (";
        const char* separator = "";
        for (const auto& [prefix, setFiles] : sets) {
            error += separator + ("\"" + prefix + "NN.H.raw\"");
            separator = ", ";
        }
        const std::vector<StreamFile>& first = sets.begin()->second;
        // The files are still in the order they were listed, so the smallest name is looked for;
        // the file suggested then does not depend on how a folder or archive happens to be
        // ordered.
        error += "): name one file of the set to read, such as " +
                 std::min_element(
                     first.begin(), first.end(),
                     [](const StreamFile& a, const StreamFile& b) { return a.name < b.name; })
                     ->name;
        return FluxLoad::Ambiguous;
    }
    files = set->second;
    // Folders and archives list their files in any order; sorting by cylinder, then head, makes
    // visitFolder hand them over in track order.
    std::sort(files.begin(), files.end(), [](const StreamFile& a, const StreamFile& b) {
        return std::tie(a.cylinder, a.head) < std::tie(b.cylinder, b.head);
    });
    // Only the set that was picked is held to the limit: a file with too high a track number in
    // another set does not stop this one from being read.
    for (const StreamFile& file : files) {
        if (file.cylinder > flux_limits::kMaxCylinder) {
            error = baseName(file.name) + ": track " + std::to_string(file.cylinder) +
                    " is beyond any drive's reach (0 to " +
                    std::to_string(flux_limits::kMaxCylinder) + ")";
            return FluxLoad::Damaged;
        }
    }
    return FluxLoad::Loaded;
}

// A stream file of `folder`, read whole.
bool readWhole(const FileSource& folder, const std::string& name, std::vector<uint8_t>& bytes,
               std::string& error) {
    FileSource source;
    std::string why;
    // The name is looked up in `folder`, not in the working folder. A subfolder named like a
    // stream file opens without a reason in `why`, hence the wording supplied for that case.
    if (!source.open(name, why, &folder) || source.isFolder()) {
        error = name + ": " + (why.empty() ? std::string("not a regular file") : why);
        return false;
    }
    // The size is checked before the buffer grows, so an oversized file costs no memory. The shift
    // by 20 turns bytes into MiB for the message.
    if (source.size() > kMaxStreamFileBytes) {
        error = name + ": larger than " + std::to_string(kMaxStreamFileBytes >> 20) +
                " MiB, more than any track's stream";
        return false;
    }
    // Callers reuse the buffer from file to file. Resizing it to exactly this file's size leaves
    // no tail of a longer file before it, and sets how much the read below asks for.
    bytes.resize(static_cast<std::size_t>(source.size()));
    if (!source.read(0, bytes)) {
        error = name + ": cannot be read";
        return false;
    }
    return true;
}

// A StreamVisitor that is also told the folder the file is in and its name
// there (no folder for a member of a zip), so that it can be read again later.
using Folder = std::shared_ptr<const FileSource>;
using FileVisitor =
    std::function<bool(const Folder& folder, const std::string& name, unsigned cylinder,
                       unsigned head, std::span<const uint8_t> file, std::string& error)>;

// Puts the file's name in front of whatever `use` reported, so that visitors need not name the
// file themselves; `error` is both read and rewritten here.
bool visit(const StreamFile& file, const Folder& folder, std::span<const uint8_t> bytes,
           const FileVisitor& use, std::string& error) {
    if (!use(folder, file.name, file.cylinder, file.head, bytes, error)) {
        error = baseName(file.name) + ": " + error;
        return false;
    }
    return true;
}

// Lists the folder, lets pickSet choose one set, then reads and hands over its files one by one,
// stopping at the first failure. A file that cannot be read gives Unreadable; one that the visitor
// refuses gives Damaged.
FluxLoad visitFolder(const Folder& folder, const std::string* chosen, const FileVisitor& use,
                     std::string& error) {
    std::vector<FileSource::Entry> entries;
    if (!folder->list(entries, kMaxFolderEntries, error)) {
        return FluxLoad::Unreadable;
    }
    if (entries.size() > kMaxFolderEntries) {
        error = "more than " + std::to_string(kMaxFolderEntries) + " files in the folder";
        return FluxLoad::Damaged;
    }
    std::vector<std::string> names;
    for (const FileSource::Entry& entry : entries) {
        names.push_back(entry.name);
    }
    std::vector<StreamFile> files;
    if (const FluxLoad picked = pickSet(names, chosen, files, error); picked != FluxLoad::Loaded) {
        return picked;
    }
    // One buffer serves every file, so the bytes a visitor is given hold only until it returns;
    // what it needs later it must copy or read again.
    std::vector<uint8_t> bytes;
    for (const StreamFile& file : files) {
        if (!readWhole(*folder, file.name, bytes, error)) {
            return FluxLoad::Unreadable;
        }
        if (!visit(file, folder, bytes, use, error)) {
            return FluxLoad::Damaged;
        }
    }
    return FluxLoad::Loaded;
}

// Why a zip archive of other files is not read, naming a few of them.
std::string zipWithoutStreams(const std::vector<std::string>& names) {
    // With five files the message gives the first three names and "and 2 more"; with three or
    // fewer it names them all. The caller makes sure that there is at least one.
    constexpr std::size_t kNamed = 3;
    std::string held;
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) {
        held += (i == 0 ? "" : ", ") + shownName(baseName(names[i]));
    }
    if (names.size() > kNamed) {
        held += " and " + std::to_string(names.size() - kNamed) + " more";
    }
    return "a zip archive is read only for the KryoFlux stream files in it (named like "
           "track00.0.raw), and this one holds none but " +
           held + ": unzip it and give the image it holds";
}

// Finds the set from the member names alone, then unpacks only the members that belong to it. The
// visitor gets a null folder, the sign that it cannot come back for the bytes later.
FluxLoad visitZip(const FileSource& archive, const FileVisitor& use, std::string& error) {
    std::vector<std::string> names;
    if (!listZip(archive, names, error)) {
        return FluxLoad::Damaged;
    }
    // An archive of files but no stream files holds some other image.
    std::vector<std::string> held;
    bool streams = false;
    for (const std::string& name : names) {
        unsigned track = 0;
        unsigned head = 0;
        std::string prefix;
        // Once one name has parsed, the flag stays true and the remaining names are not parsed
        // here; pickSet goes through them all again to sort them into sets.
        streams = streams || parseStreamFileName(baseName(name), track, head, prefix);
        // Names ending in a slash are folders and do not count as content. An archive that is
        // empty or has nothing but folders leaves `held` empty and goes on to pickSet, which
        // reports that there are no stream files.
        if (!name.ends_with('/')) held.push_back(name);
    }
    if (!streams && !held.empty()) {
        error = zipWithoutStreams(held);
        return FluxLoad::Unreadable;
    }
    std::vector<StreamFile> files;
    // Nothing in a zip's path can choose a set, so an archive with more than one set ends as
    // Ambiguous.
    if (const FluxLoad picked = pickSet(names, nullptr, files, error); picked != FluxLoad::Loaded) {
        return picked;
    }
    // Keyed by the full member name, the map does two jobs: it tells readZipEntries which members
    // to unpack, and it gives back the cylinder and head of each one as it arrives.
    std::map<std::string, StreamFile> byName;
    for (const StreamFile& file : files) {
        byName[file.name] = file;
    }
    // Members come in archive order, not necessarily in track order.
    const bool read = readZipEntries(
        archive, [&](const std::string& name) { return byName.count(name) != 0; },
        kMaxStreamFileBytes,
        [&](const std::string& name, std::vector<uint8_t>& bytes, std::string& why) {
            return visit(byName[name], nullptr, bytes, use, why);
        },
        error);
    return read ? FluxLoad::Loaded : FluxLoad::Damaged;
}

}  // namespace

// The stream is decoded as the track the caller names: cylinder and head are put into the flux,
// from which decodeFluxTrack copies them to the track.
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

namespace {

// `file` is `path`, opened: a folder, a zip, or one stream file of a set,
// whose folder is then opened to read the set.
FluxLoad visitSet(const std::string& path, const Folder& file, const FileVisitor& use,
                  std::string& error) {
    // A folder named by itself brings no prefix to choose by, so it must hold exactly one set.
    if (file->isFolder()) {
        return visitFolder(file, nullptr, use, error);
    }
    // A file shorter than eight bytes gives a shorter buffer, so the read does not ask for more
    // than there is.
    std::vector<uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(8, file->size())));
    if (!file->read(0, start)) {
        return FluxLoad::NotFlux;
    }
    unsigned track = 0;
    unsigned head = 0;
    std::string prefix;
    // The contents are looked at before the name, so a zip is read as an archive even when it is
    // named like a stream file.
    if (looksLikeZip(start)) {
        return visitZip(*file, use, error);
    }
    // The named file serves only to find its folder and prefix; the whole set is then read from
    // there. "disks/track00.0.raw" opens "disks/", while a bare "track00.0.raw" opens ".".
    if (parseStreamFileName(baseName(path), track, head, prefix)) {
        const std::string name = folderOf(path);
        auto folder = std::make_shared<FileSource>();
        if (!folder->open(name.empty() ? "." : name, error)) {
            return FluxLoad::Unreadable;
        }
        if (!folder->isFolder()) {
            error = "the folder of the stream file is not a folder";
            return FluxLoad::Unreadable;
        }
        return visitFolder(folder, &prefix, use, error);
    }
    return FluxLoad::NotFlux;
}

// The longest signature looked for at the start of a file.
constexpr std::size_t kLongestMagic = 16;

// Opens the container once and registers a reader for each entry. The readers run after this
// function has returned, so they hold shared ownership of the file and the parsed container, and
// their own copy of the entry.
FluxLoad loadFluxEngineFile(const Folder& file, OnDemandTracks& tracks, std::string& error) {
    auto flux = std::make_shared<FluxEngineFile>();
    if (!flux->open(*file, error)) {
        return FluxLoad::Damaged;
    }
    for (const FluxEngineFile::Entry& entry : flux->tracks()) {
        tracks.add(entry.cylinder, entry.head,
                   [file, flux, entry](Track& track, std::string& trackError) {
                       // The flux lives only for this call, so memory does not fill with the flux
                       // of tracks already decoded. A failed read skips the decoding and leaves
                       // its reason in `trackError`.
                       FluxTrack read;
                       return flux->readTrack(*file, entry, read, trackError) &&
                              decodeFluxTrack(read, track, trackError);
                   });
    }
    return FluxLoad::Loaded;
}

// SQLite opens the database by its path, read-only and immutable.
FluxLoad loadFluxEngineDatabase(const std::string& path, OnDemandTracks& tracks,
                                std::string& error) {
    auto database = std::make_shared<FluxEngineDatabase>();
    // An SQLite file that holds something else is NotFlux rather than an error, which leaves it to
    // the other readers.
    switch (database->open(path, error)) {
        case FluxEngineDatabase::Opened::NotFluxEngine:
            return FluxLoad::NotFlux;
        case FluxEngineDatabase::Opened::Damaged:
            return FluxLoad::Damaged;
        case FluxEngineDatabase::Opened::Opened:
            break;
    }
    for (const FluxEngineDatabase::Entry& entry : database->tracks()) {
        // The readers share the open database and need no file handle beside it, unlike those of
        // the other containers, whose readTrack is passed the file.
        tracks.add(entry.cylinder, entry.head,
                   [database, entry](Track& track, std::string& trackError) {
                       FluxTrack read;
                       return database->readTrack(entry, read, trackError) &&
                              decodeFluxTrack(read, track, trackError);
                   });
    }
    return FluxLoad::Loaded;
}

// Works as loadFluxEngineFile does: the readers keep the file and the parsed container alive, and
// flux is read and decoded only on request.
FluxLoad loadA2rFile(const Folder& file, OnDemandTracks& tracks, std::string& error) {
    auto a2r = std::make_shared<A2rFile>();
    if (!a2r->open(*file, error)) {
        return FluxLoad::Damaged;
    }
    for (const A2rFile::Entry& entry : a2r->tracks()) {
        tracks.add(entry.cylinder, entry.head,
                   [file, a2r, entry](Track& track, std::string& trackError) {
                       FluxTrack read;
                       return a2r->readTrack(*file, entry, read, trackError) &&
                              decodeFluxTrack(read, track, trackError);
                   });
    }
    return FluxLoad::Loaded;
}

}  // namespace

// Runs the same search as a mount but drops the folder and name, which only a later reread needs.
// A path that cannot be opened is reported as NotFlux, not Unreadable.
FluxLoad visitStreamSet(const std::string& path, const StreamVisitor& use, std::string& error) {
    auto file = std::make_shared<FileSource>();
    if (!file->open(path, error)) {
        return FluxLoad::NotFlux;
    }
    return visitSet(
        path, file,
        [&](const Folder&, const std::string&, unsigned cylinder, unsigned head,
            std::span<const uint8_t> bytes,
            std::string& why) { return use(cylinder, head, bytes, why); },
        error);
}

// Signatures at the start of the file decide first; only a folder or a file that matches none of
// them goes on to visitSet, which tries a zip and then the file name. Once a signature matches,
// that loader's answer is final.
FluxLoad loadFluxImage(const std::string& path, const std::shared_ptr<const FileSource>& file,
                       const FluxLoadOptions& options, OnDemandTracks& tracks, std::string& format,
                       std::string& error) {
    std::vector<uint8_t> start(
        static_cast<std::size_t>(std::min<std::uint64_t>(kLongestMagic, file->size())));
    if (!file->isFolder() && file->read(0, start)) {
        if (FluxEngineFile::recognises(start)) {
            format = kFluxEngineFormat;
            return loadFluxEngineFile(file, tracks, error);
        }
        if (FluxEngineDatabase::recognises(start)) {
            format = kFluxEngineFormat;
            return loadFluxEngineDatabase(path, tracks, error);
        }
        if (A2rFile::recognises(start)) {
            format = kA2rFormat;
            return loadA2rFile(file, tracks, error);
        }
    }
    if (!file->isFolder() && file->read(0, start) && ScpFile::recognises(start)) {
        format = kScpFormat;
        ScpOptions scpOptions;
        // The option reaches only this container; the other formats are opened without it.
        scpOptions.ignoreChecksum = options.ignoreChecksum;
        auto scp = std::make_shared<ScpFile>();
        if (!scp->open(*file, scpOptions, error)) {
            return FluxLoad::Damaged;
        }
        // Every track's header and the place of its flux are checked here, so
        // that a damaged container is refused now; the flux is read and
        // decoded when the track is asked for.
        for (const ScpFile::Entry& entry : scp->tracks()) {
            // Tracks before a damaged one have already been added when this fails, which is why
            // the caller must not use `tracks` after an error.
            if (!scp->checkTrack(*file, entry, error)) {
                return FluxLoad::Damaged;
            }
            tracks.add(entry.cylinder, entry.head,
                       [file, scp, entry](Track& track, std::string& trackError) {
                           FluxTrack flux;
                           return scp->readTrack(*file, entry, flux, trackError) &&
                                  decodeFluxTrack(flux, track, trackError);
                       });
        }
        return FluxLoad::Loaded;
    }
    // Set before visitSet has looked at anything, so the name is filled in even when the answer is
    // NotFlux; it means something only with another result.
    format = kKryoFluxFormat;
    return visitSet(
        path, file,
        [&](const Folder& folder, const std::string& name, unsigned cylinder, unsigned head,
            std::span<const uint8_t> bytes, std::string& trackError) {
            if (folder == nullptr) {
                // Inside a zip a member cannot be read again on its own: the
                // track is decoded now, and memory holds sectors, not flux.
                auto decoded = std::make_shared<Track>();
                // Decoding at the mount means that a member which cannot be decoded refuses the
                // whole archive, whereas for a folder such an error appears only when that track
                // is asked for.
                if (!readKryoFluxTrack(bytes, cylinder, head, *decoded, trackError)) {
                    return false;
                }
                // The decoded track is shared by the stored reader and copied out at each request,
                // so a caller that changes its copy does not alter what the next request gets.
                tracks.add(cylinder, head, [decoded](Track& track, std::string&) {
                    track = *decoded;
                    return true;
                });
                return true;
            }
            // A file of a folder is checked now, and read again and decoded
            // when its track is asked for, through the folder opened at the
            // mount, whatever the working folder is by then.
            if (!checkKryoFluxStream(bytes, trackError)) {
                return false;
            }
            // Everything is captured by value, since `bytes` and the names listed by visitFolder
            // are gone by the time the track is asked for; the shared folder stays open as long as
            // the reader exists.
            tracks.add(cylinder, head,
                       [folder, name, cylinder, head](Track& track, std::string& why) {
                           std::vector<uint8_t> again;
                           // The file may have changed or vanished since the mount, so the reread
                           // goes through the size limit and the full parsing again and reports
                           // any failure for this track alone.
                           return readWhole(*folder, name, again, why) &&
                                  readKryoFluxTrack(again, cylinder, head, track, why);
                       });
            return true;
        },
        error);
}
