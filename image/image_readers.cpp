// The list of image readers, tried in this order on every mounted file.
#include "image/image_readers.h"

#include "image/bitstream/f86_reader.h"
#include "image/bitstream/hfe_reader.h"
#include "image/bitstream/hxc_mfm_reader.h"
#include "image/bitstream/mfi_reader.h"
#include "image/bitstream/pri_reader.h"
#include "image/bitstream/tc_reader.h"
#include "image/sector/dsk_reader.h"
#include "image/sector/imd_reader.h"
#include "image/sector/psi_reader.h"
#include "image/sector/td0_reader.h"

// Builds the table of image readers on the first call and hands out that same table from then on.
const std::vector<const ImageReader*>& imageReaders() {
    static const ImdReader imd;
    static const TeleDiskReader teleDisk;
    static const HfeReader hfe;
    static const HxcMfmReader hxcMfm;
    static const MfiReader mfi;
    static const F86Reader f86;
    static const PsiReader psi;
    static const PriReader pri;
    static const TransCopyReader transCopy;
    // Order matters, because loadImage() stops at the first reader that recognises a file. The
    // readers above are static like the list, so its pointers to them stay valid between calls.
    static const std::vector<const ImageReader*> readers = {
        &dskReader(), &imd, &teleDisk, &hfe, &hxcMfm, &mfi, &f86, &psi, &pri, &transCopy,
    };
    return readers;
}
