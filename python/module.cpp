// The Python module `pcmsuite`: pcmsuite's five transforms on NumPy arrays of 16-bit samples, as
// one call over a whole array or as stream objects fed block by block. Both run the engine's
// processors (the ones pcmsuite's commands run), so the samples equal the command's output for
// the same samples. Every call into the engine runs without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arguments.h"
#include "gain.h"
#include "processors.h"
#include "sample_arrays.h"
#include "sink.h"
#include "transforms.h"
#include "window_mean.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Options, checked as the commands check them

std::int64_t WidthOf(std::int64_t width) {
  if (width < 1) throw py::value_error("width must be at least 1 sample, not " + std::to_string(width));
  bool raised = false;
  return EvenWidth(width, raised);
}

std::int64_t FrameNumber(const std::optional<std::int64_t>& frame, const char* what) {
  if (frame && *frame < 0) throw py::value_error(std::string(what) + " must be a frame number of 0 or more, not " + std::to_string(*frame));
  return frame.value_or(0);
}

FrameRange RangeOf(const std::optional<std::int64_t>& start, const std::optional<std::int64_t>& end) {
  FrameRange range;
  range.first = FrameNumber(start, "start");
  if (end) range.last = FrameNumber(end, "end");
  return range;
}

GainSettings GainOf(std::optional<double> amplitude, std::optional<std::int64_t> block, std::optional<double> maxgaindb) {
  if (amplitude && block) throw py::value_error("give amplitude or block, not both: amplitude derives the block");
  if (amplitude && !std::isfinite(*amplitude)) throw py::value_error("amplitude must be a finite number");
  if (maxgaindb && !std::isfinite(*maxgaindb)) throw py::value_error("max_gain_db must be a finite number");
  GainSettings settings{amplitude, maxgaindb, std::nullopt};
  if (block) {
    if (*block < 1 || *block > kMaxBlockSamples)
      throw py::value_error("block must be 1 to " + std::to_string(kMaxBlockSamples) + " samples, not " +
                            std::to_string(*block));
    settings.blockbytes = BlockBytesForSamples(*block);
  }
  return settings;
}

int ChannelsOf(int channels) {
  if (channels < 1 || channels > 1024) throw py::value_error("channels must be 1 to 1024, not " + std::to_string(channels));
  return channels;
}

// ---------------------------------------------------------------------------------------------
// One call over a whole array

// Runs `work` over the array's bytes without the interpreter lock; the result in the array's layout.
py::array OverArray(const py::object& samples, const std::function<ByteVector(Bytes, int)>& work) {
  const SampleLayout layout = LayoutOf(samples);
  const auto array = py::reinterpret_borrow<py::array>(samples);
  ByteVector out;
  {
    py::gil_scoped_release unlocked;
    out = work(BytesOf(array), layout.channels);
  }
  return ArrayOf(out, layout.channels, layout.columns);
}

py::array Smooth(const py::object& samples, std::int64_t width, std::optional<std::int64_t> start,
                 std::optional<std::int64_t> end) {
  const std::int64_t even = WidthOf(width);
  const FrameRange range = RangeOf(start, end);
  return OverArray(samples, [&](Bytes bytes, int channels) { return SmoothChannels(bytes, channels, even, range); });
}

py::array Detail(const py::object& samples, std::int64_t width, std::optional<std::int64_t> start,
                 std::optional<std::int64_t> end) {
  const std::int64_t even = WidthOf(width);
  const FrameRange range = RangeOf(start, end);
  return OverArray(samples, [&](Bytes bytes, int channels) { return DetailChannels(bytes, channels, even, range); });
}

py::array Gain(const py::object& samples, std::optional<double> amplitude, std::optional<std::int64_t> block,
               std::optional<double> maxgaindb, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  const GainSettings settings = GainOf(amplitude, block, maxgaindb);
  const FrameRange range = RangeOf(start, end);
  return OverArray(samples, [&](Bytes bytes, int channels) { return GainFrames(bytes, channels, settings, range); });
}

py::array Stretch(const py::object& samples) {
  return OverArray(samples, [](Bytes bytes, int channels) { return StretchFrames(bytes, channels); });
}

BandSettings BandsOf(int levels, bool cuts) {
  if (levels < 1 || levels > 10000) throw py::value_error("levels must be 1 to 10000, not " + std::to_string(levels));
  return BandSettings{levels, cuts, false};
}

py::list Bands(const py::object& samples, int levels, bool cuts) {
  const BandSettings settings = BandsOf(levels, cuts);
  const SampleLayout layout = LayoutOf(samples);
  const auto array = py::reinterpret_borrow<py::array>(samples);
  std::vector<ByteVector> layers;  // in the order of the layer calls: cut0..cutN-1, then the last output
  {
    py::gil_scoped_release unlocked;
    SplitBands(BytesOf(array), layout.channels, settings, [&](const std::string&, int, const ByteVector& bytes) {
      layers.push_back(bytes);
      return true;
    });
  }
  py::list result;
  for (const ByteVector& layer : layers) result.append(ArrayOf(layer, layout.channels, layout.columns));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Whole-stream figures

// The figures gain and stretch need of the whole stream, summed block by block as the commands
// sum them: every sample counted, zeros left out of the magnitude mean.
class Meter {
 public:
  void Add(const py::object& block) {
    LayoutOf(block, "block");
    const Bytes bytes = BytesOf(py::reinterpret_borrow<py::array>(block));
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      const std::int64_t sample = SampleAtUnchecked(bytes.data(), static_cast<std::int64_t>(at));
      sum_ += sample;
      magnitudes_ += sample < 0 ? -sample : sample;
      zeros_ += sample == 0 ? 1 : 0;
      ++count_;
    }
  }
  std::int32_t MagnitudeMean() const { return MeanFromSum(magnitudes_, count_ - zeros_); }
  std::int32_t PlainMean() const { return MeanFromSum(sum_, count_); }

 private:
  std::mutex lock_;
  std::int64_t sum_ = 0, magnitudes_ = 0, zeros_ = 0, count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Streams

// A processor fed arrays block by block; each call returns the whole frames that became final.
// Its calls run one at a time (a lock of its own) and without the interpreter lock.
class Stream {
 public:
  using Make = std::function<std::unique_ptr<StreamProcessor>(ByteSink& out)>;
  Stream(int channels, const Make& make) : channels_(ChannelsOf(channels)), processor_(make(sink_)) {}

  py::array Process(const py::object& block) {
    const SampleLayout layout = CheckBlock(block);
    const auto array = py::reinterpret_borrow<py::array>(block);
    ByteVector out;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> hold(lock_);
      Run(ended_ ? false : processor_->Process(BytesOf(array)), out);
    }
    return Result(out, layout.columns);
  }

  py::array Flush() {
    ByteVector out;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> hold(lock_);
      const bool ok = !ended_ && processor_->Finish();
      ended_ = true;
      Run(ok, out);
    }
    return Result(out, columns_);
  }

  int Channels() const { return channels_; }

 private:
  SampleLayout CheckBlock(const py::object& block) {
    const SampleLayout layout = LayoutOf(block, "block");
    if (layout.channels != channels_)
      throw py::value_error("block has " + std::to_string(layout.channels) + " channel(s), the stream " +
                            std::to_string(channels_) + (channels_ > 1 && !layout.columns ? " (give (frames, channels))" : ""));
    columns_ = layout.columns;
    return layout;
  }

  // Moves the whole frames written so far to `out`; the rest of a frame waits for its next bytes.
  void Run(bool ok, ByteVector& out) {
    if (!ok) {
      failure_ = ended_ && processor_->Failure().empty() ? "the stream has ended (flush was called)" : processor_->Failure();
      if (failure_.empty()) failure_ = "the stream cannot go on after a failed call";
      ended_ = true;
      return;
    }
    failure_.clear();
    const std::size_t framebytes = 2 * static_cast<std::size_t>(channels_);
    const std::size_t whole = sink_.bytes.size() / framebytes * framebytes;
    out.assign(sink_.bytes.begin(), sink_.bytes.begin() + static_cast<std::ptrdiff_t>(whole));
    sink_.bytes.erase(sink_.bytes.begin(), sink_.bytes.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  py::array Result(const ByteVector& out, bool columns) {
    if (!failure_.empty()) throw std::runtime_error(failure_);
    return ArrayOf(out, channels_, columns);
  }

 protected:
  int channels_;
  VectorSink sink_;
  std::unique_ptr<StreamProcessor> processor_;

 private:
  std::mutex lock_;
  bool ended_ = false;
  bool columns_ = false;  // the layout of the last block, for flush
  std::string failure_;
};

class Smoother : public Stream {
 public:
  Smoother(std::int64_t width, int channels, std::optional<std::int64_t> start, std::optional<std::int64_t> end)
      : Stream(channels, [settings = TwoWindowSettings{WidthOf(width), RangeOf(start, end)}, channels](ByteSink& out) {
          return MakeSmoothProcessor(channels, settings, out);
        }) {}
};

class Detailer : public Stream {
 public:
  Detailer(std::int64_t width, int channels, std::optional<std::int64_t> start, std::optional<std::int64_t> end)
      : Stream(channels, [settings = TwoWindowSettings{WidthOf(width), RangeOf(start, end)}, channels](ByteSink& out) {
          return MakeDetailProcessor(channels, settings, out);
        }) {}
};

class Gainer : public Stream {
 public:
  Gainer(std::int32_t mean, int channels, std::optional<double> amplitude, std::optional<std::int64_t> block,
         std::optional<double> maxgaindb, std::optional<std::int64_t> start, std::optional<std::int64_t> end)
      : Stream(channels, [settings = GainOf(amplitude, block, maxgaindb), range = RangeOf(start, end), mean,
                          channels](ByteSink& out) { return MakeGainProcessor(channels, settings, range, mean, out); }) {}
};

class Stretcher : public Stream {
 public:
  Stretcher(std::int32_t level, int channels)
      : Stream(channels, [level, channels](ByteSink& out) { return MakeStretchProcessor(channels, level, out); }) {}
};

// The band splitter as a stream: each call returns one array per layer (cut0..cutN-1, then the
// last output), each with the frames of that layer that became final.
class Bander {
 public:
  Bander(int levels, int channels, bool cuts) : channels_(ChannelsOf(channels)), settings_(BandsOf(levels, cuts)) {
    for (int level = 0; level < settings_.levels; ++level)
      if (settings_.cuts) order_.push_back({"cut", level});
    order_.push_back({"output", settings_.levels - 1});
    for (const auto& key : order_) layers_[key];
    processor_ = MakeBandsProcessor(channels_, settings_, [this](const std::string& kind, int level) -> ByteSink* {
      const auto it = layers_.find({kind, level});
      return it == layers_.end() ? nullptr : &it->second;
    });
  }

  py::list Process(const py::object& block) {
    const SampleLayout layout = LayoutOf(block, "block");
    if (layout.channels != channels_)
      throw py::value_error("block has " + std::to_string(layout.channels) + " channel(s), the stream " + std::to_string(channels_));
    columns_ = layout.columns;
    const auto array = py::reinterpret_borrow<py::array>(block);
    return Run([&] { return !ended_ && processor_->Process(BytesOf(array)); });
  }

  py::list Flush() {
    return Run([&] {
      const bool ok = !ended_ && processor_->Finish();
      ended_ = true;
      return ok;
    });
  }

 private:
  py::list Run(const std::function<bool()>& step) {
    std::vector<ByteVector> out;
    bool ok = false;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> hold(lock_);
      ok = step();
      const std::size_t framebytes = 2 * static_cast<std::size_t>(channels_);
      for (const auto& key : order_) {
        ByteVector& held = layers_[key].bytes;
        const auto whole = static_cast<std::ptrdiff_t>(held.size() / framebytes * framebytes);
        out.emplace_back(held.begin(), held.begin() + whole);
        held.erase(held.begin(), held.begin() + whole);
      }
    }
    if (!ok) {
      ended_ = true;
      throw std::runtime_error(processor_->Failure().empty() ? "the stream has ended (flush was called)" : processor_->Failure());
    }
    py::list result;
    for (const ByteVector& layer : out) result.append(ArrayOf(layer, channels_, columns_));
    return result;
  }

  int channels_;
  BandSettings settings_;
  std::vector<std::pair<std::string, int>> order_;
  std::map<std::pair<std::string, int>, VectorSink> layers_;
  std::unique_ptr<StreamProcessor> processor_;
  std::mutex lock_;
  bool ended_ = false;
  bool columns_ = false;
};

// ---------------------------------------------------------------------------------------------
// Texts

constexpr const char* kModuleDoc = R"(pcmsuite's transforms on NumPy arrays of 16-bit samples.

samples is an int16 array (the machine's byte order) of shape (frames,) for one channel or
(frames, channels), C-contiguous; every result has the same layout. Counts are in samples per
channel and frames (an array has no rate, so no times). Any other array raises TypeError or
ValueError; nothing is converted. The results equal the pcmsuite command's output for the same
samples. The work runs without the interpreter lock, so threads run side by side.

One call over a whole array: smooth, detail, gain, stretch, bands.
Streams fed block by block: Smoother, Detailer, Gainer, Stretcher, Bander, each with
process(block) -> array of the frames that became final and flush() -> the rest.
gain and stretch need a figure of the whole stream before their first output: Meter sums it.)";

constexpr const char* kSmoothDoc = R"(smooth(samples, width, start=None, end=None) -> array

Every channel: each sample of the range becomes the mean of the width samples around it (pcmsuite
smooth). width: samples per channel, an odd count raised by one. start, end: the first and last
frame of the range (end inclusive; default the whole array).)";

constexpr const char* kDetailDoc = R"(detail(samples, width, start=None, end=None) -> array

Every channel: each sample of the range minus the mean of the width samples around it (pcmsuite
detail); smooth + detail gives the input back. Options as for smooth.)";

constexpr const char* kGainDoc = R"(gain(samples, amplitude=None, block=None, max_gain_db=20.0, start=None, end=None) -> array

Evens out loudness over whole frames (pcmsuite gain): each sample is scaled by the array's mean
magnitude over the mean magnitude of the block around it; the channels keep their balance.
amplitude: the levelling amplitude, 0 to 1, which derives the block (default: a block of 1000
samples). block: the block in samples of the interleaved stream instead (an odd count raised by
one); not with amplitude. max_gain_db: the largest scale factor, in dB (default 20, as the
pcmsuite command; None: no ceiling, the pcmgain result). start, end: the frame range.)";

constexpr const char* kStretchDoc = R"(stretch(samples) -> array

Writes every wave cycle twice, whole frames together (pcmsuite stretch): about twice as long, at
the same pitch.)";

constexpr const char* kBandsDoc = R"(bands(samples, levels, cuts=True) -> list of arrays

Splits every channel into layers by cycle length (pcmsuite bands): [cut0, ..., cut(levels-1),
output(levels-1)], or [output(levels-1)] alone with cuts=False. The layers add up to the input.)";

constexpr const char* kMeterDoc = R"(Meter()

Sums the figures gain and stretch need of a whole stream, block by block, as the commands do:
add(block) for every block, then magnitude_mean (for Gainer) and plain_mean (for Stretcher).)";

constexpr const char* kProcessDoc = R"(process(block) -> array

Takes the next frames of the stream (an int16 array of the stream's channels) and returns the
output frames that became final, in the block's layout (often fewer than given: the windows hold
some back). Raises RuntimeError after flush.)";

constexpr const char* kFlushDoc = R"(flush() -> array

The stream has ended: returns the rest of the output. The stream takes no more blocks.)";

}  // namespace

PYBIND11_MODULE(pcmsuite, m) {
  using py::arg;
  const auto none = py::none();
  py::options options;
  options.disable_function_signatures();  // every docstring starts with its own call form
  m.doc() = kModuleDoc;
  m.def("smooth", &Smooth, kSmoothDoc, arg("samples"), arg("width"), arg("start") = none, arg("end") = none);
  m.def("detail", &Detail, kDetailDoc, arg("samples"), arg("width"), arg("start") = none, arg("end") = none);
  m.def("gain", &Gain, kGainDoc, arg("samples"), arg("amplitude") = none, arg("block") = none,
        arg("max_gain_db") = kDefaultMaxGainDb, arg("start") = none, arg("end") = none);
  m.def("stretch", &Stretch, kStretchDoc, arg("samples"));
  m.def("bands", &Bands, kBandsDoc, arg("samples"), arg("levels"), arg("cuts") = true);

  py::class_<Meter>(m, "Meter", kMeterDoc)
      .def(py::init<>())
      .def("add", &Meter::Add, "add(block): counts the block's samples (an int16 array of any channels).", arg("block"))
      .def_property_readonly("magnitude_mean", &Meter::MagnitudeMean,
                             "The mean magnitude of the samples added, zeros left out: Gainer's mean.")
      .def_property_readonly("plain_mean", &Meter::PlainMean, "The mean of the samples added: Stretcher's level.");

  py::class_<Stream>(m, "Stream", "A transform fed block by block; made by Smoother, Detailer, Gainer or Stretcher.")
      .def("process", &Stream::Process, kProcessDoc, arg("block"))
      .def("flush", &Stream::Flush, kFlushDoc)
      .def_property_readonly("channels", &Stream::Channels, "The stream's channels.");
  py::class_<Smoother, Stream>(m, "Smoother",
                               "Smoother(width, channels=1, start=None, end=None): smooth() as a stream; the same options.")
      .def(py::init<std::int64_t, int, std::optional<std::int64_t>, std::optional<std::int64_t>>(), arg("width"),
           arg("channels") = 1, arg("start") = none, arg("end") = none);
  py::class_<Detailer, Stream>(m, "Detailer",
                               "Detailer(width, channels=1, start=None, end=None): detail() as a stream; the same options.")
      .def(py::init<std::int64_t, int, std::optional<std::int64_t>, std::optional<std::int64_t>>(), arg("width"),
           arg("channels") = 1, arg("start") = none, arg("end") = none);
  py::class_<Gainer, Stream>(m, "Gainer",
                             "Gainer(mean, channels=1, amplitude=None, block=None, max_gain_db=20.0, start=None, end=None)\n\n"
                             "gain() as a stream. mean: the whole stream's mean magnitude (Meter.magnitude_mean), needed "
                             "before the first block; the other options as for gain().")
      .def(py::init<std::int32_t, int, std::optional<double>, std::optional<std::int64_t>, std::optional<double>,
                    std::optional<std::int64_t>, std::optional<std::int64_t>>(),
           arg("mean"), arg("channels") = 1, arg("amplitude") = none, arg("block") = none, arg("max_gain_db") = kDefaultMaxGainDb,
           arg("start") = none, arg("end") = none);
  py::class_<Stretcher, Stream>(m, "Stretcher",
                                "Stretcher(level, channels=1): stretch() as a stream. level: the whole stream's mean "
                                "(Meter.plain_mean), needed before the first block.")
      .def(py::init<std::int32_t, int>(), arg("level"), arg("channels") = 1);
  py::class_<Bander>(m, "Bander",
                     "Bander(levels, channels=1, cuts=True): bands() as a stream; process and flush return one array "
                     "per layer, in bands()' order.")
      .def(py::init<int, int, bool>(), arg("levels"), arg("channels") = 1, arg("cuts") = true)
      .def("process", &Bander::Process, "process(block) -> list of arrays: each layer's frames that became final.",
           arg("block"))
      .def("flush", &Bander::Flush, "flush() -> list of arrays: the rest of each layer.");
}
