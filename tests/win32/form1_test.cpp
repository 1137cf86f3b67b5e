// The Windows window: its layout from the resource template, and clicks that run the shared
// correction flow in virtual time against the simulated pinpad, with the message boxes
// recorded as MessageBoxA would have received them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cctype>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/paced_loads.h"
#include "app/evidence/machine_name.h"
#include "app/flow/correction.h"
#include "text/cp1252.h"
#include "app/windows/win32/form1.h"
#include "app/windows/win32/taskbar_progress.h"
#include "sim/sim_platform.h"
#include "platform/win32/windows_api.h"

#include <commctrl.h>
#include <psapi.h>
#include "resources/texts.h"
#include "resources/win32_ids.h"
#include "resources/window_layout.h"
#include "sim/pinpad_device.h"
#include "tests/stand_in.h"

namespace {

using app::win32::TForm1;

std::string WindowText(HWND window) {
  char buffer[2048];
  const int n = GetWindowTextA(window, buffer, sizeof buffer);
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool HasStyle(HWND window, LONG_PTR style) { return (GetWindowLongPtrA(window, GWL_STYLE) & style) == style; }

// The width of a control's text in the control's own font, as the system draws it.
int TextWidth(HWND control) {
  const std::string text = WindowText(control);
  HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return extent.cx;
}

// The button at `dpi`: its designed right edge, top and height, and the designed width or
// its text's width and a margin on either side, whichever is more.
void ExpectButtonFitsItsText(HWND dialog, HWND button, HWND bar, int dpi) {
  RECT r;
  GetWindowRect(button, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  const int needed = TextWidth(button) + 2 * MulDiv(layout::kButtonTextMarginPixels, dpi, 96);
  EXPECT_EQ(r.right, MulDiv(layout::kButton.left, dpi, 96) + MulDiv(layout::kButton.width, dpi, 96)) << dpi;
  EXPECT_EQ(r.top, MulDiv(layout::kButton.top, dpi, 96)) << dpi;
  EXPECT_EQ(r.bottom - r.top, MulDiv(layout::kButton.height, dpi, 96)) << dpi;
  EXPECT_EQ(r.right - r.left, std::max(MulDiv(layout::kButton.width, dpi, 96), needed))
      << dpi << " dpi, text and margins " << needed << " px";
  RECT b;
  GetWindowRect(bar, &b);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&b), 2);
  EXPECT_EQ((std::vector<LONG>{b.left, b.top, b.right, b.bottom}),
            (std::vector<LONG>{r.left, r.top, r.right, r.bottom}))
      << dpi << ": the bar takes the button's place";
}

// Lines as the memo control shows them: Windows-1252, CR LF between lines.
std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return cp1252::FromUtf8(text);
}

std::vector<std::string> Instructions() { return {std::begin(texts::kInstructions), std::end(texts::kInstructions)}; }

struct Box {
  HWND owner;
  std::string text;
  std::string title;
  UINT style;
  std::string memo;  // what the memo control showed while the box was up
  bool buttonVisible;
  std::uint32_t atMs;
  bool barVisible;
  int barPos;
  std::string barText;  // beside the bar, Windows-1252
};

// Whether the memo's lines, as the control wraps them, take more rows than it shows.
bool MemoOverflows(HWND memo) {
  RECT area{};
  SendMessageA(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
  HDC dc = GetDC(memo);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(memo, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(memo, dc);
  return SendMessageA(memo, EM_GETLINECOUNT, 0, 0) * metrics.tmHeight > area.bottom - area.top;
}

class Form1Test : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "COM3";

  Form1Test() : form(os, GetModuleHandleA(nullptr)) {
    form.SetMessageBoxFunction([this](HWND owner, const char* text, const char* title, UINT style) {
      boxes.push_back(Box{owner, text, title, style, WindowText(form.memoMsg), HasStyle(form.cmdProsseguir, WS_VISIBLE),
                          os.TickCount(), HasStyle(form.barProgresso, WS_VISIBLE),
                          static_cast<int>(SendMessageA(form.barProgresso, PBM_GETPOS, 0, 0)),
                          WindowText(form.lblProgresso)});
      return (style & MB_YESNO) != 0 ? reply : IDOK;
    });
    device.Config().turnaroundMs = 1;
    // No run log or record line unless a test asks: the log's closing line would be in every
    // memo the other tests compare.
    form.SetEvidence(std::nullopt);
  }
  void SetUp() override { ASSERT_TRUE(form.Create(false)); }

  // The operator's click, through the button control and the dialog's WM_COMMAND.
  void Click() {
    start = os.TickCount();
    SendMessageA(form.cmdProsseguir, BM_CLICK, 0, 0);
  }

  platform::SimPlatform os;
  sim::PinpadDevice device;
  TForm1 form;
  std::vector<Box> boxes;
  std::uint32_t start = 0;
  int reply = IDYES;  // the operator's answer to a Yes/No box
};

TEST_F(Form1Test, LayoutFromTheTemplate) {
  const HWND dialog = form.Handle();
  // The template's caption; a stand-in build marks it.
  EXPECT_EQ(WindowText(dialog), cp1252::FromUtf8(std::string(texts::kCaption) +
                                                 (testing_standin::EmbeddedIsStandIn() ? " (demonstração)" : "")));
  EXPECT_EQ(WindowText(form.cmdProsseguir), texts::kButton);
  EXPECT_EQ(WindowText(form.memoMsg), Shown(Instructions()));

  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, layout::kClientWidth);
  EXPECT_EQ(client.bottom, layout::kClientHeight);
  auto placed = [dialog](HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  // As drawn, or wider to the left where the face the system found needs it.
  ExpectButtonFitsItsText(dialog, form.cmdProsseguir, form.barProgresso, 96);
  EXPECT_EQ(placed(form.memoMsg), (std::vector<LONG>{8, 8, 401, 137}));
  // The load's bar: in the button's place, hidden until a load begins.
  ASSERT_NE(form.barProgresso, nullptr);
  char barClass[64] = {};
  GetClassNameA(form.barProgresso, barClass, sizeof barClass);
  EXPECT_STREQ(barClass, PROGRESS_CLASSA);
  EXPECT_EQ(placed(form.barProgresso), placed(form.cmdProsseguir));
  EXPECT_FALSE(HasStyle(form.barProgresso, WS_VISIBLE));

  // Dialog frame with a close box only: fixed size, no minimise or maximise box.
  EXPECT_TRUE(HasStyle(dialog, WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  EXPECT_FALSE(GetWindowLongPtrA(dialog, GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  // The memo: multi-line, read-only, no border of any kind.
  EXPECT_TRUE(HasStyle(form.memoMsg, ES_MULTILINE | ES_READONLY));
  EXPECT_FALSE(GetWindowLongPtrA(form.memoMsg, GWL_STYLE) & WS_BORDER);
  EXPECT_FALSE(GetWindowLongPtrA(form.memoMsg, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  // The six instruction lines fit: no scroll bar until a run's lines do not.
  EXPECT_FALSE(GetWindowLongPtrA(form.memoMsg, GWL_STYLE) & WS_VSCROLL);
  // Tab order: the button, then the memo.
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), form.cmdProsseguir);
  EXPECT_EQ(GetNextDlgTabItem(dialog, form.cmdProsseguir, FALSE), form.memoMsg);

  struct FontCase {
    HWND control;
    LONG largest;   // heights are negative
    LONG smallest;  // the log's may be reduced to fit the instructions, down to 11 px
    LONG weight;
    const char* face;
  };
  for (const FontCase& f : {FontCase{form.cmdProsseguir, -16, -16, FW_BOLD, "MS Sans Serif"},
                            FontCase{form.memoMsg, -16, -11, FW_NORMAL, "Tahoma"}}) {
    LOGFONTA font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageA(f.control, WM_GETFONT, 0, 0));
    ASSERT_NE(handle, nullptr) << f.face;
    ASSERT_EQ(GetObjectA(handle, sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_GE(font.lfHeight, f.largest) << f.face;
    EXPECT_LE(font.lfHeight, f.smallest) << f.face;
    EXPECT_EQ(font.lfWeight, f.weight) << f.face;
    EXPECT_STREQ(font.lfFaceName, f.face);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET) << f.face;
  }
  LOGFONTA base{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof base, &base);
  EXPECT_STREQ(base.lfFaceName, "MS Sans Serif");

  EXPECT_NE(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), 0);
}

// The help desk's evidence of a run the operator has closed: the run log, named as the last
// line behind the box, and the record line in the same record file as the bench's.
TEST_F(Form1Test, AFailedRunLeavesARunLogAndARecordLine) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("pinpadfix_form1_evidence_" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  form.SetEvidence(app::WindowUi::Evidence{folder / "runs", (folder / "corrections.jsonl").string()});
  device.Config().command.maker = "INGENICO";
  os.AddPort(kPort, &device);
  Click();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, cp1252::FromUtf8(texts::kWrongPinpadTitle));
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder / "runs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string named = cp1252::FromUtf8(texts::kRunLogNamed + logs[0].string());
  const std::string& memo = boxes[0].memo;
  ASSERT_GE(memo.size(), named.size());
  EXPECT_EQ(memo.substr(memo.size() - named.size()), named) << memo;

  std::ifstream logFile(logs[0], std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(logFile), {});
  for (const std::string& expected :
       {std::string(texts::kRunLogFrontEnd) + "janela\r\n", std::string(texts::kDetectedLine) + kPort,
        texts::kRunLogNotice + std::string(texts::kWrongPinpadTitle) + ": " + texts::kWrongMakerText,
        texts::kRunLogIdentity + std::string("INGENICO"), texts::kRunLogOutcome + std::string("interrompido"),
        std::string(" ms COM3 >> ")}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n---\n" << log;
  }
  std::ifstream recordFile(folder / "corrections.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(recordFile, line));
  EXPECT_NE(line.find("\"interface\":\"janela\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"porta\":\"COM3\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"maquina\":\"" + app::MachineName() + "\""), std::string::npos) << line;
  EXPECT_FALSE(std::getline(recordFile, line)) << "a second record line: " << line;
  logFile.close();
  recordFile.close();
  fs::remove_all(folder);
}

struct RunCase {
  const char* what = "";
  bool pinpad = false;
  const char* maker = "";
  const char* version = "";
  const char* text = "";
  const char* title = "";
  UINT style = 0;
  bool ends = false;  // the program ends after the box
  int barAtBox = 0;   // the bar's position while the box is up; -1: no load, no bar
  // The search's lines the log keeps below the instructions after the run (the not-found box).
  std::vector<std::string> kept{};
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class Form1Run : public Form1Test, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Form1Run, OneBoxOwnedByTheWindowThenIdleOrTheEnd) {
  const RunCase& c = GetParam();
  os.AddPort("COM1", nullptr);
  if (c.pinpad) {
    device.Config().command.maker = c.maker;
    device.Config().command.version = c.version;
    os.AddPort(kPort, &device);
  }
  Click();

  ASSERT_EQ(boxes.size(), 1u);
  const Box& box = boxes[0];
  EXPECT_EQ(box.owner, form.Handle());
  EXPECT_EQ(box.text, cp1252::FromUtf8(c.text));
  EXPECT_EQ(box.title, cp1252::FromUtf8(c.title));
  EXPECT_EQ(box.style, c.style);  // the icon alone: one OK button, no other flag
  EXPECT_FALSE(box.buttonVisible);
  EXPECT_EQ(box.barVisible, c.barAtBox >= 0);
  if (c.barAtBox >= 0) {
    EXPECT_EQ(box.barPos, c.barAtBox);
  }
  EXPECT_EQ(form.Terminated(), c.ends);

  // The run is over: instructions and button are back, with the run's lines below them as
  // they stood at its box (the search's, for the not-found box), and those in view.
  EXPECT_EQ(WindowText(form.memoMsg), Shown(Instructions()) + "\r\n\r\n" + box.memo);
  if (!c.kept.empty()) {
    EXPECT_EQ(box.memo, Shown(c.kept));
  }
  // The caret at the end of the text: the control is asked to bring the last line into
  // view (EM_SCROLLCARET), as for every log line; the lines no longer fit, and the memo has
  // its scroll bar.
  DWORD selStart = 0;
  DWORD selEnd = 0;
  SendMessageA(form.memoMsg, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
  EXPECT_EQ(selEnd, static_cast<DWORD>(GetWindowTextLengthA(form.memoMsg)));
  EXPECT_EQ(HasStyle(form.memoMsg, WS_VSCROLL), MemoOverflows(form.memoMsg));
  std::string joined = WindowText(form.memoMsg);
  for (std::size_t at; (at = joined.find("\r\n")) != std::string::npos;) joined.replace(at, 2, "\n");
  EXPECT_EQ(cp1252::FromUtf8(form.MemoText()), joined);
  EXPECT_TRUE(HasStyle(form.cmdProsseguir, WS_VISIBLE));
  EXPECT_FALSE(HasStyle(form.barProgresso, WS_VISIBLE));
  EXPECT_EQ(os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Form1Run,
    ::testing::Values(
        RunCase{.what = "no pinpad",
                .pinpad = false,
                .maker = "",
                .version = "",
                .text = "Pinpad não foi encontrado. Por favor, verifique se ele está ligado e feche qualquer outro "
                        "programa que possa estar interferindo\nA porta COM1 não respondeu",
                .title = texts::kNotFoundTitle,
                .style = MB_ICONERROR,
                .ends = false,
                .barAtBox = -1,
                .kept = {"Procurando o pinpad nas portas: COM1", "A porta COM1 não respondeu"}},
        RunCase{.what = "wrong maker",
                .pinpad = true,
                .maker = "INGENICO",
                .version = "v4.30y",
                .text = texts::kWrongMakerText,
                .title = texts::kWrongPinpadTitle,
                .style = MB_ICONERROR,
                .ends = false,
                .barAtBox = -1},
        RunCase{.what = "already corrected",
                .pinpad = true,
                .maker = "VERIFONE",
                .version = "V4.30Z",
                .text = texts::kAlreadyCorrectedText,
                .title = texts::kCorrectedTitle,
                .style = MB_ICONINFORMATION,
                .ends = true,
                .barAtBox = -1},
        RunCase{.what = "corrected now",
                .pinpad = true,
                .maker = "VERIFONE",
                .version = "v4.30y",
                .text = texts::kSuccessText,
                .title = texts::kCorrectedTitle,
                .style = MB_ICONINFORMATION,
                .ends = true,
                .barAtBox = 100}),
    testing_names::ByWhat());

TEST_F(Form1Test, TheLogShowsEveryStepInTheControlDuringACorrection) {
  os.AddPort(kPort, &device);
  Click();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].memo,
            Shown({std::string(texts::kSearchLine) + kPort, std::string(texts::kDetectedLine) + kPort,
                   "Pinpad VERIFONE VX810;", "Versão v4.30y", texts::kDownloadingLine, texts::kDoneLine}));
  ASSERT_EQ(device.Record().download.files.size(), 3u);
  EXPECT_EQ(device.Record().download.files[2].data.size(), 365537u);
}

// Closing the window while the pinpad is awaited ends the wait at its next pump instead of
// after the response time limit; the window goes only once the run has ended.
// A pinpad left in download mode: a Yes/No box with the question icon, owned by the window;
// No ends the run with no other box, Yes loads the pinpad.
TEST_F(Form1Test, APinpadLeftInDownloadModeIsAskedAboutInAYesNoBox) {
  device.Config().startInDownloadMode = true;
  sim::PinpadDevice left(device.Config());
  os.AddPort(kPort, &left);
  reply = IDNO;
  Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(boxes[0].owner, form.Handle());
  EXPECT_EQ(boxes[0].title, cp1252::FromUtf8(texts::kInterruptedLoadTitle));
  EXPECT_EQ(boxes[0].text, cp1252::FromUtf8("Foi encontrado na porta COM3 um pinpad com uma carga interrompida. "
                                            "Deseja carregar o software agora?"));
  EXPECT_EQ(boxes[0].memo,
            Shown({std::string(texts::kSearchLine) + kPort, std::string(texts::kInterruptedLoadLine) + kPort}));
  EXPECT_EQ(left.Record().download.packets, 0u);
  // After the no, the run's lines stay below the instructions, the last saying the pinpad
  // takes no cards until it is loaded.
  EXPECT_NE(WindowText(form.memoMsg).find(cp1252::FromUtf8(texts::kResumeDeclinedLine)), std::string::npos)
      << WindowText(form.memoMsg);

  reply = IDYES;
  Click();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].text, cp1252::FromUtf8(texts::kSuccessText));
  EXPECT_EQ(boxes[2].style, static_cast<UINT>(MB_ICONINFORMATION));
  const sim::ReceivedFile* zip = left.Record().download.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->Whole());
}

TEST_F(Form1Test, CloseDuringTheWaitEndsTheRunThenTheWindow) {
  device.Config().command.silentFrom = "OPN";
  os.AddPort(kPort, &device);
  constexpr std::uint32_t kCloseAtMs = 4000;
  bool posted = false;
  os.SetOnSleep([&](std::uint32_t now) {
    if (!posted && platform::ElapsedMs(start, now) >= kCloseAtMs) {
      posted = true;
      PostMessageA(form.Handle(), WM_CLOSE, 0, 0);
    }
  });
  Click();

  ASSERT_TRUE(posted);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, cp1252::FromUtf8(texts::kNoResponseText));
  EXPECT_NE(boxes[0].owner, nullptr);
  EXPECT_LE(platform::ElapsedMs(start, boxes[0].atMs), kCloseAtMs + 2 * TPinpadSerialProtocol::kResponsePollMs);
  EXPECT_EQ(form.Handle(), nullptr);
  EXPECT_TRUE(form.Terminated());
  EXPECT_EQ(os.OpenCount(), 0u);
}

// An error from the library (here thrown by the clock) ends the run in a box; the window
// is back in its first state and stays open.
TEST_F(Form1Test, ALibraryErrorEndsTheRunInABoxAndTheWindowStays) {
  os.AddPort(kPort, &device);
  os.SetOnSleep([&](std::uint32_t now) {
    if (platform::ElapsedMs(start, now) >= 150) throw std::runtime_error("sem mem\xc3\xb3ria");
  });
  Click();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "sem mem\xf3ria");
  EXPECT_EQ(boxes[0].title, cp1252::FromUtf8(texts::kCaption));
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
  // The guard's box comes once the run has put the window back, its lines kept.
  EXPECT_EQ(WindowText(form.memoMsg), boxes[0].memo);
  EXPECT_EQ(boxes[0].memo.rfind(Shown(Instructions()) + "\r\n\r\n", 0), 0u);
  EXPECT_TRUE(HasStyle(form.cmdProsseguir, WS_VISIBLE));
  EXPECT_FALSE(form.Terminated());
  EXPECT_EQ(os.OpenCount(), 0u);
}

// The manifest (in every executable's resources, this one's too) asks for common controls 6:
// the window's controls are then the themed ones of comctl32 6, which the system loads for them
// from the side-by-side store (WinSxS). Without it only System32's comctl32 5, if any, is there.
// (Wine's copy reports version 5 from DllGetVersion even there, so its place tells.)
TEST_F(Form1Test, TheManifestBringsCommonControlsSix) {
  HMODULE modules[512];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes));
  std::vector<std::string> loaded;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < std::size(modules); ++i) {
    char path[MAX_PATH];
    std::string name(path, GetModuleFileNameA(modules[i], path, MAX_PATH));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with("\\comctl32.dll")) loaded.push_back(name);
  }
  EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                          [](const std::string& path) {
                            return path.find("\\winsxs\\") != std::string::npos &&
                                   path.find("microsoft.windows.common-controls_6595b64144ccf1df_6.") !=
                                       std::string::npos;
                          }))
      << "comctl32 loaded from: " << testing::PrintToString(loaded);
}

// At 125, 150 and 200 % scaling the window is drawn from its 96-dpi numbers in pixels of
// that DPI (not bitmap-stretched), and comes back exactly at 100 %.
TEST_F(Form1Test, LayoutScalesFromTheNinetySixDpiNumbers) {
  const HWND dialog = form.Handle();
  auto placed = [dialog](HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  auto fontHeight = [](HWND control) {
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font.lfHeight;
  };
  // The button as drawn (left, top, width, height), which it may only widen to the left.
  const struct {
    int dpi;
    std::vector<LONG> client, button, memo;
    LONG fontHeight;
  } cases[] = {
      {.dpi = 120, .client = {521, 249}, .button = {320, 190, 184, 41}, .memo = {10, 10, 501, 171}, .fontHeight = -20},
      {.dpi = 144, .client = {626, 299}, .button = {384, 228, 221, 50}, .memo = {12, 12, 602, 206}, .fontHeight = -24},
      {.dpi = 192, .client = {834, 398}, .button = {512, 304, 294, 66}, .memo = {16, 16, 802, 274}, .fontHeight = -32},
      {.dpi = 96, .client = {417, 199}, .button = {256, 152, 147, 33}, .memo = {8, 8, 401, 137}, .fontHeight = -16},
  };
  for (const auto& c : cases) {
    form.LayOut(c.dpi);
    EXPECT_EQ(form.Dpi(), c.dpi);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ((std::vector<LONG>{client.right, client.bottom}), c.client) << c.dpi;
    const std::vector<LONG> button = placed(form.cmdProsseguir);
    EXPECT_EQ(button[0] + button[2], c.button[0] + c.button[2]) << c.dpi << ": the right edge as drawn";
    EXPECT_GE(button[2], c.button[2]) << c.dpi;
    ExpectButtonFitsItsText(dialog, form.cmdProsseguir, form.barProgresso, c.dpi);
    EXPECT_EQ(placed(form.memoMsg), c.memo) << c.dpi;
    EXPECT_EQ(fontHeight(form.cmdProsseguir), c.fontHeight) << c.dpi;
    // The log's font is the design's, or smaller where the face found is too wide, but never
    // below 11 px at 96 dpi; the six instruction lines show as six rows.
    EXPECT_GE(fontHeight(form.memoMsg), c.fontHeight) << c.dpi;
    EXPECT_LE(fontHeight(form.memoMsg), -MulDiv(11, c.dpi, 96)) << c.dpi;
    EXPECT_EQ(SendMessageA(form.memoMsg, EM_GETLINECOUNT, 0, 0), 6) << c.dpi;
    std::cout << c.dpi << " dpi: log font " << -fontHeight(form.memoMsg) << " px, button " << button[2]
              << " px for a text of " << TextWidth(form.cmdProsseguir) << " px\n";
  }
}

// A text that needs more than the drawn width (a longer wording, a wider face): the button
// widens to the left at every DPI, so that the text never touches its edges.
TEST_F(Form1Test, TheButtonWidensForALongerText) {
  SetWindowTextA(form.cmdProsseguir, cp1252::FromUtf8("Prosseguir com a correção >>>").c_str());
  for (const int dpi : {96, 120, 144, 192}) {
    form.LayOut(dpi);
    RECT r;
    GetWindowRect(form.cmdProsseguir, &r);
    EXPECT_GT(r.right - r.left, MulDiv(layout::kButton.width, dpi, 96)) << dpi;
    ExpectButtonFitsItsText(form.Handle(), form.cmdProsseguir, form.barProgresso, dpi);
  }
}

// The window the operator has just started is the one to read: in front, active, with the
// button focused so that Enter starts the correction. (Wine's display-less driver activates
// every window shown, so there this guards the end state, not the activation itself.)
TEST_F(Form1Test, AShownWindowIsInFrontWithTheButtonFocused) {
  // Another window of the program in front, its log focused, as a window left there would.
  ShowWindow(form.Handle(), SW_SHOW);
  SetForegroundWindow(form.Handle());
  SetFocus(form.memoMsg);
  ASSERT_EQ(GetFocus(), form.memoMsg);
  TForm1 shown(os, GetModuleHandleA(nullptr));
  ASSERT_TRUE(shown.Create(true));
  EXPECT_EQ(GetForegroundWindow(), shown.Handle());
  EXPECT_EQ(GetActiveWindow(), shown.Handle());
  EXPECT_EQ(GetFocus(), shown.cmdProsseguir);
}

TEST_F(Form1Test, EscapeDoesNotCloseTheWindow) {
  SendMessageA(form.Handle(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(IsWindow(form.Handle()));
  EXPECT_FALSE(form.Terminated());
  EXPECT_TRUE(boxes.empty());
}

// Enter, wherever the focus is, presses "Prosseguir >>>" (the dialog's default button), and
// after the run the focus is on the button again, not in the log.
TEST_F(Form1Test, EnterPressesTheButtonAndTheFocusComesBackToIt) {
  EXPECT_EQ(SendMessageA(form.Handle(), DM_GETDEFID, 0, 0), MAKELRESULT(PINPADFIX_IDC_PROSSEGUIR, DC_HASDEFID));
  SetFocus(form.memoMsg);
  ASSERT_EQ(GetFocus(), form.memoMsg);
  // The key as the thread's queue delivers it; the window's message pass hands it to the
  // dialog manager. No pinpad anywhere: the run ends in its "not found" box.
  PostMessageA(form.memoMsg, WM_KEYDOWN, VK_RETURN, 0);
  form.KeepWaiting();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, cp1252::FromUtf8(texts::kNotFoundTitle));
  EXPECT_EQ(GetFocus(), form.cmdProsseguir);
  EXPECT_TRUE(HasStyle(form.cmdProsseguir, BS_DEFPUSHBUTTON));

  // And again from the button itself.
  PostMessageA(form.cmdProsseguir, WM_KEYDOWN, VK_RETURN, 0);
  form.KeepWaiting();
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(GetFocus(), form.cmdProsseguir);
}

TEST_F(Form1Test, AQuitMessageSeenWhileProcessingMessagesEndsTheProgram) {
  PostQuitMessage(0);
  form.KeepWaiting();
  EXPECT_TRUE(form.Terminated());
}

// A load that stops short leaves the bar where the pinpad stopped acknowledging, under both
// failure boxes; the run's end puts the button back in its place.
TEST_F(Form1Test, AFailedLoadLeavesTheBarShortOfFull) {
  device.Config().download.silentFromPacket = 100;
  os.AddPort(kPort, &device);
  Click();

  ASSERT_EQ(boxes.size(), 2u);  // the transfer, then the unanswered finish packet
  for (const Box& box : boxes) {
    EXPECT_EQ(box.title, cp1252::FromUtf8(texts::kUpdateFailedTitle));
    EXPECT_TRUE(box.barVisible);
    EXPECT_GT(box.barPos, 10);  // about a quarter of the package went in
    EXPECT_LT(box.barPos, 50);
  }
  // Beside the bar, the silence that ended each wait: the packet's last write waited out to
  // 15 s, then the finish's one write to 14 s (nothing sent again in either).
  EXPECT_EQ(boxes[0].barText, cp1252::FromUtf8(std::to_string(boxes[0].barPos) + "%, sem resposta do pinpad há 15 s"));
  EXPECT_EQ(boxes[1].barText, cp1252::FromUtf8(std::to_string(boxes[1].barPos) + "%, sem resposta do pinpad há 14 s"));
  RECT text;
  RECT bar;
  GetWindowRect(form.lblProgresso, &text);
  GetWindowRect(form.barProgresso, &bar);
  EXPECT_EQ(text.top, bar.top);
  EXPECT_LT(text.right, bar.left);
  EXPECT_FALSE(HasStyle(form.lblProgresso, WS_VISIBLE));
  EXPECT_FALSE(HasStyle(form.barProgresso, WS_VISIBLE));
  EXPECT_TRUE(HasStyle(form.cmdProsseguir, WS_VISIBLE));
}

// What the window asks of its taskbar button, in order: "show N", "fail", "clear".
class RecordingTaskbar final : public app::win32::TaskbarProgress {
 public:
  explicit RecordingTaskbar(std::vector<std::string>& calls) : calls_(calls) {}
  void Show(int percent) override { calls_.push_back("show " + std::to_string(percent)); }
  void Fail() override { calls_.push_back("fail"); }
  void Clear() override { calls_.push_back("clear"); }

 private:
  std::vector<std::string>& calls_;
};

// The taskbar button follows the window's bar: its progress through the load, the error
// state before the first box of a failed load and until the run ends, and the plain button
// once the run is over.
TEST_F(Form1Test, TheTaskbarButtonFollowsTheLoadAndShowsAFailure) {
  const struct {
    const char* what;
    bool pinpad;
    std::uint32_t silentFromPacket;
    int lastShownFrom, lastShownTo;  // -1: no load, nothing shown
    bool fails;
  } cases[] = {
      {.what = "no pinpad",
       .pinpad = false,
       .silentFromPacket = 0,
       .lastShownFrom = -1,
       .lastShownTo = -1,
       .fails = false},
      {.what = "corrected now",
       .pinpad = true,
       .silentFromPacket = 0,
       .lastShownFrom = 100,
       .lastShownTo = 100,
       .fails = false},
      // About a quarter of the package went in.
      {.what = "pinpad silent from packet 100",
       .pinpad = true,
       .silentFromPacket = 100,
       .lastShownFrom = 10,
       .lastShownTo = 50,
       .fails = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform sim;
    sim::PinpadDevice pinpad;
    pinpad.Config().turnaroundMs = 1;
    pinpad.Config().download.silentFromPacket = c.silentFromPacket;
    sim.AddPort(kPort, c.pinpad ? &pinpad : nullptr);
    TForm1 window(sim, GetModuleHandleA(nullptr));
    std::vector<std::string> calls;
    std::vector<std::size_t> callsAtBox;
    window.SetTaskbarProgress(std::make_unique<RecordingTaskbar>(calls));
    window.SetMessageBoxFunction([&](HWND, const char*, const char*, UINT) {
      callsAtBox.push_back(calls.size());
      return IDOK;
    });
    ASSERT_TRUE(window.Create(false));
    SendMessageA(window.cmdProsseguir, BM_CLICK, 0, 0);

    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "clear") << "the run ended with the button still showing progress";
    std::vector<int> shown;
    for (const std::string& call : calls)
      if (call.starts_with("show ")) shown.push_back(std::stoi(call.substr(5)));
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    if (c.lastShownFrom < 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_FALSE(shown.empty());
      EXPECT_GE(shown.back(), c.lastShownFrom);
      EXPECT_LE(shown.back(), c.lastShownTo);
    }
    const auto fail = std::find(calls.begin(), calls.end(), "fail");
    EXPECT_EQ(fail != calls.end(), c.fails);
    if (c.fails) {
      // Before the first box, and nothing but the end of the run after it.
      ASSERT_FALSE(callsAtBox.empty());
      EXPECT_LE(static_cast<std::size_t>(fail - calls.begin()) + 1, callsAtBox[0]);
      EXPECT_EQ(std::count(fail, calls.end(), std::string("clear")), 1);
      EXPECT_EQ(std::count_if(fail, calls.end(), [](const std::string& call) { return call.starts_with("show"); }), 0);
    }
  }
}

// A message posted to the window during the load is handled within 100 ms. From the
// "Baixando..." line to the end of the run, a probe message is posted to the dialog whenever
// none is waiting, at the platform's sleeps; the window's subclass notes when it is handled.
// A box shown meanwhile handles it as a real modal box would. Virtual time throughout.
struct Probe {
  static constexpr UINT kMessage = WM_APP + 12;
  platform::Platform* clock = nullptr;
  WNDPROC dialogProc = nullptr;
  bool pending = false;
  std::uint32_t postedAt = 0;
  std::uint32_t largest = 0;
  int handled = 0;

  void Handle() {
    largest = std::max(largest, platform::ElapsedMs(postedAt, clock->TickCount()));
    pending = false;
    ++handled;
  }
};
Probe* activeProbe = nullptr;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == Probe::kMessage) {
    activeProbe->Handle();
    return 0;
  }
  return CallWindowProcA(activeProbe->dialogProc, window, message, wParam, lParam);
}

TEST_F(Form1Test, APostedMessageIsHandledWithinAHundredMillisecondsThroughTheLoad) {
  for (const testing_loads::PacedLoad& c : testing_loads::kPacedLoads) {
    SCOPED_TRACE(c.what);
    testing_loads::PacedLine line(kPort, c);
    platform::SimPlatform& sim = line.os;
    TForm1 window(sim, GetModuleHandleA(nullptr));
    Probe probe;
    probe.clock = &sim;
    activeProbe = &probe;
    std::size_t shownBoxes = 0;
    window.SetMessageBoxFunction([&](HWND owner, const char*, const char*, UINT) {
      ++shownBoxes;
      MSG message;
      while (PeekMessageA(&message, owner, Probe::kMessage, Probe::kMessage, PM_REMOVE)) DispatchMessageA(&message);
      return IDOK;
    });
    ASSERT_TRUE(window.Create(false));
    probe.dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProbeWindowProc)));
    line.DuringTheLoad([&] { return window.MemoText(); },
                       [&](std::uint32_t now) {
                         if (probe.pending) return;
                         probe.pending = true;
                         probe.postedAt = now;
                         PostMessageA(window.Handle(), Probe::kMessage, 0, 0);
                       });
    SendMessageA(window.cmdProsseguir, BM_CLICK, 0, 0);
    line.ended = true;
    // The click has returned: the main loop takes the last probe at once.
    if (probe.pending) probe.Handle();
    SetWindowLongPtrA(window.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(probe.dialogProc));
    activeProbe = nullptr;

    EXPECT_EQ(shownBoxes, c.notices);
    const std::uint32_t loadMs = line.LoadMs();
    std::cout << "Win32 window, " << c.what << ": " << probe.handled << " messages, the slowest handled after "
              << probe.largest << " ms, over " << loadMs << " ms of load (virtual time)\n";
    EXPECT_GT(loadMs, testing_loads::kPacedLoadAtLeastMs) << "the load was not paced";
    EXPECT_GT(probe.handled, 100);
    EXPECT_LE(probe.largest, 100u);
  }
}

}  // namespace
