// Joining pieces deflated one by one into one deflate stream. A whole-buffer compressor ends each
// piece with a final block; a reader stops at the first final block it meets. A piece becomes
// one that others may follow when its final block is marked non-final and an empty stored block
// is put behind it, which ends it on a byte boundary (as a sync flush does). Pieces made so, in
// order, followed by kDeflateFinalEmptyBlock, are one valid raw deflate stream of the pieces'
// data, each piece starting without a window (no match reaches back into the piece before).
#pragma once

#include <cstddef>

// Room that deflate_make_joinable needs behind the piece.
constexpr size_t kDeflateJoinSlack = 5;

// A final block of fixed codes holding only its end code: ends a stream of joined pieces.
constexpr unsigned char kDeflateFinalEmptyBlock[2] = {0x03, 0x00};

// Rewrites the raw deflate stream data[0, length) in place into a piece others may follow: its
// last block's final bit cleared, an empty stored block appended. capacity (at least length +
// kDeflateJoinSlack) bounds what may be written. Returns the piece's new length; 0 when data
// is not one complete deflate stream ending in its last byte (then data is left as it was).
size_t deflate_make_joinable(unsigned char* data, size_t length, size_t capacity);
