/*
 * Turns NumPy sample arrays into plain interleaved bytes and turns output bytes back into arrays.
 * On the way in, FramesFirst settles the axis order, LayoutOf checks the result and describes it,
 * Processable widens float32 and BytesOf exposes the memory without copying. On the way out,
 * ArrayOf or a sink fills an array from NewArray, then InCallersType and AsGiven undo the input
 * conversions. The SampleLayout and the channels-first flag taken from the input must therefore be
 * kept until the result is returned.
 */
#include "sample_arrays.h"

#include <bit>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>


namespace {

// "list", "numpy.int16": the type's name, with its module unless it is a built-in one.
std::string TypeName(const py::handle& object) {
  const py::handle type = py::type::of(object);
  const std::string module = py::str(type.attr("__module__"));
  const std::string name = py::str(type.attr("__qualname__"));
  return module == "builtins" ? name : module + "." + name;
}

// A masked array is a subclass of the ordinary NumPy array, so it passes the plain array check in
// LayoutOf and needs this test of its own.
bool IsMasked(const py::handle& samples) {
  const py::object ma = py::module_::import("numpy.ma");
  return py::isinstance(samples, ma.attr("MaskedArray"));
}

// How to convert an array of another type without losing the audio: a float type keeps any
// samples; integers at their own full scale are scaled to 16 bits, not truncated.
std::string ConversionHint(const std::string& name) {
  return " (convert it with " + name + ".astype(numpy.float32) for samples at full scale +-1.0, or to int16 at its "
         "full scale, e.g. (" + name + " * 32767).astype(numpy.int16) for floats)";
}

// The sample type of an array of a type the engine takes, in the machine's byte order.
std::optional<SampleFormat> FormatOf(const py::handle& samples, bool& single) {
  // Set before any return, so the flag is right for every type. A float32 array is then reported
  // as Double, the format it has only after Processable.
  single = py::isinstance<py::array_t<float>>(samples);
  if (py::isinstance<py::array_t<std::int16_t>>(samples)) return SampleFormat::Int16;
  if (py::isinstance<py::array_t<std::int32_t>>(samples)) return SampleFormat::Int32;
  if (single || py::isinstance<py::array_t<double>>(samples)) return SampleFormat::Double;
  return std::nullopt;
}

}  // namespace

SampleLayout LayoutOf(const py::handle& samples, const char* what) {
  const std::string name = what;
  if (!py::isinstance<py::array>(samples))
    throw py::type_error(name + " must be a NumPy array of int16, int32, float32 or float64, not " + TypeName(samples));
  if (IsMasked(samples))
    throw py::type_error(name + " is a masked array, whose mask would be ignored: pass " + name +
                         ".filled(0) or the samples the mask keeps");
  const auto array = py::reinterpret_borrow<py::array>(samples);
  bool single = false;
  const std::optional<SampleFormat> format = FormatOf(samples, single);
  if (!format)
    throw py::type_error(name + " must be an array of int16, int32, float32 or float64 in the machine's byte order, not " +
                         std::string(py::str(array.dtype())) + ConversionHint(name));
  if (array.ndim() != 1 && array.ndim() != 2)
    throw py::value_error(name + " must have one dimension (frames) or two (frames, channels), not " +
                          std::to_string(array.ndim()));
  SampleLayout layout;
  layout.format = *format;
  layout.single = single;
  layout.frames = static_cast<std::int64_t>(array.shape(0));
  layout.columns = array.ndim() == 2;
  if (layout.columns) {
    // The upper limit keeps the cast to int in range, and the lower one keeps the frame size,
    // later used as a divisor, above zero.
    if (array.shape(1) < 1 || array.shape(1) > 1024)
      throw py::value_error(name + " must have 1 to 1024 channels, not " + std::to_string(array.shape(1)));
    layout.channels = static_cast<int>(array.shape(1));
  }
  // BytesOf reads one unbroken run of memory, so a stepped or transposed view would yield the
  // wrong samples.
  if ((array.flags() & py::array::c_style) == 0)
    throw py::value_error(name + " must be C-contiguous: a view with steps cannot be read as it lies (pass "
                                 "numpy.ascontiguousarray(" + name + "))");
  return layout;
}

bool TakeChannelsFirst(const py::kwargs& kwargs) {
  // Popping changes the caller's dictionary, so the keyword is gone from whatever is checked or
  // forwarded afterwards.
  const py::object value = kwargs.attr("pop")("channels_first", false);
  if (!py::isinstance<py::bool_>(value)) throw py::type_error("channels_first must be True or False");
  return value.cast<bool>();
}

py::object FramesFirst(const py::object& samples, bool channelsfirst, const char* what) {
  if (!py::isinstance<py::array>(samples)) return samples;
  const auto array = py::reinterpret_borrow<py::array>(samples);
  if (array.ndim() != 2) return samples;
  if (channelsfirst) return py::module_::import("numpy").attr("ascontiguousarray")(array.attr("T"));
  const py::ssize_t rows = array.shape(0), columns = array.shape(1);
  // A guess from the shape alone: (2, 48000) is refused since 48000 > 16, while (2, 16) passes as
  // two frames of 16 channels.
  if (rows >= 1 && rows <= 8 && columns > 8 * rows) {
    const std::string name = what;
    throw py::value_error(name + " has shape (" + std::to_string(rows) + ", " + std::to_string(columns) +
                          "), which looks like (channels, frames); samples are (frames, channels): pass " + name +
                          ".T (as numpy.ascontiguousarray(" + name + ".T)), or channels_first=True");
  }
  return samples;
}

py::object AsGiven(py::object result, bool channelsfirst) {
  if (!channelsfirst) return result;
  if (py::isinstance<py::list>(result)) {
    py::list given;
    for (const py::handle item : result) given.append(AsGiven(py::reinterpret_borrow<py::object>(item), true));
    return given;
  }
  const auto array = py::reinterpret_borrow<py::array>(result);
  // One-dimensional results have no channel axis to swap and go back untouched.
  return array.ndim() == 2 ? array.attr("T") : result;
}

Bytes BytesOf(const py::array& samples) {
  return Bytes(static_cast<const std::uint8_t*>(samples.data()), static_cast<std::size_t>(samples.nbytes()));
}

py::object Processable(const py::object& samples, const SampleLayout& layout) {
  // Take the bytes from this result, not from the original: layout.format already says Double, and
  // float32 memory read that way would be garbage.
  return layout.single ? samples.attr("astype")("float64") : samples;
}

py::object InCallersType(py::object result, const SampleLayout& layout) {
  if (!layout.single) return result;
  if (py::isinstance<py::list>(result)) {
    py::list given;
    for (const py::handle item : result) given.append(item.attr("astype")("float32"));
    return given;
  }
  return result.attr("astype")("float32");
}

py::array ArrayOf(const std::vector<std::uint8_t>& interleaved, int channels, bool columns, SampleFormat format) {
  const auto framebytes = static_cast<std::size_t>(SampleBytes(format)) * static_cast<std::size_t>(channels);
  py::array array = NewArray(static_cast<std::int64_t>(interleaved.size() / framebytes), channels, columns, format);
  // The length comes from the array, so bytes of an incomplete last frame are dropped: 10 bytes of
  // 16-bit stereo give 2 frames and leave 2 bytes out. The test avoids a copy from the possibly
  // null pointer of an empty vector.
  if (array.nbytes() > 0) std::memcpy(array.mutable_data(), interleaved.data(), static_cast<std::size_t>(array.nbytes()));
  return array;
}

py::array NewArray(std::int64_t frames, int channels, bool columns, SampleFormat format) {
  // Only the type of the argument matters; the explicit return type lets every sample type's array
  // come back as the common py::array.
  return DispatchSample(format, [&](auto zero) -> py::array {
    using T = decltype(zero);
    if (columns) return py::array_t<T>({static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(channels)});
    return py::array_t<T>(static_cast<py::ssize_t>(frames));
  });
}

bool SpanSink::Write(Bytes bytes) {
  // used_ never exceeds the room, so the subtraction cannot wrap as a sum might. A refused write
  // copies nothing and leaves used_ unchanged.
  if (bytes.size() > room_.size() - used_) return false;
  std::memcpy(room_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool BlockSink::Write(Bytes bytes) {
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      // A write larger than 4 MiB that finds no space left gets one block of its own size instead
      // of several.
      blocks_.back().reserve(std::max(kBlock, bytes.size()));
    }
    std::vector<std::uint8_t>& block = blocks_.back();
    // Taking no more than the spare capacity means a block never reallocates, so gathered bytes
    // are not moved as the output grows.
    const std::size_t take = std::min(bytes.size(), block.capacity() - block.size());
    block.insert(block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    size_ += take;
  }
  return true;
}

py::array BlockSink::ToArray(int channels, bool columns, SampleFormat format) const {
  const auto framebytes = static_cast<std::size_t>(SampleBytes(format)) * static_cast<std::size_t>(channels);
  py::array array = NewArray(static_cast<std::int64_t>(size_ / framebytes), channels, columns, format);
  auto* into = static_cast<std::uint8_t*>(array.mutable_data());
  std::size_t left = static_cast<std::size_t>(array.nbytes());
  for (const std::vector<std::uint8_t>& block : blocks_) {
    // Blocks may end in the middle of a frame, so they are joined as bytes. The limit stops the
    // copy at the last whole frame, leaving out trailing bytes that the array has no room for.
    const std::size_t n = std::min(left, block.size());
    std::memcpy(into, block.data(), n);
    into += n;
    left -= n;
  }
  return array;
}
