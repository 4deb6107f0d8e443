/*
 * Holds the banner and usage texts of the programs in one table keyed by program name, and builds
 * the full text for a test on request. Banner puts the display name into a shared frame, while
 * Usage returns the stored text unchanged. Both look up the entry through TextsOf, so an unknown
 * name fails the same way in either.
 */
#include "program_texts.h"

#include <map>
#include <stdexcept>

namespace {

// The display name is kept apart from the table's key because the two can differ: pcmgain shows
// itself as PCMGAIN, and pcmstretch as Pcmkit.
struct Texts {
  std::string name;   // the name the banner gives the program
  std::string usage;  // after the program's path
};

const std::map<std::string, Texts>& Table() {
  // Built on the first call and kept until the program ends, so references into it stay valid
  // after the function returns.
  static const std::map<std::string, Texts> table = {
      {"pcmsmooth",
       {"PcmSmooth",
        " usage:\npcmsmooth -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
        "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
        "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"}},
      {"pcmdetail",
       {"pcmdetail",
        " usage:\npcmdetail -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
        "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
        "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"}},
      {"pcmgain",
       {"PCMGAIN",
        " usage:\nPCMGAIN -i input.raw -o output.raw -a <levelling amplitude>\n\t-s <start value> -e <endvalue>\n"
        "<levelling amplitude> is the strength of the volume levelling.\n<levelling amplitude> varies between 0 "
        "and 1.\n<start value> and <end value> are where the effect stops and ends.\nThese values must be "
        "even.\n\nOny use 16-bit RAW files!\n"}},
      {"pcmbands",
       {"PcmBands",
        " usage:\npcmbands -i input.raw -l <levels to split> -c <number of channels> -n\n"
        "Output is always to output<n>.raw\n-n Stops cut offs being generated.\n"}},
      {"pcmstretch",
       {"Pcmkit",
        " usage:\npcmkit -I input.raw -O output.raw -C <number of channels>\nPlease leave a space between all "
        "options.\n"}},
  };
  return table;
}

const Texts& TextsOf(const std::string& program) {
  const auto found = Table().find(program);
  // A name without an entry throws instead of giving an empty text, so a misspelt program name
  // shows up at once.
  if (found == Table().end()) throw std::invalid_argument("no texts for " + program);
  return found->second;
}

}  // namespace

std::string Banner(const std::string& program) {
  const std::string& name = TextsOf(program).name;
  // PCM_CONTACT_ADDRESS must be a string literal, because it is joined to its neighbours at
  // compile time, before the + operators run.
  return name + " is still in the development process.\nError reports to " PCM_CONTACT_ADDRESS ", Thank You.\n" +
         "Warning: " + name + " only works with 16-bit RAW files.\n";
}

// The text starts with a space because it follows the program's path, which the caller has to put
// in front.
std::string Usage(const std::string& program) { return TextsOf(program).usage; }
