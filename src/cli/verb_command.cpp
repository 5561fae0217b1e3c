/*
 * Dispatches on the command line's first argument: help and version print directly, list goes to
 * its own command, and the procedure verbs have their arguments parsed and are then run over UART
 * or USB. Each usage error prints its problem and the full usage on err and returns the
 * unrecognised-command status.
 */
#include "cli/verb_command.h"

#include "cli/command_line_mode.h"
#include "cli/list_command.h"
#include "cli/uart_verb.h"
#include "cli/usage_text.h"
#include "cli/usb_verb.h"
#include "cli/verb_options.h"
#include "common/version.h"
#include "workspace/environment.h"

namespace tarnbell {
namespace {

int UsageError(const std::string& problem, std::FILE* err) {
  std::fprintf(err, "tarnbell: %s\n%s", problem.c_str(), kUsageText);
  std::fflush(err);
  return kExitUnrecognisedCommand;
}

}  // namespace

// Accepts the same names RunVerb handles, so a true here never sends an unknown name into
// RunVerb's kUpgrade default.
bool IsVerb(std::string_view first_argument) {
  Verb verb;
  return VerbFromName(first_argument, &verb) || first_argument == "list" ||
         first_argument == "--help" || first_argument == "-h" || first_argument == "--version";
}

int RunVerb(const std::vector<std::string>& args, const Environment& environment, std::FILE* out,
            std::FILE* err) {
  const std::string& name = args.at(0);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "--help" || name == "-h" || name == "--version") {
    // --help, -h and --version take nothing after them; any extra argument is a usage error.
    if (!rest.empty()) return UsageError(name + " takes no arguments", err);
    if (name == "--version") {
      std::fprintf(out, "tarnbell %s\n", kTarnbellVersion);
    } else {
      std::fputs(kUsageText, out);
    }
    std::fflush(out);
    return kExitOk;
  }
  if (name == "list") return RunListCommand(rest, environment.drives, out);

  Verb verb = Verb::kUpgrade;
  // If the name is not a procedure, verb stays kUpgrade.
  VerbFromName(name, &verb);
  VerbOptions options;
  std::string problem;
  if (!ParseVerbArguments(verb, rest, &options, &problem)) return UsageError(problem, err);
  if (!options.port_paths.empty()) {
    // The drives do not tell the boards' USB port paths yet: nothing could ever match.
    return UsageError("--port-path is not available: the boards' USB port paths are not known",
                      err);
  }
  // --records: run records are not written by the command line yet; the value is checked only.
  return verb == Verb::kUartWrite ? RunUartVerb(options, environment, out, err)
                                  : RunUsbVerb(options, environment, out, err);
}

}  // namespace tarnbell
