// One differential check of both entry points against the reference walk,
// on a bar series decoded from arbitrary bytes. The fuzzer, the replay of
// kept inputs and the seed writer all use it.
//
// Input bytes:
//   byte 0          where the result goes: % 3 gives a Layout; for the
//                   lanes, (byte 0 >> 2) % 3 picks the length the bars are
//                   repeated out to, and bit 7 holds every other stretch of
//                   a third of a block at its first close (busy and quiet
//                   in turn)
//   then 8 per bar  close bits, volume bits (little-endian IEEE 754 singles)
// A trailing partial bar is ignored; the bar count is the number of whole bars.
// Raw bits, so NaN payloads, infinities, denormals and -0 all occur.
#ifndef ORTAVEX_FUZZ_DIFFERENTIAL_H
#define ORTAVEX_FUZZ_DIFFERENTIAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/entries.h"

namespace differential {

enum class Layout : uint8_t {
    Separate,        // result in its own array
    ResultIsClose,   // result written over the close series
    ResultIsVolume,  // result written over the volume (second) series
};

struct Input {
    Layout layout = Layout::Separate;
    std::vector<float> close;
    std::vector<float> volume;
    uint8_t repeat = 0;  // for the lanes: which long length to repeat the bars to
    bool turns = false;  // for the lanes: every other stretch held still
};

Input Decode(const uint8_t *data, size_t size);
std::vector<uint8_t> Encode(const Input &input);

// Calls both entries on the input and compares every element of every array
// with what the reference says it must hold afterwards: the same bits at
// each point (any NaN for a NaN), and the bits as they were everywhere else;
// then the stream (CheckStream).
// Returns an empty string when all agree, otherwise what differed.
std::string Check(const Input &input, const Entries &entries);

// Runs every road of the core (the quiet interval, the lanes, the dense
// groups and the choice among them, on each vector unit) on the bars repeated
// out to part of a block, one block and several (the block sizes come from
// the code), in turns where the input asks, with the result where the
// layout puts it, against the
// reference, bit for bit and element for element; and each road's volume
// walk as a stream over two stretches, with the state it keeps after them.
// Empty when all agree.
std::string CheckLanes(const Input &input);

// Feeds the bars one at a time to the core's PointStream and compares each
// answer with the reference walk. Check runs it too. Empty when all agree.
std::string CheckStream(const Input &input);

}  // namespace differential

#endif
