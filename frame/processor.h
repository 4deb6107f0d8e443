// The streaming form of every transform of the suite.
//
// A processor takes its input stream in blocks of any size, as they arrive, and writes each output
// byte to the writer it was made with as soon as that byte is final: it holds only what its
// windows still need. Finish says that the stream has ended; the processor then writes the rest
// and flushes its writer. Feeding the whole stream as one block and then finishing gives the same
// bytes as feeding it one byte at a time: that is the processors' contract, and their tests
// check it.
//
// The RAW programs hand a processor their loaded buffer as one block; pcmsuite hands it the
// blocks it decodes; the tests hand it random block sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "raw.h"

class StreamProcessor {
 public:
  virtual ~StreamProcessor() = default;
  // Takes the next bytes of the stream. False once a write failed (the output's writer or sink
  // tells why) or the processor's own work failed (Failure() tells why); nothing more is written.
  virtual bool Process(Bytes block) = 0;
  // The stream has ended: writes what is left and flushes. False as for Process.
  virtual bool Finish() = 0;
  // Takes the last bytes of the stream and finishes: what Process and then Finish do, which a
  // processor may do without holding any of the block.
  virtual bool ProcessLast(Bytes block) { return Process(block) && Finish(); }
  // The reason of a failure of the processor's own work (a spill file that could not be written,
  // memory that could not be had), for the error line; empty when a write to the output failed.
  const std::string& Failure() const { return failure_; }

 protected:
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

 private:
  std::string failure_;
};

// Feeds the whole stream as one block, then finishes.
inline bool ProcessWhole(StreamProcessor& processor, Bytes stream) { return processor.ProcessLast(stream); }

// Feeds the stream in blocks of at most `block` bytes, then finishes.
inline bool ProcessInBlocks(StreamProcessor& processor, Bytes stream, std::size_t block) {
  for (std::size_t at = 0; at < stream.size(); at += block)
    if (!processor.Process(stream.subspan(at, std::min(block, stream.size() - at)))) return false;
  return processor.Finish();
}
