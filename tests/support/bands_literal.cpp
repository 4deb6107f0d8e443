/*
 * Builds the cycle map, the smoothed output and the cut file of a stream of 16-bit samples, with
 * nothing carried between window means. The map gives the pass one window size per position, and
 * the cut file is the data minus the pass's output. The files hold 16-bit entries, low byte first,
 * and are read in step with the stream, so entry k belongs to position k times the step.
 */
#include "bands_literal.h"

#include "raw.h"
#include "window_mean.h"

namespace {

void Append(ByteVector& out, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

// The k-th 16-bit entry of a file, 0 when the file does not hold both of its bytes.
std::int16_t EntryOrZero(const ByteVector& file, std::int64_t k) {
  const auto at = static_cast<std::size_t>(2 * k);
  // Both bytes must be there: in a file of 5 bytes, entry 2 starts at byte 4 and gives 0.
  if (at + 1 >= file.size()) return 0;
  return SampleFromBytes(file[at], file[at + 1]);
}

}  // namespace

ByteVector LiteralGenerateMap(const ByteVector& data, std::int32_t gsequencelength, std::int32_t gchannels) {
  const Bytes gbuffer(data.data(), data.size());
  const auto gbuffsize = static_cast<std::int64_t>(data.size());
  ByteVector map;
  std::int64_t dposition = 0, starttp = 0, endtp = 0;
  std::int32_t process = 0, direction = 0;
  std::int16_t tru = 0, lasttru = 0;
  while (dposition < gbuffsize) {
    lasttru = tru;
    std::int16_t sum = 0;
    for (std::int32_t c = 0; c < gchannels; ++c) {
      // The position moves on inside this loop, so the data can end in the middle of a frame; the
      // frame is still finished, which can leave dposition past the end.
      const std::int16_t sample = dposition < gbuffsize ? SampleAt(gbuffer, dposition) : std::int16_t{0};
      sum = Low16(static_cast<std::int32_t>(sum) + sample);  // wraps after every addition
      dposition += gsequencelength;
    }
    // The division works on the wrapped sum: two channels of 30000 add up to -5536 and give -2768.
    tru = static_cast<std::int16_t>(sum / gchannels);
    if (tru > lasttru) direction = 1;
    // A turn counts only when a fall follows a rise, so a fall at the very start is not counted,
    // and equal values keep the direction. Mono means 5, 3, 6, 2 turn at 3 and at 2; the second
    // turn closes a cycle of 8 bytes, written as four entries of 8.
    if (tru < lasttru) {
      if (direction == 1) process = process + 1;
      direction = 2;
    }
    if (process == 2) {
      process = 0;
      endtp = dposition;
      // Only the stored value is cut to 16 bits: a cycle of 40000 bytes is stored as -25536, yet
      // still gets 20000 entries.
      const std::int16_t length = Low16(endtp - starttp);
      for (std::int64_t k = 0; k < (endtp - starttp) / 2; ++k) Append(map, length);
      starttp = endtp;
    }
  }
  // The stretch after the last closed cycle has no length yet, so its entries are 0, which the
  // pass turns into a half window of 0.
  for (std::int64_t k = 0; k < (dposition - starttp) / 2; ++k) Append(map, 0);
  return map;
}

std::int16_t LiteralPassSample(const ByteVector& data, std::int16_t masize, std::int64_t dposition) {
  const Bytes gbuffer(data.data(), data.size());
  const auto gbuffsize = static_cast<std::int64_t>(data.size());
  // The half window in whole samples: an odd half of the entry goes one byte toward zero.
  std::int64_t h = masize / 2;
  // Keeps both windows on sample boundaries: an entry of 10 gives 5, then 4, and -10 gives -4.
  if (h % 2 != 0) h = h > 0 ? h - 1 : h + 1;
  std::int64_t behindstart = dposition - h, behindlength = h;
  if (dposition < h) {
    behindstart = 0;
    behindlength = dposition;
  }
  std::int64_t frontlength = h;
  if (dposition + h > gbuffsize) frontlength = gbuffsize - dposition;
  const std::int16_t databehindav = Low16(DataAverage(gbuffer, behindstart, 2, behindlength));
  const std::int16_t datainfrontav = Low16(DataAverage(gbuffer, dposition, 2, frontlength));
  // The front window starts at dposition itself, so the current sample counts there and not
  // behind. The sum is taken in 32 bits because two means near 32767 would not fit in 16.
  return static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2);
}

ByteVector LiteralCalculatePass(const ByteVector& data, std::int32_t gsequencelength, const ByteVector& map) {
  const auto gbuffsize = static_cast<std::int64_t>(data.size());
  ByteVector out;
  std::int64_t entry = 0;
  for (std::int64_t dposition = 0; dposition < gbuffsize; dposition += gsequencelength)
    Append(out, LiteralPassSample(data, EntryOrZero(map, entry++), dposition));
  return out;
}

ByteVector LiteralGenerateCutoffs(const ByteVector& data, const ByteVector& output, std::int32_t sequencelength) {
  const Bytes dbuffer(data.data(), data.size());
  const auto gcbuffsize = static_cast<std::int64_t>(data.size());
  ByteVector cut;
  std::int64_t entry = 0;
  for (std::int64_t dposition = 0; dposition < gcbuffsize; dposition += sequencelength) {
    const std::int16_t outd = EntryOrZero(output, entry++);
    const std::int16_t ind = SampleAt(dbuffer, dposition);
    // The difference wraps, and adding the output back with the same wrap restores the sample:
    // 30000 minus -10000 is stored as -25536.
    Append(cut, Low16(static_cast<std::int32_t>(ind) - outd));
  }
  return cut;
}
