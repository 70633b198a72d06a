#pragma once
// Metadata of PNG, WebP and HEIF files moved into the parameter set's marker list after a load (as
// a JPEG's own APP1 EXIF, APP1 XMP and APP2 ICC markers, so that the JPEG metadata steps read and
// rebuild them), and taken out of it before such a file is written.
#include "image/embedded_metadata.h"
#include "image/io_params.h"

namespace qv {

// Appends the blocks as markers; a block larger than the markers can carry is left out.
void AttachEmbeddedMetadata(TIOParamsVals& params, const TEmbeddedMetadata& metadata);

// The EXIF block (without "Exif\0\0"), the XMP packet and the ICC profile (its chunks joined in
// order) that the marker list holds.
TEmbeddedMetadata EmbeddedMetadataOf(const TQvMarkerList& markers);

}  // namespace qv
