// The viewer's compression kinds (the numbering of the compression-type names: 9 overlay
// raster file to 23 explicit big endian) as the streaming engine's codec identifiers, and
// which of them lose information.
#pragma once

// 6 raster and native kinds, 5 non-image objects, 1 RLE, 13 JPEG baseline and lossy, 15 JPEG
// lossless, 14 JPEG extended, 10 multi-component JPEG 2000, 12 the maker's multi-resolution
// format, 7 every other kind (lossy JPEG 2000 included).
int MediaCodecId(int kind);
// 12, 14, 15, 17 and 19.
bool IsLossyCompressionKind(int kind);
