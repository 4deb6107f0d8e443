// The Python module `pcmsuite`: the engine's effects on NumPy arrays of 16-bit samples, as one
// call over a whole array or as stream objects fed block by block. Every function and class is
// made from the effect registry: its keywords, defaults and checks are the effect's parameter
// table, and a wrong value raises ValueError with the verdict the command prints. The samples
// equal the command's output for the same samples. Work runs without the interpreter lock, in
// blocks, with a look for Ctrl-C between them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "band_processor.h"
#include "chain.h"
#include "registry.h"
#include "figure.h"
#include "sample_arrays.h"
#include "sink.h"
#include "raw.h"
#include "window_mean.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

// The bytes fed to a processor at a time: between blocks a long call looks for signals.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// ---------------------------------------------------------------------------------------------
// Keywords: the effect's parameters as Python arguments

// One argument of a call: the samples, the channels, the whole-stream figure or a parameter.
struct Slot {
  std::string keyword;
  const Parameter* parameter = nullptr;  // nullptr for the samples, the channels and the figure
};

std::string FigureKeyword(StreamFigure figure) { return figure == StreamFigure::PlainMean ? "level" : "mean"; }

// The arguments of the whole-array function: samples, the required parameters, then the others.
std::vector<Slot> FunctionSlots(const Effect& effect) {
  std::vector<Slot> slots{{"samples"}};
  for (const bool required : {true, false})
    for (const Parameter& p : effect.parameters)
      if (p.required == required) slots.push_back({p.Keyword(), &p});
  return slots;
}

// The arguments of the stream class: the figure it needs, the required parameters, the channels,
// then the others.
std::vector<Slot> ClassSlots(const Effect& effect) {
  std::vector<Slot> slots;
  if (effect.figure != StreamFigure::None) slots.push_back({FigureKeyword(effect.figure)});
  for (const Parameter& p : effect.parameters)
    if (p.required) slots.push_back({p.Keyword(), &p});
  slots.push_back({"channels"});
  for (const Parameter& p : effect.parameters)
    if (!p.required) slots.push_back({p.Keyword(), &p});
  return slots;
}

// The default a parameter shows in a call form.
std::string DefaultText(const Parameter& p) {
  if (p.kind == ValueKind::Flag) return p.keywordinverts ? "True" : "False";
  return p.fallback.empty() ? "None" : std::string(p.fallback);
}

std::string CallForm(const std::string& name, const std::vector<Slot>& slots) {
  std::string form = name + "(";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Slot& slot = slots[i];
    form += (i ? ", " : "") + slot.keyword;
    if (slot.parameter && !slot.parameter->required) form += "=" + DefaultText(*slot.parameter);
    if (slot.keyword == "channels") form += "=1";
  }
  return form + ")";
}

// The value of a Python argument as the command line would give it; the engine judges it.
std::optional<std::string> TextOf(const Parameter& p, const py::handle& value) {
  if (value.is_none()) return p.kind == ValueKind::DecibelsOrNone ? std::optional<std::string>("none") : std::nullopt;
  if (p.kind == ValueKind::Flag) {
    if (!py::isinstance<py::bool_>(value)) throw py::type_error(p.Keyword() + " must be True or False");
    return value.cast<bool>() != p.keywordinverts ? std::optional<std::string>("true") : std::nullopt;
  }
  if (py::isinstance<py::bool_>(value)) throw py::type_error(p.Keyword() + " must be a number, not a bool");
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (PyIndex_Check(value.ptr())) return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
  if ((p.kind == ValueKind::Number || p.kind == ValueKind::DecibelsOrNone) && PyFloat_Check(value.ptr()))
    return py::repr(value).cast<std::string>();
  if (p.kind == ValueKind::Number || p.kind == ValueKind::DecibelsOrNone)
    return py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
  throw py::type_error(p.Keyword() + " must be an int, not " + std::string(py::str(py::type::of(value).attr("__name__"))));
}

// A call's arguments matched to its slots by position and keyword.
class BoundCall {
 public:
  BoundCall(const std::string& name, const std::vector<Slot>& slots, const py::args& args, const py::kwargs& kwargs) {
    if (args.size() > slots.size())
      throw py::type_error(name + "() takes at most " + std::to_string(slots.size()) + " arguments");
    for (std::size_t i = 0; i < args.size(); ++i) values_[slots[i].keyword] = args[i];
    for (const auto& [key, value] : kwargs) {
      const std::string keyword = py::str(key);
      if (!Known(slots, keyword)) throw py::type_error(name + "() got an unexpected keyword argument '" + keyword + "'");
      if (values_.count(keyword)) throw py::type_error(name + "() got multiple values for argument '" + keyword + "'");
      values_[keyword] = py::reinterpret_borrow<py::object>(value);
    }
    for (const Slot& slot : slots)
      if (slot.parameter != nullptr && values_.count(slot.keyword))
        if (const auto text = TextOf(*slot.parameter, values_[slot.keyword])) given_.Set(slot.parameter->name, *text);
  }

  // The argument `keyword`, or None.
  py::object Get(const std::string& keyword) const {
    const auto it = values_.find(keyword);
    return it == values_.end() ? py::none() : it->second;
  }
  py::object Required(const std::string& name, const std::string& keyword) const {
    py::object value = Get(keyword);
    if (value.is_none()) throw py::type_error(name + "() missing required argument '" + keyword + "'");
    return value;
  }
  const Arguments& Given() const { return given_; }

 private:
  static bool Known(const std::vector<Slot>& slots, const std::string& keyword) {
    for (const Slot& slot : slots)
      if (slot.keyword == keyword) return true;
    return false;
  }
  std::map<std::string, py::object> values_;
  Arguments given_;
};

// The effect's plan for a stream of `channels`; a wrong value raises the command's verdict.
EffectPlan PlanOf(const Effect& effect, const Arguments& given, int channels) {
  if (channels < 1 || channels > 1024) throw py::value_error("channels must be 1 to 1024, not " + std::to_string(channels));
  EffectPlan plan;
  if (const Status status = effect.Plan(given, StreamShape{channels, 0, SampleFormat::Int16}, plan); !status.ok())
    throw py::value_error(status.text());
  return plan;
}

// What a stream or a call runs: one effect or a chain, planned for its channels, with the first
// effect's whole-stream figure when the caller gave it.
struct Recipe {
  std::vector<ChainLink> links;
  std::vector<EffectPlan> plans;
  int channels = 1;
  std::optional<double> figure;

  bool Layered() const { return plans.back().layers.has_value(); }
  bool KeepsLength() const { return ::KeepsLength(plans); }
  StreamFigure FirstFigure() const { return plans.front().figure; }
  SampleFormat Format() const { return plans.front().format; }
  // The same effects planned for samples of `format` (the values were judged when first planned).
  Recipe At(SampleFormat format) const {
    Recipe recipe = *this;
    if (format == Format()) return recipe;
    if (const Status status = PlanChain(links, StreamShape{channels, 0, format}, recipe.plans); !status.ok())
      throw py::value_error(status.text());
    return recipe;
  }
  std::size_t FrameBytes() const { return static_cast<std::size_t>(SampleBytes(Format()) * channels); }
};

// A layered effect's levels over the channels must fit the memory the band splitter may use.
void CheckLayersFit(const Recipe& recipe) {
  if (!recipe.Layered()) return;
  if (const std::string refusal = BandSplitRefusal(recipe.plans.back().layers->levels, recipe.channels); !refusal.empty())
    throw py::value_error(refusal);
}

Recipe RecipeOf(const Effect& effect, const Arguments& given, int channels) {
  Recipe recipe{{ChainLink{&effect, given}}, {PlanOf(effect, given, channels)}, channels, std::nullopt};
  CheckLayersFit(recipe);
  return recipe;
}

// ---------------------------------------------------------------------------------------------
// The layers of a layered effect, in the order they are returned: every cut, then every output.

std::vector<std::pair<std::string, int>> LayerOrder(const BandSettings& settings) {
  std::vector<std::pair<std::string, int>> order;
  for (const char* kind : {"cut", "output"})
    for (int level = 0; level < settings.levels; ++level)
      if (settings.Writes(kind, level)) order.emplace_back(kind, level);
  return order;
}

class LayerSet {
 public:
  explicit LayerSet(const BandSettings& settings) : order_(LayerOrder(settings)) {
    for (const auto& key : order_) sinks_[key];
  }
  LayerSinks Sinks() {
    return [this](const std::string& kind, int level) -> ByteSink* {
      const auto it = sinks_.find({kind, level});
      return it == sinks_.end() ? nullptr : &it->second;
    };
  }
  // Each layer's whole frames written so far, taken out.
  std::vector<ByteVector> Take(std::size_t framebytes) {
    std::vector<ByteVector> out;
    for (const auto& key : order_) {
      ByteVector& held = sinks_[key].bytes;
      const auto whole = static_cast<std::ptrdiff_t>(held.size() / framebytes * framebytes);
      out.emplace_back(held.begin(), held.begin() + whole);
      held.erase(held.begin(), held.begin() + whole);
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, int>> order_;
  std::map<std::pair<std::string, int>, VectorSink> sinks_;
};

// ---------------------------------------------------------------------------------------------
// Feeding a processor without the interpreter lock

// Feeds `stream` in blocks, then finishes; between blocks a pending signal (Ctrl-C) stops the
// call with its exception. False when the processor failed.
bool FeedInterruptibly(StreamProcessor& processor, Bytes stream) {
  for (std::size_t at = 0; at < stream.size(); at += kBlockBytes) {
    if (!processor.Process(stream.subspan(at, std::min(kBlockBytes, stream.size() - at)))) return false;
    const py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return processor.Finish();
}

double FigureOf(const Recipe& recipe, Bytes stream) {
  if (recipe.FirstFigure() == StreamFigure::None) return 0;
  FigureMeter total(recipe.Format());
  total.Add(stream);
  return total.Figure(recipe.FirstFigure());
}

void Check(bool ok, const StreamProcessor& processor) {
  if (!ok) throw std::runtime_error(processor.Failure().empty() ? "the effect failed" : processor.Failure());
}

// ---------------------------------------------------------------------------------------------
// One call over a whole array

py::object OverLayers(const Recipe& recipe, Bytes bytes, const SampleLayout& layout) {
  LayerSet layers(*recipe.plans.back().layers);
  std::vector<ByteVector> out;
  {
    py::gil_scoped_release unlocked;
    const std::unique_ptr<StreamProcessor> processor =
        MakeLayeredChain(recipe.plans, recipe.channels, FigureOf(recipe, bytes), layers.Sinks(), true);
    Check(FeedInterruptibly(*processor, bytes), *processor);
    out = layers.Take(recipe.FrameBytes());
  }
  py::list result;
  for (const ByteVector& layer : out) result.append(ArrayOf(layer, layout.channels, layout.columns, layout.format));
  return result;
}

// An output as long as the input is written straight into the new array.
py::object OverSameLength(const Recipe& recipe, Bytes bytes, const SampleLayout& layout) {
  py::array result = NewArray(layout.frames, layout.channels, layout.columns, layout.format);
  SpanSink sink(std::span(static_cast<std::uint8_t*>(result.mutable_data()), static_cast<std::size_t>(result.nbytes())));
  {
    py::gil_scoped_release unlocked;
    const std::unique_ptr<StreamProcessor> processor =
        MakeChain(recipe.plans, recipe.channels, FigureOf(recipe, bytes), sink, true);
    Check(FeedInterruptibly(*processor, bytes), *processor);
  }
  return result;
}

py::object OverGrowing(const Recipe& recipe, Bytes bytes, const SampleLayout& layout) {
  BlockSink sink;
  {
    py::gil_scoped_release unlocked;
    const std::unique_ptr<StreamProcessor> processor =
        MakeChain(recipe.plans, recipe.channels, FigureOf(recipe, bytes), sink, true);
    Check(FeedInterruptibly(*processor, bytes), *processor);
  }
  return sink.ToArray(layout.channels, layout.columns, layout.format);
}

// The recipe over a whole array, whose channels it was planned for, at the array's precision.
py::object OverArray(const Recipe& planned, const py::object& samples, const SampleLayout& layout) {
  const Recipe recipe = planned.At(layout.format);
  const auto array = py::reinterpret_borrow<py::array>(Processable(samples, layout));
  const Bytes bytes = BytesOf(array);
  if (recipe.Layered()) return InCallersType(OverLayers(recipe, bytes, layout), layout);
  return InCallersType(recipe.KeepsLength() ? OverSameLength(recipe, bytes, layout) : OverGrowing(recipe, bytes, layout),
                       layout);
}

py::object RunWhole(const Effect& effect, const py::args& args, const py::kwargs& kwargs) {
  const std::string name(effect.name);
  const bool first = TakeChannelsFirst(kwargs);
  const BoundCall call(name, FunctionSlots(effect), args, kwargs);
  const py::object samples = FramesFirst(call.Required(name, "samples"), first);
  const SampleLayout layout = LayoutOf(samples);
  return AsGiven(OverArray(RecipeOf(effect, call.Given(), layout.channels), samples, layout), first);
}

// ---------------------------------------------------------------------------------------------
// Streams

// An effect fed block by block: process(block) returns the output frames that became final,
// flush() the rest. Its calls come from one thread: the one of its first call (a stream is a
// sequence, and calls from two threads could not keep their order).
class EffectStream {
 public:
  // A stream of one effect. An effect that needs a figure of the whole stream and is not given it
  // holds the stream until flush, measures it, and gives all its output then.
  EffectStream(const Effect& effect, const py::args& args, const py::kwargs& kwargs) : name_(effect.streamclass) {
    const BoundCall call(name_, ClassSlots(effect), args, kwargs);
    const py::object channels = call.Get("channels");
    recipe_ = RecipeOf(effect, call.Given(), channels.is_none() ? 1 : channels.cast<int>());
    if (effect.figure != StreamFigure::None && !call.Get(FigureKeyword(effect.figure)).is_none())
      recipe_.figure = call.Get(FigureKeyword(effect.figure)).cast<double>();
    channels_ = recipe_.channels;
  }
  // A stream of a chain of effects.
  EffectStream(std::string name, Recipe recipe)
      : name_(std::move(name)), recipe_(std::move(recipe)), channels_(recipe_.channels) {}

  const Recipe& Of() const { return recipe_; }
  bool Fed() const { return owner_.has_value(); }

  py::object Process(const py::object& given, bool channelsfirst) {
    const py::object block = FramesFirst(given, channelsfirst, "block");
    const SampleLayout layout = CheckBlock(block);
    channelsfirst_ = channelsfirst;
    StartAt(layout);
    const auto array = py::reinterpret_borrow<py::array>(Processable(block, layout));
    return AsGiven(Step([&] { return processor_->Process(BytesOf(array)); }, layout.columns), channelsfirst);
  }

  py::object Flush() {
    if (!processor_) Start();
    return AsGiven(Step([&] {
      ended_ = true;
      return processor_->Finish();
    }, columns_), channelsfirst_);
  }

  int Channels() const { return channels_; }

 private:
  // The first block sets the stream's sample type; every block after it has the same.
  void StartAt(const SampleLayout& layout) {
    if (processor_) {
      if (layout.format != recipe_.Format() || layout.single != single_)
        throw py::type_error(name_ + " was fed " + DtypeName(recipe_.Format(), single_) + " blocks; this one is " +
                             DtypeName(layout.format, layout.single) + ": a stream keeps its first block's type");
      return;
    }
    recipe_ = recipe_.At(layout.format);
    single_ = layout.single;
    Start();
  }
  static std::string DtypeName(SampleFormat format, bool single) {
    return format == SampleFormat::Int16 ? "int16" : format == SampleFormat::Int32 ? "int32" : single ? "float32" : "float64";
  }

  void Start() {
    channels_ = recipe_.channels;
    if (recipe_.Layered()) {
      layers_ = std::make_unique<LayerSet>(*recipe_.plans.back().layers);
      processor_ = MakeLayeredChain(recipe_.plans, channels_, recipe_.figure, layers_->Sinks());
    } else {
      processor_ = MakeChain(recipe_.plans, channels_, recipe_.figure, sink_);
    }
  }

  SampleLayout CheckBlock(const py::object& block) {
    const SampleLayout layout = LayoutOf(block, "block");
    if (layout.channels != channels_)
      throw py::value_error("block has " + std::to_string(layout.channels) + " channel(s), the stream " +
                            std::to_string(channels_) + (channels_ > 1 && !layout.columns ? " (give (frames, channels))" : ""));
    columns_ = layout.columns;
    return layout;
  }

  void CheckThread() {
    if (!owner_) owner_ = std::this_thread::get_id();
    if (*owner_ != std::this_thread::get_id())
      throw std::runtime_error(name_ + " is fed from one thread, and this is another: give each thread a stream of its own");
  }

  template <class Work>
  py::object Step(const Work& work, bool columns) {
    CheckThread();
    if (ended_ && !failure_.empty()) throw std::runtime_error(failure_);
    if (ended_ && finished_) throw std::runtime_error("the stream has ended (flush was called)");
    std::vector<ByteVector> out;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> hold(lock_);
      const bool ok = work();
      if (!ok) failure_ = processor_->Failure().empty() ? "the stream cannot go on after a failed call" : processor_->Failure();
      out = Taken();
    }
    if (!failure_.empty()) {
      ended_ = true;
      throw std::runtime_error(failure_);
    }
    finished_ = ended_;
    return Result(out, columns);
  }

  // The whole frames written so far, taken out of the sinks.
  std::vector<ByteVector> Taken() {
    const std::size_t framebytes = recipe_.FrameBytes();
    if (layers_) return layers_->Take(framebytes);
    const std::size_t whole = sink_.bytes.size() / framebytes * framebytes;
    std::vector<ByteVector> out(1);
    out[0].assign(sink_.bytes.begin(), sink_.bytes.begin() + static_cast<std::ptrdiff_t>(whole));
    sink_.bytes.erase(sink_.bytes.begin(), sink_.bytes.begin() + static_cast<std::ptrdiff_t>(whole));
    return out;
  }

  py::object Result(const std::vector<ByteVector>& out, bool columns) const {
    SampleLayout given;
    given.single = single_;
    if (!layers_) return InCallersType(ArrayOf(out[0], channels_, columns, recipe_.Format()), given);
    py::list result;
    for (const ByteVector& layer : out) result.append(ArrayOf(layer, channels_, columns, recipe_.Format()));
    return InCallersType(result, given);
  }

  std::string name_;
  Recipe recipe_;
  int channels_ = 1;
  VectorSink sink_;
  std::unique_ptr<LayerSet> layers_;
  std::unique_ptr<StreamProcessor> processor_;
  std::mutex lock_;
  std::optional<std::thread::id> owner_;
  bool ended_ = false, finished_ = false;
  bool columns_ = false;  // the layout of the last block, for flush
  bool channelsfirst_ = false;
  bool single_ = false;  // fed float32, processed as float64
  std::string failure_;
};

// The effects of stream objects in a row. They are descriptions here: the chain makes its own
// processors, so each must be new (not fed), and all of one channel count.
Recipe RecipeOfStreams(const py::list& streams) {
  Recipe recipe;
  for (const py::handle item : streams) {
    if (!py::isinstance<EffectStream>(item))
      throw py::type_error("a Chain takes the effects' streams (Smoother(...), Gainer(...), ...), not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    const EffectStream& stream = item.cast<const EffectStream&>();
    if (stream.Fed()) throw py::value_error("a stream that was fed cannot join a chain: make a new one");
    const Recipe& part = stream.Of();
    if (!recipe.links.empty() && part.channels != recipe.channels)
      throw py::value_error("the streams of a chain have one channel count: " + std::to_string(recipe.channels) +
                            " and " + std::to_string(part.channels));
    if (recipe.links.empty()) {
      recipe.channels = part.channels;
      recipe.figure = part.figure;
    }
    recipe.links.insert(recipe.links.end(), part.links.begin(), part.links.end());
    recipe.plans.insert(recipe.plans.end(), part.plans.begin(), part.plans.end());
  }
  if (const Status status = CheckChain(recipe.links); !status.ok()) throw py::value_error(status.text());
  return recipe;
}

// Chain([Smoother(10), Gainer(), Stretcher(factor=1.5)]): the effects one after another, fed block
// by block like any stream, or run over a whole array in one call.
class Chain : public EffectStream {
 public:
  explicit Chain(const py::list& streams) : EffectStream("Chain", RecipeOfStreams(streams)) {}

  py::object Run(const py::object& given, bool channelsfirst) const {
    const py::object samples = FramesFirst(given, channelsfirst);
    const SampleLayout layout = LayoutOf(samples);
    if (layout.channels != Of().channels)
      throw py::value_error("samples have " + std::to_string(layout.channels) + " channel(s), the chain " +
                            std::to_string(Of().channels));
    return AsGiven(OverArray(Of(), samples, layout), channelsfirst);
  }
};

// One Python class per effect, each its own C++ type (pybind11 keeps one class per type): the
// registry's effect at `index`.
template <std::size_t index>
class StreamOf : public EffectStream {
 public:
  StreamOf(const py::args& args, const py::kwargs& kwargs) : EffectStream(*Effects()[index], args, kwargs) {}
};

// The figures gain and stretch need of a whole stream, summed block by block as the commands sum
// them.
class Meter {
 public:
  void Add(const py::object& block) {
    const SampleLayout layout = LayoutOf(block, "block");
    if (!total_) {
      total_.emplace(layout.format);
      format_ = layout.format;
    } else if (layout.format != format_) {
      throw py::type_error("the meter was given blocks of another sample type: a stream keeps its first block's type");
    }
    const auto array = py::reinterpret_borrow<py::array>(Processable(block, layout));
    const Bytes bytes = BytesOf(array);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> hold(lock_);
    total_->Add(bytes);
    counted_ += bytes.size();
  }
  // A 16-bit stream's figure is an integer (as the commands take it), a wider one's a float.
  py::object Mean(StreamFigure figure) const {
    if (counted_ == 0) throw py::value_error("the meter has no samples: add the stream's blocks first");
    const double mean = total_->Figure(figure);
    if (format_ == SampleFormat::Int16) return py::int_(static_cast<std::int32_t>(mean));
    return py::float_(mean);
  }

 private:
  std::mutex lock_;
  std::optional<FigureMeter> total_;
  SampleFormat format_ = SampleFormat::Int16;
  std::size_t counted_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Texts

std::string ParameterLines(const Effect& effect) {
  std::string lines;
  for (const Parameter& p : effect.parameters) {
    std::string help(p.help);
    if (const std::size_t none = help.find("'none'"); none != std::string::npos) help.replace(none, 6, "None");
    lines += "\n" + p.Keyword() + ": " + help;
    if (p.keywordinverts) lines += " (False for " + p.Option() + ")";
  }
  return lines;
}

std::string FunctionDoc(const Effect& effect) {
  const std::string returns = effect.layered ? " -> list of arrays" : " -> array";
  std::string form = CallForm(std::string(effect.name), FunctionSlots(effect));
  form.insert(form.size() - 1, ", channels_first=False");
  return form + returns + "\n\n" + std::string(effect.summary) +
         " (pcmsuite " + std::string(effect.name) + ")." + ParameterLines(effect);
}

std::string ClassDoc(const Effect& effect) {
  std::string doc = CallForm(std::string(effect.streamclass), ClassSlots(effect)) + "\n\n" + std::string(effect.name) +
                    "() as a stream: process(block) returns the output frames that became final, flush() the rest.";
  if (effect.figure != StreamFigure::None)
    doc += "\n" + FigureKeyword(effect.figure) + ": the whole stream's " +
           (effect.figure == StreamFigure::MagnitudeMean ? "mean magnitude (Meter.magnitude_mean)" : "mean (Meter.plain_mean)") +
           "; without it the stream holds its input, measures it, and gives its output at flush().";
  return doc + ParameterLines(effect);
}

constexpr const char* kModuleDoc = R"(pcmsuite's effects on NumPy arrays of samples, at their own precision.

samples is an int16, int32, float32 or float64 array (the machine's byte order) of shape (frames,)
for one channel or (frames, channels), C-contiguous; every result has the same type and layout.
int16 is processed as 16-bit integers, int32 as 32-bit integers (full scale 2^31), floats in double
precision at full scale +-1.0, never clipped (float32 results are rounded back to float32). Counts
are in samples per channel and frames (an array has no rate, so no times). Any other array raises
TypeError or ValueError; nothing is converted, but for channels_first=True, which every function, process and
Chain.run take: an array (channels, frames) is then copied into (frames, channels) on the way in
and its result given back as (channels, frames). Without it, an array that looks like one (at most
8 rows, each longer than 8 times their count) raises ValueError. The values an effect takes, and the verdict on a wrong one, are
the pcmsuite command's; the results equal its output for the same samples. The work runs without
the interpreter lock, so threads run side by side, and Ctrl-C stops a long call.

One call over a whole array per effect (smooth, detail, gain, bands, stretch), and a stream class
fed block by block (Smoother, Detailer, Gainer, Bander, Stretcher), each with process(block) and
flush(). A stream is fed from one thread. gain and stretch need a figure of the whole stream before
their first output: Meter sums it.)";

constexpr const char* kChainDoc = R"(Chain(streams)

The effects of new stream objects one after another, each streaming into the next:
Chain([Smoother(10), Gainer(), Stretcher(factor=1.5)]). Fed like any stream (process, flush), or
run over a whole array with run(samples); the result equals the pcmsuite command's chain
`smooth --width 10 : gain : stretch --factor 1.5`. An effect that needs a figure of its whole
input (gain, stretch) and is not given it measures its input, held until it ends (a stream then
gives its output at flush). bands can only end a chain.)";

constexpr const char* kProcessDoc = R"(process(block, channels_first=False) -> array (a list of arrays for a layered effect)

Takes the next frames of the stream (an array of the stream's channels, of the first block's type) and returns the
output frames that became final, in the block's layout (often fewer than given: the windows hold
some back). Raises RuntimeError after flush.)";

constexpr const char* kFlushDoc = R"(flush() -> array (a list of arrays for a layered effect)

The stream has ended: returns the rest of the output. The stream takes no more blocks.)";

// The registry as the module offers it: each effect's name to its stream class and its keywords'
// options on the command line.
py::dict EffectTable() {
  py::dict table;
  for (const Effect* effect : Effects()) {
    py::dict options;
    for (const Parameter& p : effect->parameters) options[p.Keyword().c_str()] = p.Option();
    py::dict entry;
    entry["class"] = std::string(effect->streamclass);
    entry["options"] = options;
    table[std::string(effect->name).c_str()] = entry;
  }
  return table;
}

// The largest registry the module makes classes for.
constexpr std::size_t kMaxEffects = 16;

template <std::size_t index>
void DefineStreamClass(py::module_& m) {
  if (index >= Effects().size()) return;
  const Effect& effect = *Effects()[index];
  py::class_<StreamOf<index>, EffectStream>(m, std::string(effect.streamclass).c_str(), ClassDoc(effect).c_str())
      .def(py::init<py::args, py::kwargs>());
}

template <std::size_t... index>
void DefineStreamClasses(py::module_& m, std::index_sequence<index...>) {
  (DefineStreamClass<index>(m), ...);
}

}  // namespace

PYBIND11_MODULE(pcmsuite, m) {
  py::options options;
  options.disable_function_signatures();  // every docstring starts with its own call form
  m.doc() = kModuleDoc;
  for (const Effect* effect : Effects()) {
    const std::string doc = FunctionDoc(*effect);
    m.def(std::string(effect->name).c_str(),
          [effect](const py::args& args, const py::kwargs& kwargs) { return RunWhole(*effect, args, kwargs); },
          doc.c_str());
  }
  py::class_<Meter>(m, "Meter",
                    "Meter()\n\nSums the figures gain and stretch need of a whole stream, block by block, as the "
                    "commands do: add(block) for every block, then magnitude_mean (for Gainer) and plain_mean (for "
                    "Stretcher).")
      .def(py::init<>())
      .def("add", &Meter::Add, "add(block): counts the block's samples (an array of any channels; int16 gives integer means).", py::arg("block"))
      .def_property_readonly("magnitude_mean", [](const Meter& meter) { return meter.Mean(StreamFigure::MagnitudeMean); },
                             "The mean magnitude of the samples added, zeros left out: Gainer's mean.")
      .def_property_readonly("plain_mean", [](const Meter& meter) { return meter.Mean(StreamFigure::PlainMean); },
                             "The mean of the samples added: Stretcher's level.");
  py::class_<EffectStream>(m, "Stream", "An effect fed block by block; made by the effects' stream classes.")
      .def("process", &EffectStream::Process, kProcessDoc, py::arg("block"), py::arg("channels_first").noconvert() = false)
      .def("flush", &EffectStream::Flush, kFlushDoc)
      .def_property_readonly("channels", &EffectStream::Channels, "The stream's channels.");
  DefineStreamClasses(m, std::make_index_sequence<kMaxEffects>{});
  py::class_<Chain, EffectStream>(m, "Chain", kChainDoc)
      .def(py::init<py::list>(), py::arg("streams"))
      .def("run", &Chain::Run, "run(samples, channels_first=False) -> array (a list of arrays when the chain ends in bands)\n\n"
                               "The chain over a whole array, in one call (the chain's streams are not fed).",
           py::arg("samples"), py::arg("channels_first").noconvert() = false);
  m.attr("EFFECTS") = EffectTable();
  if (Effects().size() > kMaxEffects) throw std::runtime_error("more effects than the module makes classes for");
}
