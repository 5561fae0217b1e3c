// The command line of the verbs comes from scripts and operators: any arguments are taken or
// refused, for every verb, without reading or writing out of bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/verb_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // NUL bytes separate the arguments, as they do in the kernel's argument block.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (tarnbell::Verb verb :
       {tarnbell::Verb::kUpgrade, tarnbell::Verb::kUsbWrite, tarnbell::Verb::kUartWrite}) {
    tarnbell::VerbOptions options;
    std::string problem;
    static_cast<void>(tarnbell::ParseVerbArguments(verb, args, &options, &problem));
  }
  return 0;
}
