# The image library's sources, named one by one: the host build, the web
# page, the fuzz targets and the tools all take them from here.
get_filename_component(_ksconv_image_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

# Everything but the three files that need a system library.
set(KSCONV_IMAGE_SOURCES
    ${_ksconv_image_dir}/stepping.cpp
    ${_ksconv_image_dir}/on_demand_tracks.cpp
    ${_ksconv_image_dir}/fault_place.cpp
    ${_ksconv_image_dir}/image_file.cpp
    ${_ksconv_image_dir}/image_readers.cpp
    ${_ksconv_image_dir}/sector_map.cpp
    ${_ksconv_image_dir}/raw_dump.cpp
    ${_ksconv_image_dir}/io/byte_source.cpp
    ${_ksconv_image_dir}/io/hex_text.cpp
    ${_ksconv_image_dir}/io/pce_chunks.cpp
    ${_ksconv_image_dir}/io/protobuf_wire.cpp
    ${_ksconv_image_dir}/sector/dsk_reader.cpp
    ${_ksconv_image_dir}/sector/imd_reader.cpp
    ${_ksconv_image_dir}/sector/lzhuf.cpp
    ${_ksconv_image_dir}/sector/psi_reader.cpp
    ${_ksconv_image_dir}/sector/td0_reader.cpp
    ${_ksconv_image_dir}/sector/teledisk_lzw.cpp
    ${_ksconv_image_dir}/mfm/mfm_track_decoder.cpp
    ${_ksconv_image_dir}/mfm/packed_cells.cpp
    ${_ksconv_image_dir}/bitstream/f86_reader.cpp
    ${_ksconv_image_dir}/bitstream/hfe_reader.cpp
    ${_ksconv_image_dir}/bitstream/hxc_mfm_reader.cpp
    ${_ksconv_image_dir}/bitstream/mfi_reader.cpp
    ${_ksconv_image_dir}/bitstream/pri_reader.cpp
    ${_ksconv_image_dir}/bitstream/tc_reader.cpp
    ${_ksconv_image_dir}/bitstream/track_extents.cpp
    ${_ksconv_image_dir}/flux/cell_recovery.cpp
    ${_ksconv_image_dir}/flux/flux_decoder.cpp
    ${_ksconv_image_dir}/flux/flux_image.cpp
    ${_ksconv_image_dir}/flux/kryoflux_stream.cpp
    ${_ksconv_image_dir}/flux/scp_file.cpp
    ${_ksconv_image_dir}/flux/fluxengine_flux.cpp
    ${_ksconv_image_dir}/flux/fluxengine_file.cpp
    ${_ksconv_image_dir}/flux/a2r_file.cpp
    ${_ksconv_image_dir}/flux/scp_writer.cpp
    ${_ksconv_image_dir}/device/flux_stream.cpp
    ${_ksconv_image_dir}/device/greaseweazle.cpp
    ${_ksconv_image_dir}/device/device_tracks.cpp)
# MAME MFI tracks are zlib streams.
set(KSCONV_IMAGE_ZLIB_SOURCES ${_ksconv_image_dir}/io/track_inflater.cpp)
# Zipped KryoFlux sets are read through libarchive.
set(KSCONV_IMAGE_ARCHIVE_SOURCES ${_ksconv_image_dir}/io/zip_archive.cpp)
# FluxEngine's older .flux files are SQLite databases, read through SQLite
# (the page has its own file in its place, which refuses them).
set(KSCONV_IMAGE_SQLITE_SOURCES ${_ksconv_image_dir}/flux/fluxengine_database.cpp)
