// The list of image readers, tried in this order on every mounted file.
#include "platform/host/images/dsk_reader.h"
#include "platform/host/images/image_file.h"

const std::vector<const ImageReader*>& imageReaders() {
    static const std::vector<const ImageReader*> readers = {
        &dskReader(),
    };
    return readers;
}
