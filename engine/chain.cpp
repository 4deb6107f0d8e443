#include "chain.h"

#include <algorithm>

#include "window_mean.h"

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

MeanKind KindOf(StreamFigure figure) {
  return figure == StreamFigure::MagnitudeMean ? MeanKind::Magnitude : MeanKind::Plain;
}

// Holds its whole input while it measures the figure, then makes the effect's processor with it
// and replays the input through it.
class MeasuringProcessor final : public StreamProcessor {
 public:
  using Make = std::function<std::unique_ptr<StreamProcessor>(std::int32_t figure)>;
  MeasuringProcessor(StreamFigure figure, Make make) : figure_(figure), make_(std::move(make)) {}

  bool Process(Bytes block) override {
    total_.Add(block);
    if (const FileResult r = held_.Append(block); !r.ok()) return Fail(r.reason);
    return true;
  }

  bool Finish() override {
    const std::unique_ptr<StreamProcessor> inner = make_(total_.Mean(KindOf(figure_)));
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
  StreamMean total_;
  SpillQueue held_;
};

// The links in a row: link i writes into the feed of link i + 1.
class ChainProcessor final : public StreamProcessor {
 public:
  ChainProcessor(const std::vector<EffectPlan>& plans, int channels, std::optional<std::int32_t> figure,
                 ByteSink* out, const LayerSinks* layers) {
    const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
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
    for (std::size_t i = 0; i < feeds_.size(); ++i) feeds_[i]->FeedTo(*links_[i + 1]);
  }

  bool Process(Bytes block) override { return Check(links_.front()->Process(block)); }

  bool Finish() override {
    for (const auto& link : links_)
      if (!link->Finish()) return Check(false);
    return true;
  }

 private:
  // A failure is the first link's that has a reason of its own (else a write failed).
  bool Check(bool ok) {
    if (ok) return true;
    for (const auto& link : links_)
      if (!link->Failure().empty()) return Fail(link->Failure());
    return false;
  }

  std::vector<std::unique_ptr<FrameFeed>> feeds_;
  std::vector<std::unique_ptr<StreamProcessor>> links_;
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
                                           std::optional<std::int32_t> figure, ByteSink& out) {
  if (plans.size() == 1 && (figure || plans.front().figure == StreamFigure::None))
    return plans.front().make(out, figure.value_or(0));
  return std::make_unique<ChainProcessor>(plans, channels, figure, &out, nullptr);
}

std::unique_ptr<StreamProcessor> MakeLayeredChain(const std::vector<EffectPlan>& plans, int channels,
                                                  std::optional<std::int32_t> figure, const LayerSinks& layers) {
  if (plans.size() == 1) return plans.front().makelayered(layers);
  return std::make_unique<ChainProcessor>(plans, channels, figure, nullptr, &layers);
}

std::unique_ptr<StreamProcessor> MakeMeasuring(const EffectPlan& plan, ByteSink& out) {
  const auto make = plan.make;
  return std::make_unique<MeasuringProcessor>(plan.figure, [make, &out](std::int32_t figure) { return make(out, figure); });
}
