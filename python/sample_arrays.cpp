#include "sample_arrays.h"

#include <bit>
#include <algorithm>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "int16 arrays are read as little-endian streams");

namespace {

// "list", "numpy.int16": the type's name, with its module unless it is a built-in one.
std::string TypeName(const py::handle& object) {
  const py::handle type = py::type::of(object);
  const std::string module = py::str(type.attr("__module__"));
  const std::string name = py::str(type.attr("__qualname__"));
  return module == "builtins" ? name : module + "." + name;
}

bool IsMasked(const py::handle& samples) {
  const py::object ma = py::module_::import("numpy.ma");
  return py::isinstance(samples, ma.attr("MaskedArray"));
}

// How to convert an array of another type without losing the audio: float samples at full scale
// +-1.0 are scaled, not truncated to silence.
std::string ConversionHint(const py::array& array, const std::string& name) {
  if (array.dtype().kind() == 'f')
    return " (float samples at full scale +-1.0 convert with (" + name + " * 32767).astype(numpy.int16))";
  return " (convert it with " + name + ".astype(numpy.int16))";
}

}  // namespace

SampleLayout LayoutOf(const py::handle& samples, const char* what) {
  const std::string name = what;
  if (!py::isinstance<py::array>(samples))
    throw py::type_error(name + " must be a NumPy array of int16, not " + TypeName(samples));
  if (IsMasked(samples))
    throw py::type_error(name + " is a masked array, whose mask would be ignored: pass " + name +
                         ".filled(0) or the samples the mask keeps");
  const auto array = py::reinterpret_borrow<py::array>(samples);
  if (!py::isinstance<py::array_t<std::int16_t>>(samples))
    throw py::type_error(name + " must be an array of int16 in the machine's byte order, not " +
                         std::string(py::str(array.dtype())) + ConversionHint(array, name));
  if (array.ndim() != 1 && array.ndim() != 2)
    throw py::value_error(name + " must have one dimension (frames) or two (frames, channels), not " +
                          std::to_string(array.ndim()));
  SampleLayout layout;
  layout.frames = static_cast<std::int64_t>(array.shape(0));
  layout.columns = array.ndim() == 2;
  if (layout.columns) {
    if (array.shape(1) < 1 || array.shape(1) > 1024)
      throw py::value_error(name + " must have 1 to 1024 channels, not " + std::to_string(array.shape(1)));
    layout.channels = static_cast<int>(array.shape(1));
  }
  if ((array.flags() & py::array::c_style) == 0)
    throw py::value_error(name + " must be C-contiguous: a view with steps cannot be read as it lies (pass "
                                 "numpy.ascontiguousarray(" + name + "))");
  return layout;
}

bool TakeChannelsFirst(const py::kwargs& kwargs) {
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
  return array.ndim() == 2 ? array.attr("T") : result;
}

Bytes BytesOf(const py::array& samples) {
  return Bytes(static_cast<const std::uint8_t*>(samples.data()), static_cast<std::size_t>(samples.nbytes()));
}

py::array ArrayOf(const std::vector<std::uint8_t>& interleaved, int channels, bool columns) {
  const auto frames = static_cast<py::ssize_t>(interleaved.size() / (2 * static_cast<std::size_t>(channels)));
  py::array_t<std::int16_t> array = columns ? py::array_t<std::int16_t>({frames, static_cast<py::ssize_t>(channels)})
                                            : py::array_t<std::int16_t>(frames);
  if (array.nbytes() > 0) std::memcpy(array.mutable_data(), interleaved.data(), static_cast<std::size_t>(array.nbytes()));
  return array;
}

py::array NewArray(std::int64_t frames, int channels, bool columns) {
  return columns ? py::array_t<std::int16_t>({static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(channels)})
                 : py::array_t<std::int16_t>(static_cast<py::ssize_t>(frames));
}

bool SpanSink::Write(Bytes bytes) {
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
      blocks_.back().reserve(std::max(kBlock, bytes.size()));
    }
    std::vector<std::uint8_t>& block = blocks_.back();
    const std::size_t take = std::min(bytes.size(), block.capacity() - block.size());
    block.insert(block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    size_ += take;
  }
  return true;
}

py::array BlockSink::ToArray(int channels, bool columns) const {
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
  py::array array = NewArray(static_cast<std::int64_t>(size_ / framebytes), channels, columns);
  auto* into = static_cast<std::uint8_t*>(array.mutable_data());
  std::size_t left = static_cast<std::size_t>(array.nbytes());
  for (const std::vector<std::uint8_t>& block : blocks_) {
    const std::size_t n = std::min(left, block.size());
    std::memcpy(into, block.data(), n);
    into += n;
    left -= n;
  }
  return array;
}
