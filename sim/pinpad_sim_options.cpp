#include "sim/pinpad_sim_options.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "text/cp1252.h"
#include "sim/cli_options.h"
#include "sim/options.h"

namespace sim {
namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ParseCanReply(const std::string& mode, CommandConfig& config) {
  std::uint32_t count = 0;
  if (mode == "at-once") {
    config.canReply = CanReply::kAtOnce;
  } else if (mode == "never") {
    config.canReply = CanReply::kNever;
  } else if (mode.rfind("delay:", 0) == 0 && ParseCount(mode.substr(6), config.canDelayMs)) {
    config.canReply = CanReply::kAfterDelay;
  } else if (mode.rfind("noise:", 0) == 0 && ParseCount(mode.substr(6), count)) {
    config.canReply = CanReply::kAfterNoise;
    config.noiseBeforeEot.assign(count, 'x');
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<int> ParseProgramOptions(int argc, char** argv, ProgramOptions& options) {
  CLI::App app("A simulated pinpad on a pseudo-terminal. Prints the path of the device end on its first\n"
               "line, then runs the device model in real time until it is stopped. On exit (SIGINT,\n"
               "SIGTERM or --exit-after-eot) a summary goes to standard output.",
               "pinpad-sim");
  app.get_formatter()->column_width(32);
  const std::string general = "Simulator";
  const std::string command = "Command protocol (19,200 baud)";
  app.set_help_flag("-h,--help", std::string("print this help"))->group(general);
  app.add_option("--path-file", options.pathFile, std::string("also write the device path to FILE"))
      ->type_name("FILE")
      ->group(general);
  app.add_option("--link", options.link, std::string("make PATH a symbolic link to the device"))
      ->type_name("PATH")
      ->group(general);
  app.add_flag("--pace", options.pace, std::string("hold every byte for its wire time at the host's speed"))
      ->group(general);
  app.add_flag("--start-in-download-mode", options.config.startInDownloadMode,
               std::string("start as an interrupted load leaves the pinpad: in download\n"
                           "mode at 460,800 baud, waiting for the download's ENQ and deaf\n"
                           "to the command protocol"))
      ->group(general);
  app.add_flag("--exit-after-eot", options.exitAfterEot,
               std::string("end by itself once the download has ended with EOT"))
      ->group(general);
  std::string expectFile;
  app.add_option_function<std::string>(
         "--expect",
         [&options, &expectFile](const std::string& file) {
           expectFile = file;
           options.expected = ReadWholeFile(file);
         },
         std::string("judge the received DL_ZIP.zip against FILE; the exit code\n"
                     "is then 0 only when it arrived byte for byte"))
      ->type_name("FILE")
      ->group(general);
  app.add_option("--record", options.recordFile,
                 std::string("write what the device received as JSON to FILE on exit"))
      ->type_name("FILE")
      ->group(general);
  AddParsedOption<DeviceConfig>(
      app, "--turnaround", "MS", "delay before every reply", options.config,
      [](const std::string& value, DeviceConfig& c) { return ParseCount(value, c.turnaroundMs); })
      ->group(general);
  CLI::Option* reboot = AddParsedOption<DeviceConfig>(
      app, "--reboot-after-load", "MS",
      "after the download's EOT, restart: silent for MS, then answer\n"
      "again in command mode as the corrected version (--reboot-version);\n"
      "with --link, the link is gone while it restarts, as a USB pinpad\n"
      "leaves the port list",
      options.config, [](const std::string& value, DeviceConfig& c) {
        std::uint32_t ms = 0;
        if (!ParseCount(value, ms)) return false;
        c.rebootAfterLoadMs = ms;
        return true;
      });
  reboot->group(general)->excludes("--exit-after-eot");
  AddParsedOption<DeviceConfig>(app, "--reboot-version", "TEXT",
                                          "the version it answers with after the restart (default v4.30z)",
                                          options.config,
                                          [](const std::string& value, DeviceConfig& c) {
                                            c.rebootVersion = cp1252::FromUtf8(value);
                                            return true;
                                          })
      ->group(general)
      ->needs(reboot);
  AddParsedOption<CommandConfig>(app, "--can-reply", "MODE", "at-once (default), never, delay:MS, noise:COUNT",
                                           options.config.command, ParseCanReply)
      ->group(command);
  AddCommandOptions(app, options.config.command);
  AddDownloadOptions(app, options.config.download);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "pinpad-sim: " << error.what() << "\n";
    return 64;
  }
  if (app.count("--expect") > 0 && !options.expected) {
    std::cerr << "pinpad-sim: --expect: cannot read " << expectFile << "\n";
    return 64;
  }
  return std::nullopt;
}

}  // namespace sim
