#include "stretch_literal.h"

#include <cstring>
#include <vector>

ByteVector LiteralProcessData(const ByteVector& data, std::int32_t sequencelength, std::int32_t channels,
                              std::int32_t daverage) {
  const auto bsize = static_cast<std::int32_t>(data.size());
  // The stream with zeros after it, as far as the last frame can read: a frame that begins before
  // the end reads its missing samples (and an odd last byte its partner) as 0.
  ByteVector databuffer(data);
  databuffer.resize(data.size() + static_cast<std::size_t>(channels) * static_cast<std::size_t>(sequencelength) + 2, 0);

  ByteVector outfile;
  std::vector<std::uint8_t> outbufferp;
  std::int32_t dposition = 0, startloop = 0, endloop = 0, process = 0, outposition = 0, sizeoutbuffer = 0;
  while (dposition < bsize) {
    std::int16_t tru = 0;
    for (std::int32_t tchannels = 0; tchannels < channels; ++tchannels) {
      const std::uint8_t* working = databuffer.data() + dposition;
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(working[0] | (working[1] << 8)));
      tru = static_cast<std::int16_t>(tru + sample);
      dposition += sequencelength;
    }
    tru = static_cast<std::int16_t>(tru / channels);
    if (tru > daverage && process == 2) {
      endloop = dposition;
      if (endloop > bsize) endloop = bsize;  // the sequence stops at the end of the stream
      const std::int32_t length = endloop - startloop;
      const std::int32_t closing = 2 * channels;  // one sample frame of zeros
      sizeoutbuffer = 2 * length + closing;
      outbufferp.resize(static_cast<std::size_t>(sizeoutbuffer) + 1);
      std::memcpy(outbufferp.data(), databuffer.data() + startloop, static_cast<std::size_t>(length));
      outposition = length;
      std::memcpy(outbufferp.data() + outposition, databuffer.data() + startloop, static_cast<std::size_t>(length));
      outposition = 0;
      for (std::int32_t k = 2 * length; k < sizeoutbuffer; ++k) outbufferp[static_cast<std::size_t>(k)] = 0;
      outfile.insert(outfile.end(), outbufferp.begin(), outbufferp.begin() + sizeoutbuffer);
      startloop = dposition;
      process = 1;
    }
    if (tru < daverage) process = 2;
  }
  return outfile;
}
