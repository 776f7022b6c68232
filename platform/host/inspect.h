// `ksconv --inspect IMAGE`: what an image holds, track by track, as text or JSON.
#pragma once

#include <ostream>
#include <string>

#include "image/image_file.h"
#include "image/stepping.h"
#include "platform/host/device_disk.h"

// The state of one sector as --inspect names it: "good", "data_error",
// "deleted", "no_data" or "no_id".
std::string_view sectorState(const Sector& sector);

// Loads `path` and describes it on `out`. Returns the exit status: 0 for a
// readable image, 2 for one that is refused (one line on `err`).
int inspectImage(const std::string& path, bool json, Stepping stepping, std::ostream& out,
                 std::ostream& err, const ImageLoadOptions& loadOptions = {},
                 const DeviceDiskOptions& device = {});
