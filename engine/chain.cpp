#include "chain.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "figure.h"

namespace {

// Bytes read back from a held input at a time.
constexpr std::int64_t kReplayBytes = std::int64_t{1} << 20;

// A sink that feeds what is written to the next processor in whole frames, holding back the
// bytes of a frame not yet whole.
class FrameFeed final : public ByteSink {
 public:
  FrameFeed(std::size_t framebytes) : framebytes_(framebytes) {}
  void FeedTo(StreamProcessor& next) { next_ = &next; }

  bool Write(Bytes bytes) override {
    if (!partial_.empty()) {
      const std::size_t take = std::min(bytes.size(), framebytes_ - partial_.size());
      partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (partial_.size() < framebytes_) return true;
      if (!next_->Process(Bytes(partial_))) return false;
      partial_.clear();
    }
    const std::size_t whole = bytes.size() / framebytes_ * framebytes_;
    if (whole != 0 && !next_->Process(bytes.first(whole))) return false;
    partial_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
    return true;
  }

 private:
  std::size_t framebytes_;
  StreamProcessor* next_ = nullptr;
  std::vector<std::uint8_t> partial_;
};

// Holds its whole input while it measures the figure, then makes the effect's processor with it
// and replays the input through it.
class MeasuringProcessor final : public StreamProcessor {
 public:
  using Make = std::function<std::unique_ptr<StreamProcessor>(double figure)>;
  MeasuringProcessor(StreamFigure figure, SampleFormat format, Make make)
      : figure_(figure), make_(std::move(make)), total_(format) {}

  bool Process(Bytes block) override {
    total_.Add(block);
    if (const FileResult r = held_.Append(block); !r.ok()) return Fail(r.reason);
    return true;
  }

  bool Finish() override {
    const std::unique_ptr<StreamProcessor> inner = make_(total_.Figure(figure_));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kReplayBytes, std::max<std::int64_t>(held_.Size(), 1))));
    for (std::int64_t at = 0; at < held_.Size(); at += kReplayBytes) {
      const std::int64_t n = std::min(kReplayBytes, held_.Size() - at);
      if (const FileResult r = held_.Read(at, block.data(), n); !r.ok()) return Fail(r.reason);
      if (!inner->Process(Bytes(block.data(), static_cast<std::size_t>(n)))) return Fail(inner->Failure());
    }
    held_.Clear();
    return inner->Finish() || Fail(inner->Failure());
  }

 private:
  StreamFigure figure_;
  Make make_;
  FigureMeter total_;
  SpillQueue held_;
};

// Runs a link of a chain on a thread of its own, beside the link before it, as the processes of a
// pipe run: the blocks handed to it wait in a queue of at most kQueuedBytes, and that thread alone
// feeds them to the link, in order. The link's failure, and anything it wrote, are seen once a call
// here has said so (or after Finish): the queue's lock orders them.
class LinkThread final : public StreamProcessor {
 public:
  static constexpr std::size_t kQueuedBytes = std::size_t{4} << 20;

  explicit LinkThread(StreamProcessor& link) : link_(link), worker_([this] { Work(); }) {}
  ~LinkThread() override { Stop(); }

  bool Process(Bytes block) override {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [&] { return queued_ < kQueuedBytes || failed_; });
    if (failed_) return Fail(link_.Failure());
    queue_.emplace_back(block.begin(), block.end());
    queued_ += block.size();
    ready_.notify_one();
    return true;
  }

  bool Finish() override {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
      ready_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
    return finished_ || Fail(link_.Failure());
  }

  // Stops the thread without finishing the link (the chain failed before its end).
  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      abandoned_ = true;
      ready_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Work() {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return !queue_.empty() || ending_ || abandoned_; });
        if (abandoned_) return;
        if (queue_.empty()) break;  // ending, every block fed
        block = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= block.size();
        room_.notify_one();
      }
      if (!link_.Process(Bytes(block))) return Failed();
    }
    finished_ = link_.Finish();
  }

  // The link failed: blocks handed on are refused, and the thread waits to be ended.
  void Failed() {
    std::unique_lock<std::mutex> hold(lock_);
    failed_ = true;
    room_.notify_all();
    ready_.wait(hold, [&] { return ending_ || abandoned_; });
  }

  StreamProcessor& link_;
  std::mutex lock_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  bool ending_ = false, abandoned_ = false, failed_ = false, finished_ = false;
  std::thread worker_;  // last: it starts once everything it uses is made
};

// The links in a row: link i writes into the feed of link i + 1. With `threaded`, every link after
// the first runs on a thread of its own (LinkThread); the output is the same bytes.
class ChainProcessor final : public StreamProcessor {
 public:
  ChainProcessor(const std::vector<EffectPlan>& plans, int channels, std::optional<double> figure,
                 ByteSink* out, const LayerSinks* layers, bool threaded) {
    const auto framebytes = static_cast<std::size_t>(SampleBytes(plans.front().format) * channels);
    for (std::size_t i = 0; i + 1 < plans.size(); ++i) feeds_.push_back(std::make_unique<FrameFeed>(framebytes));
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const bool last = i + 1 == plans.size();
      const EffectPlan& plan = plans[i];
      if (last && layers != nullptr) {
        links_.push_back(plan.makelayered(*layers));
        continue;
      }
      ByteSink& sink = last ? *out : *feeds_[i];
      if (plan.figure == StreamFigure::None || (i == 0 && figure)) {
        links_.push_back(plan.make(sink, i == 0 ? figure.value_or(0) : 0));
      } else {
        links_.push_back(MakeMeasuring(plan, sink));
      }
    }
    stages_.push_back(links_.front().get());
    for (std::size_t i = 1; i < links_.size(); ++i) {
      if (threaded) threads_.push_back(std::make_unique<LinkThread>(*links_[i]));
      stages_.push_back(threaded ? threads_.back().get() : links_[i].get());
    }
    for (std::size_t i = 0; i < feeds_.size(); ++i) feeds_[i]->FeedTo(*stages_[i + 1]);
  }

  // A chain that did not finish stops its threads first to last, so that none feeds one gone.
  ~ChainProcessor() override {
    for (const auto& thread : threads_) thread->Stop();
  }

  bool Process(Bytes block) override { return Check(stages_.front()->Process(block)); }

  bool Finish() override {
    for (StreamProcessor* stage : stages_)
      if (!stage->Finish()) return Check(false);
    return true;
  }

 private:
  // A failure is the first stage's that has a reason of its own (else a write failed).
  bool Check(bool ok) {
    if (ok) return true;
    for (StreamProcessor* stage : stages_)
      if (!stage->Failure().empty()) return Fail(stage->Failure());
    return false;
  }

  std::vector<std::unique_ptr<FrameFeed>> feeds_;
  std::vector<std::unique_ptr<StreamProcessor>> links_;
  std::vector<std::unique_ptr<LinkThread>> threads_;
  std::vector<StreamProcessor*> stages_;  // what each feed hands on to: a link, or its thread
};

// "gain: " before a verdict when the chain has several effects.
Status Named(const Status& status, const ChainLink& link, std::size_t links) {
  if (status.ok() || links < 2) return status;
  const std::string text = std::string(link.effect->name) + ": " + status.text();
  return status.kind() == Status::Kind::Usage ? Status::Usage(text) : Status::Failed(text);
}

}  // namespace

Status CheckChain(const std::vector<ChainLink>& chain) {
  if (chain.empty()) return Status::Usage("no effect given");
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].effect->layered && i + 1 < chain.size())
      return Status::Usage(std::string(chain[i].effect->name) + " writes layers: it can only end a chain");
    if (const Status s = Named(chain[i].effect->Check(chain[i].given), chain[i], chain.size()); !s.ok()) return s;
  }
  return {};
}

Status PlanChain(const std::vector<ChainLink>& chain, const StreamShape& stream, std::vector<EffectPlan>& plans) {
  plans.assign(chain.size(), EffectPlan{});
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (const Status s = Named(chain[i].effect->Plan(chain[i].given, stream, plans[i]), chain[i], chain.size()); !s.ok())
      return s;
  return {};
}

bool KeepsLength(const std::vector<EffectPlan>& plans) {
  return std::all_of(plans.begin(), plans.end(), [](const EffectPlan& plan) { return plan.samelength; });
}

std::unique_ptr<StreamProcessor> MakeChain(const std::vector<EffectPlan>& plans, int channels,
                                           std::optional<double> figure, ByteSink& out, bool threaded) {
  if (plans.size() == 1 && (figure || plans.front().figure == StreamFigure::None))
    return plans.front().make(out, figure.value_or(0));
  return std::make_unique<ChainProcessor>(plans, channels, figure, &out, nullptr, threaded);
}

std::unique_ptr<StreamProcessor> MakeLayeredChain(const std::vector<EffectPlan>& plans, int channels,
                                                  std::optional<double> figure, const LayerSinks& layers,
                                                  bool threaded) {
  if (plans.size() == 1) return plans.front().makelayered(layers);
  return std::make_unique<ChainProcessor>(plans, channels, figure, nullptr, &layers, threaded);
}

std::unique_ptr<StreamProcessor> MakeMeasuring(const EffectPlan& plan, ByteSink& out) {
  const auto make = plan.make;
  return std::make_unique<MeasuringProcessor>(plan.figure, plan.format,
                                              [make, &out](double figure) { return make(out, figure); });
}
