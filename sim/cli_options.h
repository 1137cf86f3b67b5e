// pinpad-sim's command line with CLI11: each side of the device adds its own options to one
// parser, as a group of the help. Kept apart from the device model so that only the
// simulator's start compiles the argument library.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "sim/command_side.h"
#include "sim/download_side.h"

namespace sim {

// An option whose value is read by apply into config. A value apply refuses is an error
// naming the option ("--turnaround: valor inválido x"), found while parsing, before anything is
// applied: apply first runs on a scratch copy of config.
template <typename Config>
CLI::Option* AddParsedOption(CLI::App& app, const std::string& name, const std::string& typeName,
                             const std::string& help, Config& config,
                             std::function<bool(const std::string& value, Config& config)> apply) {
  CLI::Option* option = app.add_option_function<std::string>(
      name, [&config, apply](const std::string& value) { apply(value, config); }, help);
  option->type_name(typeName);
  option->check(CLI::Validator(
      [&config, apply](std::string& value) -> std::string {
        Config scratch = config;
        return apply(value, scratch) ? std::string() : "valor inválido " + value;
      },
      std::string()));
  return option;
}

void AddCommandOptions(CLI::App& app, CommandConfig& config);
void AddDownloadOptions(CLI::App& app, DownloadConfig& config);

}  // namespace sim
