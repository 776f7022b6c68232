// The list of image readers, tried in this order on every mounted file.
#include "platform/host/images/dsk_reader.h"
#include "platform/host/images/f86_reader.h"
#include "platform/host/images/hfe_reader.h"
#include "platform/host/images/hxc_mfm_reader.h"
#include "platform/host/images/image_file.h"
#include "platform/host/images/imd_reader.h"
#include "platform/host/images/mfi_reader.h"
#include "platform/host/images/td0_reader.h"

// Builds the reader table on the first call and returns the same one afterwards. The readers and
// the vector are function-local statics, so the pointers stay valid until the program shuts down;
// callers must not delete them.
const std::vector<const ImageReader*>& imageReaders() {
    static const ImdReader imd;
    static const TeleDiskReader teleDisk;
    static const HfeReader hfe;
    static const HxcMfmReader hxcMfm;
    static const MfiReader mfi;
    static const F86Reader f86;
    static const std::vector<const ImageReader*> readers = {
        &dskReader(), &imd, &teleDisk, &hfe, &hxcMfm, &mfi, &f86,
    };
    return readers;
}
