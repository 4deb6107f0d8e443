// NumPy arrays of samples as the engine's byte streams, and back.
//
// An array of samples is int16, int32, float32 or float64 (in the machine's byte order) of shape
// (frames,), one channel, or (frames, channels), and C-contiguous: its bytes are then exactly an
// interleaved stream of the engine's samples (sample_type.h), read where they lie; float32 is
// processed as float64 and given back as float32. Anything else is refused with a TypeError or a
// ValueError of one sentence.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <vector>

#include "raw.h"
#include "sample_type.h"
#include "sink.h"

namespace py = pybind11;

// The layout of a checked array of samples.
struct SampleLayout {
  std::int64_t frames = 0;
  int channels = 1;
  bool columns = false;  // two dimensions (frames, channels), else one
  SampleFormat format = SampleFormat::Int16;
  bool single = false;  // float32, processed as float64
};

// The samples as the engine takes them: a float32 array as a new float64 one, any other as it is.
py::object Processable(const py::object& samples, const SampleLayout& layout);
// A result (an array or a list of arrays) given back in the caller's type: float32 for float32.
py::object InCallersType(py::object result, const SampleLayout& layout);

// Checks `samples`; throws py::type_error or py::value_error naming `what`.
SampleLayout LayoutOf(const py::handle& samples, const char* what = "samples");

// The keyword channels_first of a call, taken out of `kwargs` (False when not given).
bool TakeChannelsFirst(const py::kwargs& kwargs);
// The samples as (frames, channels): with `channelsfirst`, a two-dimensional array (channels,
// frames) copied into a new C-contiguous one in that order; without, a two-dimensional array that
// looks like (channels, frames) (at most 8 rows and more than 8 columns per row) is refused with
// a ValueError naming the ways out. Anything else is given back as it is, for LayoutOf to judge.
py::object FramesFirst(const py::object& samples, bool channelsfirst, const char* what = "samples");
// A result (an array or a list of arrays) given back as (channels, frames) when `channelsfirst`:
// a transposed view of each two-dimensional array.
py::object AsGiven(py::object result, bool channelsfirst);

// The bytes of a checked array (valid while the array lives).
Bytes BytesOf(const py::array& samples);

// A new array of whole frames from interleaved bytes, in the given layout (frames counted from
// the bytes). Needs the interpreter lock.
py::array ArrayOf(const std::vector<std::uint8_t>& interleaved, int channels, bool columns,
                  SampleFormat format = SampleFormat::Int16);

// A new array of `frames` frames in the given layout, its samples not yet written. Needs the
// interpreter lock.
py::array NewArray(std::int64_t frames, int channels, bool columns, SampleFormat format = SampleFormat::Int16);

// Writes into memory of a known size (a new array's), in order; a write past its end fails.
class SpanSink final : public ByteSink {
 public:
  explicit SpanSink(std::span<std::uint8_t> room) : room_(room) {}
  bool Write(Bytes bytes) override;
  std::size_t Used() const { return used_; }

 private:
  std::span<std::uint8_t> room_;
  std::size_t used_ = 0;
};

// Gathers an output of unknown length in blocks, so that it is copied once, into its array.
class BlockSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override;
  // A new array of the whole frames gathered. Needs the interpreter lock.
  py::array ToArray(int channels, bool columns, SampleFormat format = SampleFormat::Int16) const;

 private:
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::size_t size_ = 0;
};
