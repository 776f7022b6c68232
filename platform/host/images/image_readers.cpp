// The list of image readers, tried in this order on every mounted file.
#include "platform/host/images/dsk_reader.h"
#include "platform/host/images/image_file.h"
#include "platform/host/images/imd_reader.h"
#include "platform/host/images/td0_reader.h"

const std::vector<const ImageReader*>& imageReaders() {
    static const ImdReader imd;
    static const TeleDiskReader teleDisk;
    static const std::vector<const ImageReader*> readers = {
        &dskReader(),
        &imd,
        &teleDisk,
    };
    return readers;
}
