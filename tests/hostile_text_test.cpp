// Text planted by whoever controls a source the program shows (the pinpad, the system's
// port names and USB strings, a process's name, a record file's fields and names) against
// every output that shows it: the terminal, the run log, the bench's table, --list-ports
// and its JSON, the window's log and boxes, --report and its CSV. In none of them may a
// control, a bidirectional override or a byte that is not UTF-8 arrive raw; each shows
// the planted text in its escaped form, so the text is there and can still be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/terminal/exit_codes.h"
#include "app/windows/window_ui.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;

// Planted where UTF-8 is expected: an OSC 52 (the terminal's clipboard write) ended by BEL,
// a line feed that would forge a line, a right-to-left override, the C1 CSI, a typed "\x1B"
// that would pass for an escaped ESC, a zero-width space that hides in a name, a byte that is
// not UTF-8.
const std::string kPlanted =
    "A\x1B]52;c;ZWNobw==\x07"
    "B\nC\xE2\x80\xAE"
    "D\xC2\x9B"
    "F\\x1BG\xE2\x80\x8B"
    "E\xFF";
const std::string kShown = "A\\x1B]52;c;ZWNobw==\\x07B\\x0AC\\xE2\\x80\\xAED\\xC2\\x9BF\\x5Cx1BG\\xE2\\x80\\x8BE\\xFF";
// The same, shorter, for a file's name, which the report's lines cut to their width.
const std::string kPlantedName =
    "A\x1B]52;c;\x07"
    "B\nC\xE2\x80\xAE"
    "D\xC2\x9B"
    "F\\x1BG\xE2\x80\x8B"
    "E\xFF";
const std::string kShownName = "A\\x1B]52;c;\\x07B\\x0AC\\xE2\\x80\\xAED\\xC2\\x9BF\\x5Cx1BG\\xE2\\x80\\x8BE\\xFF";
// A JSON file holds UTF-8 only: the same but the last byte.
const std::string kPlantedJson = "A\\u001b]52;c;ZWNobw==\\u0007B\\nC\\u202eD\\u009bF\\\\x1BG\\u200b";
const std::string kShownJson = "A\\x1B]52;c;ZWNobw==\\x07B\\x0AC\\xE2\\x80\\xAED\\xC2\\x9BF\\x5Cx1BG\\xE2\\x80\\x8B";
// The pinpad's identity is Windows-1252, its columns six to twenty characters, stripped of
// blanks and controls at their ends.
const std::string kPlantedMaker = "V\x1B]52;c;\x07\nX";
const std::string kShownMaker = "V\\x1B]52;c;\\x07\\x0AX";
const std::string kPlantedVersion = "v\x1B\n\x07.3";
const std::string kShownVersion = "v\\x1B\\x0A\\x07.3";

// The first byte in output that acts instead of being read, as "at N: \xHH"; empty when
// there is none. Line feeds (and a carriage return before one) are the output's own line ends.
std::string RawByte(const std::string& output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto b = static_cast<unsigned char>(output[i]);
    std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool bad = length == 0 || i + length > output.size() || (b >= 0xC0 && b < 0xC2) || b > 0xF4;
    char32_t cp = length == 1 ? char32_t{b} : static_cast<char32_t>(b & (0x7Fu >> length));
    for (std::size_t k = 1; !bad && k < length; ++k) {
      const auto next = static_cast<unsigned char>(output[i + k]);
      bad = (next & 0xC0) != 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    const bool lineEnd = b == '\n' || (b == '\r' && i + 1 < output.size() && output[i + 1] == '\n');
    const bool acts = (cp < 0x20 && !lineEnd) || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069);
    if (bad || acts) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      return "at " + std::to_string(i) + ": " + hex;
    }
    i += length - 1;
  }
  return {};
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Output {
  std::string name;
  std::string text;
};
using Outputs = std::vector<Output>;

// A folder of its own for each case.
fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("pinpadfix-hostile-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// pinpadfix-cli with args on os: what it printed on each stream and the run logs it wrote.
void Cli(platform::SimPlatform& os, const fs::path& dir, const std::string& name, std::vector<std::string> args,
         Outputs& outputs) {
  const fs::path logs = dir / ("logs-" + name);
  const bool report = !args.empty() && (args[0] == "--report" || args[0] == "--list-ports");
  if (!report) args.insert(args.end(), {"--run-log", logs.string()});
  std::ostringstream out;
  std::ostringstream err;
  app::RunCli(args, os, app::CliStreams{out, err, false});
  outputs.push_back({name + " out", out.str()});
  outputs.push_back({name + " err", err.str()});
  std::error_code code;
  for (fs::directory_iterator it(logs, code), end; !code && it != end; it.increment(code))
    outputs.push_back({name + " run log", ReadAll(it->path())});
}

// A window reduced to what the shared click sees of it: its log and its boxes.
class Window final : public app::WindowUi {
 public:
  Outputs Click(platform::Platform& os, const fs::path& dir) {
    SetEvidence(Evidence{dir / "window-logs", (dir / "window.jsonl").string()});
    RunCorrection(os);
    Outputs outputs{{"window log", log_}, {"window boxes", boxes_}};
    for (fs::directory_iterator it(dir / "window-logs"), end; it != end; ++it)
      outputs.push_back({"window run log", ReadAll(it->path())});
    return outputs;
  }
  std::string MemoText() const override { return memo_; }
  void AddLogLine(const std::string& line) override {
    memo_ += (memo_.empty() ? "" : "\n") + line;
    log_ += line + "\n";
  }
  void ShowNotice(const app::Notice& notice) override { boxes_ += notice.title + "\n" + notice.text + "\n"; }
  bool Confirm(const app::Notice& question) override {
    ShowNotice(question);
    return false;
  }

 protected:
  void SetMemoText(const std::string& text) override { memo_ = text; }
  void SetButtonVisible(bool) override {}
  void ProcessMessages() override {}
  void ShowProgress(int, const std::string&) override {}
  void HideProgress() override {}
  void ShowStatus(const std::string&) override {}

 private:
  std::string memo_;
  std::string log_;    // every line it was given
  std::string boxes_;  // every box's title and text
};

// The JSON's string at the pointer, as a script reading the JSON would print it.
Output JsonField(const std::string& name, const std::string& json, const char* pointer) {
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return {name + " (not JSON)", json};
  const nlohmann::json::json_pointer at(pointer);
  return {name + " " + pointer, parsed.contains(at) ? parsed[at].get<std::string>() : std::string("(missing)")};
}

struct Case {
  const char* source;
  std::string shown;
  std::function<Outputs(const fs::path& dir)> outputs;
  std::vector<std::string> showing;  // the outputs that show the planted text (escaped)
};

TEST(HostileText, NoOutputShowsItRaw) {
  const std::vector<Case> cases = {
      {"the pinpad's identity",
       kShownMaker,
       [](const fs::path& dir) {
         Outputs outputs;
         platform::SimPlatform os;
         sim::PinpadDevice device;
         device.Config().command.maker = kPlantedMaker;
         os.AddPort("COM1", &device);
         Cli(os, dir, "single", {"--port", "COM1"}, outputs);
         Cli(os, dir, "bench", {"--all", "--record", (dir / "bench.jsonl").string()}, outputs);
         const Outputs window = Window().Click(os, dir);
         outputs.insert(outputs.end(), window.begin(), window.end());
         return outputs;
       },
       {"single out", "single run log", "bench out", "bench run log", "window log", "window run log"}},
      {"the version --verify reads back",
       kShownVersion,
       [](const fs::path& dir) {
         Outputs outputs;
         platform::SimPlatform os;
         sim::PinpadDevice device;
         device.Config().turnaroundMs = 1;
         device.Config().rebootAfterLoadMs = 1000;
         device.Config().rebootVersion = kPlantedVersion;
         os.AddPort("COM1", &device);
         Cli(os, dir, "verify", {"--port", "COM1", "--verify", "--record", (dir / "r.jsonl").string()}, outputs);
         return outputs;
       },
       {"verify err", "verify run log"}},
      {"a USB device's product string",
       kShown,
       [](const fs::path& dir) {
         Outputs outputs;
         platform::SimPlatform os;
         sim::PinpadDevice device;
         device.Config().command.maker = "ACME";
         os.AddPort("COM1", &device);
         platform::PortDescription usb;
         usb.product = kPlanted;
         usb.serialNumber = kPlanted;
         os.SetDescription("COM1", usb);
         Cli(os, dir, "search", {}, outputs);
         Cli(os, dir, "list", {"--list-ports"}, outputs);
         std::ostringstream json;
         std::ostringstream err;
         app::RunCli({"--list-ports", "--json"}, os, app::CliStreams{json, err, false});
         outputs.push_back(JsonField("list json", json.str(), "/0/produto"));
         outputs.push_back(JsonField("list json", json.str(), "/0/descricao"));
         outputs.push_back({"list json", json.str()});
         const Outputs window = Window().Click(os, dir);
         outputs.insert(outputs.end(), window.begin(), window.end());
         return outputs;
       },
       {"search out", "search run log", "list out", "list json /0/produto", "list json /0/descricao", "window log",
        "window run log"}},
      {"a port's name",
       kShown,
       [](const fs::path& dir) {
         Outputs outputs;
         platform::SimPlatform os;
         os.AddPort(kPlanted, nullptr);
         Cli(os, dir, "search", {}, outputs);
         Cli(os, dir, "bench", {"--all", "--record", (dir / "bench.jsonl").string()}, outputs);
         Cli(os, dir, "list", {"--list-ports"}, outputs);
         const Outputs window = Window().Click(os, dir);
         outputs.insert(outputs.end(), window.begin(), window.end());
         return outputs;
       },
       {"search out", "search run log", "bench out", "bench run log", "list out", "window log", "window boxes",
        "window run log"}},
      {"a busy port's holder",
       kShown,
       [](const fs::path& dir) {
         Outputs outputs;
         platform::SimPlatform os;
         sim::PinpadDevice device;
         os.AddPort("COM1", &device);
         os.SetHeldByOther("COM1", true);
         os.SetHolder("COM1", platform::PortHolder{kPlanted, 42});
         Cli(os, dir, "busy", {"--port", "COM1"}, outputs);
         Cli(os, dir, "search", {}, outputs);
         Cli(os, dir, "bench", {"--all", "--record", (dir / "bench.jsonl").string()}, outputs);
         Cli(os, dir, "list", {"--list-ports"}, outputs);
         std::ostringstream json;
         std::ostringstream err;
         app::RunCli({"--list-ports", "--json"}, os, app::CliStreams{json, err, false});
         outputs.push_back(JsonField("list json", json.str(), "/0/ocupante/programa"));
         const Outputs window = Window().Click(os, dir);
         outputs.insert(outputs.end(), window.begin(), window.end());
         return outputs;
       },
       {"busy err", "busy run log", "search out", "search run log", "bench err", "bench run log", "list out",
        "list json /0/ocupante/programa", "window log", "window boxes", "window run log"}},
      {"a record's fields",
       kShownJson,
       [](const fs::path& dir) {
         std::ofstream(dir / "PDV01.jsonl", std::ios::binary)
             << "{\"resultado\":\"falha na carga\",\"maquina\":\"" << kPlantedJson << "\",\"modelo\":\"" << kPlantedJson
             << "\",\"porta\":\"" << kPlantedJson << "\",\"falha\":\"" << kPlantedJson << "\"}\n"
             << "{\"resultado\":\"" << kPlantedJson << "\",\"inicio\":\"" << kPlantedJson << "\"}\n";
         Outputs outputs;
         platform::SimPlatform os;
         Cli(os, dir, "report", {"--report", dir.string()}, outputs);
         Cli(os, dir, "csv", {"--report", dir.string(), "--csv"}, outputs);
         return outputs;
       },
       {"report out", "csv out"}},
#ifndef _WIN32  // a Windows file name holds no controls
      {"a file's name",
       kShownName,
       [](const fs::path& dir) {
         const fs::path named = dir / (kPlantedName + ".jsonl");
         std::ofstream(named, std::ios::binary) << "{\"resultado\":\"corrigido\"}\nnot a record\n";
         Outputs outputs;
         platform::SimPlatform os;
         Cli(os, dir, "report", {"--report", named.string()}, outputs);
         Cli(os, dir, "csv", {"--report", dir.string(), "--csv"}, outputs);
         // A run that fails names its run log; here in a folder of that name.
         std::ostringstream out;
         std::ostringstream err;
         app::RunCli({"--run-log", (dir / kPlantedName).string()}, os, app::CliStreams{out, err, false});
         outputs.push_back({"failed run out", out.str()});
         outputs.push_back({"failed run err", err.str()});
         return outputs;
       },
       {"report out", "csv out", "failed run err"}},
#endif
  };
  for (const Case& c : cases) {
    const fs::path dir = Scratch(std::to_string(&c - cases.data()));
    const Outputs outputs = c.outputs(dir);
    ASSERT_FALSE(outputs.empty()) << c.source;
    for (const Output& o : outputs) EXPECT_EQ(RawByte(o.text), "") << c.source << " in " << o.name << ":\n" << o.text;
    for (const std::string& name : c.showing) {
      // The CSV keeps a line feed a line break, inside its cell's quotes (RFC 4180).
      std::string shown = c.shown;
      for (std::size_t at = 0; name == "csv out" && (at = shown.find("\\x0A", at)) != std::string::npos;)
        shown.replace(at, 4, "\n");
      const auto shows = [&](const Output& o) { return o.name == name && o.text.find(shown) != std::string::npos; };
      EXPECT_TRUE(std::any_of(outputs.begin(), outputs.end(), shows)) << c.source << " not shown in " << name;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
