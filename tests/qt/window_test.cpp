// The operator's window: its idle state, and what one click shows against simulated
// pinpads in virtual time. Boxes are captured together with what the window showed at
// that moment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QFontMetricsF>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <fstream>
#include <iterator>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/windows/qt/form1.h"
#include "app/windows/qt/shell.h"
#include "app/flow/correction.h"
#include "app/flow/failure_cause.h"
#include "download/probe.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "resources/window_layout.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/paced_loads.h"
#include "tests/stand_in.h"
#include "tests/zip_writer.h"
#include "sim/pinpad_device.h"

namespace {

struct Box {
  std::string text;
  std::string title;
  app::Icon icon;
  const QWidget* owner;
  std::uint32_t tickMs;
  bool buttonVisible;
  bool windowVisible;
  bool closeRequested;
  std::string memo;
  bool barVisible;
  int barValue;
};

class CapturingShell final : public app::Shell {
 public:
  explicit CapturingShell(platform::Platform& os) : os_(os) {}
  void Watch(app::TForm1* form) { form_ = form; }

  void MessageBox(QWidget& owner, const QString& text, const QString& title, app::Icon icon) override {
    boxes.push_back({text.toStdString(), title.toStdString(), icon, &owner, os_.TickCount(),
                     form_->cmdProsseguir->isVisible(), form_->isVisible(), form_->CloseRequested(), form_->MemoText(),
                     form_->barProgresso->isVisible(), form_->barProgresso->value()});
    if (onBox) onBox();
  }
  bool Ask(QWidget& owner, const QString& text, const QString& title) override {
    questions.push_back({text.toStdString(), title.toStdString(), app::Icon::kQuestion, &owner, os_.TickCount(),
                         form_->cmdProsseguir->isVisible(), form_->isVisible(), form_->CloseRequested(),
                         form_->MemoText(), form_->barProgresso->isVisible(), form_->barProgresso->value()});
    return answer;
  }
  void ProcessEvents() override {
    if (duringProcess) duringProcess();
    QCoreApplication::processEvents();
  }
  void Quit() override { quitMemo.push_back(form_->MemoText()); }

  std::vector<Box> boxes;
  std::vector<Box> questions;
  bool answer = true;  // the operator's answer to every question
  // What the operator does while the window processes its pending messages.
  std::function<void()> duringProcess;
  // What happens while a box is up (a real box's own loop delivers the window's events).
  std::function<void()> onBox;
  // The log at each request to end the program.
  std::vector<std::string> quitMemo;

 private:
  platform::Platform& os_;
  app::TForm1* form_ = nullptr;
};

std::string Instructions() {
  std::string text;
  for (const char* line : texts::kInstructions) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : shell(os) {}

  void Show() {
    form = std::make_unique<app::TForm1>(os, shell);
    form->SetEvidence(evidence);
    shell.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void Click() { QTest::mouseClick(form->cmdProsseguir.get(), Qt::LeftButton); }
  // Idle: the button back, no port open, and the instructions in the log with the run's
  // lines below them: given whole, or else at least as they stood at the run's last box.
  void ExpectIdle(const std::optional<std::string>& memo = std::nullopt) {
    if (memo) {
      EXPECT_EQ(form->MemoText(), *memo);
    } else {
      // (A box the guard shows once the run has ended finds the window idle already.)
      const std::string atBox = shell.boxes.empty() ? "" : shell.boxes.back().memo;
      const std::string kept = atBox.rfind(Instructions(), 0) == 0 ? atBox : Instructions() + "\n\n" + atBox;
      EXPECT_EQ(form->MemoText().substr(0, kept.size()), kept);
    }
    EXPECT_TRUE(form->cmdProsseguir->isVisible());
    EXPECT_FALSE(form->barProgresso->isVisible());
    EXPECT_EQ(os.OpenCount(), 0u) << "a port stayed open after the run";
  }

  platform::SimPlatform os;
  CapturingShell shell;
  std::unique_ptr<app::TForm1> form;
  // Where the window's runs leave their log and record line; none unless a test asks.
  std::optional<app::WindowUi::Evidence> evidence;
};

// The caption tells a stand-in build from a real one by the package's content.
TEST(WindowCaption, MarksTheStandInOnly) {
  std::ifstream in(PINPADFIX_STANDIN_ZIP, std::ios::binary);
  const std::string standIn(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(app::CaptionFor(standIn), std::string(texts::kCaption) + " (demonstração)");
  EXPECT_EQ(app::CaptionFor(testzip::StoredAndDeflated().bytes), texts::kCaption);
  EXPECT_EQ(app::CaptionFor(""), texts::kCaption);
}

// A click in a stand-in build without permission shows its box and leaves the pinpad alone.
TEST_F(WindowTest, AStandInBuildRefusesThePinpadWithItsBox) {
  if (!testing_standin::EmbeddedIsStandIn()) GTEST_SKIP() << "this build carries another package";
  testing_standin::AllowStandIn forbid(nullptr);
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  Show();
  EXPECT_EQ(form->windowTitle().toStdString(), std::string(texts::kCaption) + " (demonstração)");
  Click();
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kStandInTitle);
  EXPECT_EQ(shell.boxes[0].text, texts::kStandInText);
  EXPECT_EQ(shell.boxes[0].icon, app::Icon::kError);
  EXPECT_FALSE(device.Record().command.downloadModePacket);
  ExpectIdle();
}

TEST_F(WindowTest, StartsIdleWithTheDesignTimeLayoutAndTouchesNoPort) {
  sim::PinpadDevice device;
  os.AddPort("COM1", &device);
  Show();
  QCoreApplication::processEvents();

  EXPECT_EQ(form->windowTitle().toStdString(), app::CaptionFor(testing_standin::Embedded()));
  EXPECT_EQ(form->size(), QSize(417, 199));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the dialog must not be resizable";
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  const QPoint screenCentre = form->screen()->availableGeometry().center();
  EXPECT_LE(std::abs(form->frameGeometry().center().x() - screenCentre.x()), 1);
  EXPECT_LE(std::abs(form->frameGeometry().center().y() - screenCentre.y()), 1);
  const QColor buttonFace = form->palette().color(QPalette::Button);
  EXPECT_EQ(form->palette().color(QPalette::Window), buttonFace);
  EXPECT_TRUE(form->autoFillBackground());
  EXPECT_EQ(form->font().family(), "MS Sans Serif");
  EXPECT_EQ(form->font().pointSize(), 8);

  QPushButton& button = *form->cmdProsseguir;
  // As drawn, or wider to the left where the face found here needs it (see below).
  EXPECT_EQ(button.geometry().right(), 256 + 147 - 1);
  EXPECT_EQ(button.geometry().top(), 152);
  EXPECT_EQ(button.height(), 33);
  EXPECT_GE(button.width(), 147);
  EXPECT_EQ(button.text().toStdString(), texts::kButton);
  EXPECT_TRUE(button.isVisible());
  EXPECT_EQ(button.font().family(), "MS Sans Serif");
  EXPECT_EQ(button.font().pixelSize(), 16);
  EXPECT_TRUE(button.font().bold());

  QPlainTextEdit& memo = *form->memoMsg;
  EXPECT_EQ(memo.geometry(), QRect(8, 8, 401, 137));
  EXPECT_EQ(memo.frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.palette().color(QPalette::Base), buttonFace);
  EXPECT_EQ(memo.font().family(), "Tahoma");
  EXPECT_EQ(memo.font().pixelSize(), 16);
  EXPECT_EQ(memo.toPlainText().toStdString(), Instructions());
  // With whatever face stands in for Tahoma here, each instruction stays on one line and
  // all six fit: the operator reads them as they were written.
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next())
    EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
  EXPECT_EQ(memo.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(button.nextInFocusChain(), &memo) << "tab order: the button, then the log";
  EXPECT_EQ(form->barProgresso->geometry(), button.geometry()) << "the bar takes the button's place";
  EXPECT_FALSE(form->barProgresso->isVisible());

  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_EQ(device.Record().command.cans, 0u);
  EXPECT_EQ(os.Written("COM1"), "");
}

enum class Setup {
  kNoPorts,
  kSilentPort,            // a port on which nothing answers
  kSeizedAfterDetection,  // the pinpad answers, then another program takes its port
};

struct FailureCase {
  const char* what = "";
  Setup setup{};
  std::string title{};
  std::string text{};
  std::uint32_t boxAfterMs = 0;  // virtual time from the click to the box
  std::string memoAtBox{};
  std::string memoAfter = Instructions();
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class WindowFailureTest : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowFailureTest, ShowsOneErrorBoxAndReturnsToIdle) {
  const FailureCase& c = GetParam();
  sim::PinpadDevice device;
  if (c.setup == Setup::kSilentPort) {
    os.AddPort("COM1", nullptr);
  } else if (c.setup == Setup::kSeizedAfterDetection) {
    os.AddPort("COM1", &device);
    os.SetOnSleep([this](std::uint32_t) { os.SetHeldByOther("COM1", true); });
  }
  Show();

  const std::uint32_t start = os.TickCount();
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  const Box& box = shell.boxes[0];
  EXPECT_EQ(box.title, c.title);
  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.icon, app::Icon::kError);
  EXPECT_EQ(box.owner, form.get());
  EXPECT_EQ(box.tickMs - start, c.boxAfterMs);
  EXPECT_FALSE(box.buttonVisible) << "the button must be hidden while the run goes on";
  EXPECT_TRUE(box.windowVisible);
  EXPECT_EQ(box.memo, c.memoAtBox);
  ExpectIdle(c.memoAfter);
  if (c.memoAfter != Instructions()) {
    // The run's lines below the instructions are the ones in view.
    const QScrollBar* bar = form->memoMsg->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
  }
  EXPECT_TRUE(shell.quitMemo.empty()) << "a failed run must leave the program running";
  EXPECT_TRUE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFailureTest,
    ::testing::Values(FailureCase{.what = "NoSerialPorts",
                                  .setup = Setup::kNoPorts,
                                  .title = texts::kNotFoundTitle,
                                  .text = std::string(texts::kNotFoundText) + "\n" + texts::kNoPortsLine,
                                  .boxAfterMs = 2000,
                                  .memoAtBox = texts::kNoPortsLine,
                                  .memoAfter = Instructions() + "\n\n" + texts::kNoPortsLine},
                      // The silent port is also asked for a pinpad left in download mode (ENQ, 500 ms).
                      // The search's lines stay in the log behind the box and after it, below the instructions.
                      FailureCase{.what = "NothingAnswers",
                                  .setup = Setup::kSilentPort,
                                  .title = texts::kNotFoundTitle,
                                  .text = std::string(texts::kNotFoundText) + "\nA porta COM1 não respondeu",
                                  .boxAfterMs = 2000 + ddl::kDownloadProbeMs,
                                  .memoAtBox = "Procurando o pinpad nas portas: COM1\nA porta COM1 não respondeu",
                                  .memoAfter = Instructions() +
                                               "\n\nProcurando o pinpad nas portas: COM1\nA porta COM1 não respondeu"},
                      FailureCase{.what = "PortSeizedBetweenDetectionAndOpening",
                                  .setup = Setup::kSeizedAfterDetection,
                                  .title = texts::kOpenErrorTitle,
                                  .text = std::string(texts::kInUseCause) + " Mensagem do sistema: Acesso negado",
                                  .boxAfterMs = 1,
                                  .memoAtBox = "Procurando o pinpad nas portas: COM1\n" +
                                               std::string(texts::kDetectedLine) + "COM1",
                                  .memoAfter = Instructions() + "\n\nProcurando o pinpad nas portas: COM1\n" +
                                               texts::kDetectedLine + "COM1"}),
    testing_names::ByWhat());

// The help desk's evidence of a run the operator has closed: the run log (named as the last
// line behind the box) and the record line, in the same record file as the bench's.
TEST_F(WindowTest, AFailedRunLeavesARunLogAndARecordLine) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  const std::filesystem::path folder = state.path().toStdString();
  evidence = app::WindowUi::Evidence{folder / "runs", (folder / "corrections.jsonl").string()};
  sim::PinpadDevice device;
  device.Config().command.maker = "INGENICO";
  os.AddPort("COM1", &device);
  Show();
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kWrongPinpadTitle);
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "runs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string memo = shell.boxes[0].memo;
  const std::string named = texts::kRunLogNamed + logs[0].string();
  ASSERT_GE(memo.size(), named.size());
  EXPECT_EQ(memo.substr(memo.size() - named.size()), named) << memo;
  ExpectIdle();

  std::ifstream logFile(logs[0]);
  const std::string log(std::istreambuf_iterator<char>(logFile), {});
  for (const std::string& expected :
       {std::string(texts::kRunLogFrontEnd) + "janela", std::string(texts::kDetectedLine) + "COM1",
        texts::kRunLogNotice + std::string(texts::kWrongPinpadTitle) + ": " + texts::kWrongMakerText,
        texts::kRunLogIdentity + std::string("INGENICO"), texts::kRunLogOutcome + std::string("interrompido"),
        std::string(" ms COM1 >> ")}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n---\n" << log;
  }
  std::ifstream recordFile(folder / "corrections.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(recordFile, line));
  const nlohmann::json record = nlohmann::json::parse(line);
  EXPECT_EQ(record["interface"], "janela");
  EXPECT_EQ(record["porta"], "COM1");
  EXPECT_EQ(record["fabricante"], "INGENICO");
  EXPECT_EQ(record["falha"], texts::kWrongMakerText);
  EXPECT_FALSE(std::getline(recordFile, line)) << "a second record line: " << line;
}

TEST_F(WindowTest, SecondClickAfterAFailureFindsAndOpensThePortAgain) {
  sim::PinpadDevice device;
  device.Config().command.maker = "INGENICO";
  os.AddPort("COM1", &device);
  os.SetOnSleep([this](std::uint32_t) { os.SetHeldByOther("COM1", true); });
  Show();
  Click();
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kOpenErrorTitle);
  ExpectIdle();

  os.SetOnSleep(nullptr);
  os.SetHeldByOther("COM1", false);
  Click();

  // The second run got as far as talking to the pinpad on the port the first could not open.
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[1].title, texts::kWrongPinpadTitle);
  EXPECT_EQ(shell.boxes[1].text, texts::kWrongMakerText);
  ASSERT_EQ(device.Record().command.commands.size(), 2u);
  EXPECT_EQ(device.Record().command.commands[0].name, "OPN");
  EXPECT_EQ(device.Record().command.commands[1].name, "GIN");
  ExpectIdle();
}

struct IdentityCase {
  const char* what = "";
  std::string maker{};
  std::string version{};
  std::string title{};
  std::string text{};
  app::Icon icon{};
  bool endsProgram = false;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.what; }

class WindowIdentityTest : public WindowTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(WindowIdentityTest, ShowsTheIdentityThenTheVerdict) {
  const IdentityCase& c = GetParam();
  sim::PinpadDevice device;
  device.Config().command.maker = c.maker;
  device.Config().command.version = c.version;
  os.AddPort("COM1", &device);
  Show();
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  const Box& box = shell.boxes[0];
  EXPECT_EQ(box.title, c.title);
  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.icon, c.icon);
  EXPECT_EQ(box.owner, form.get());
  EXPECT_FALSE(box.buttonVisible);
  EXPECT_EQ(box.memo, "Procurando o pinpad nas portas: COM1\n" + std::string(texts::kDetectedLine) + "COM1\n" +
                          texts::kPinpadLine + c.maker + " VX810;\n" + texts::kVersionLine + c.version);
  ExpectIdle();
  if (c.endsProgram) {
    // Asked once, and only after the run had put the window back: the handler had finished.
    ASSERT_EQ(shell.quitMemo.size(), 1u);
    EXPECT_EQ(shell.quitMemo[0].rfind(Instructions() + "\n\n", 0), 0u) << shell.quitMemo[0];
  } else {
    EXPECT_TRUE(shell.quitMemo.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowIdentityTest,
                         ::testing::Values(IdentityCase{.what = "AlreadyCorrected",
                                                        .maker = "VERIFONE",
                                                        .version = "v4.30z",
                                                        .title = texts::kCorrectedTitle,
                                                        .text = texts::kAlreadyCorrectedText,
                                                        .icon = app::Icon::kInformation,
                                                        .endsProgram = true},
                                           IdentityCase{.what = "WrongMaker",
                                                        .maker = "INGENICO",
                                                        .version = "v4.30z",
                                                        .title = texts::kWrongPinpadTitle,
                                                        .text = texts::kWrongMakerText,
                                                        .icon = app::Icon::kError,
                                                        .endsProgram = false}),
                         testing_names::ByWhat());

TEST_F(WindowTest, CloseDuringARunWaitsForTheRunToEnd) {
  os.AddPort("COM1", nullptr);
  shell.duringProcess = [this] { form->close(); };
  Show();
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_TRUE(shell.boxes[0].windowVisible) << "the window was closed under the running handler";
  EXPECT_TRUE(shell.boxes[0].closeRequested);
  EXPECT_FALSE(form->isVisible()) << "the close the operator asked for must follow the run";
  EXPECT_TRUE(shell.quitMemo.empty());
}

// A pinpad that falls silent after detection: the operator gives up and closes the window
// half a second into the wait. The wait ends there, not at its ten-second limit.
TEST_F(WindowTest, CloseDuringThePinpadWaitEndsTheWait) {
  sim::PinpadDevice device;
  device.Config().command.silentFrom = "OPN";
  os.AddPort("COM1", &device);
  std::uint32_t start = 0;
  std::uint32_t closedAt = 0;
  shell.duringProcess = [&] {
    if (closedAt == 0 && os.TickCount() - start >= 500) {
      closedAt = os.TickCount();
      form->close();
    }
  };
  Show();
  start = os.TickCount();
  Click();

  ASSERT_NE(closedAt, 0u) << "the wait did not let the window process its messages";
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, texts::kNoResponseText);
  EXPECT_TRUE(shell.boxes[0].windowVisible);
  EXPECT_LT(shell.boxes[0].tickMs - closedAt, TPinpadSerialProtocol::kResponsePollMs + 1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(os.OpenCount(), 0u);
}

// An error thrown by a library in the middle of the pinpad wait, with the port open: the
// run ends, the port is closed, the window is back, and the next click works.
TEST_F(WindowTest, ALibraryErrorDuringARunEndsItAndTheWindowRecovers) {
  sim::PinpadDevice device;
  device.Config().command.silentFrom = "OPN";
  os.AddPort("COM1", &device);
  bool thrown = false;
  shell.duringProcess = [&] {
    if (!thrown && os.IsOpen("COM1")) {
      thrown = true;
      throw std::runtime_error("falha simulada");
    }
  };
  Show();
  Click();

  ASSERT_TRUE(thrown);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, "falha simulada");
  EXPECT_EQ(shell.boxes[0].title, texts::kCaption);
  EXPECT_EQ(shell.boxes[0].icon, app::Icon::kError);
  ExpectIdle();
  EXPECT_TRUE(shell.quitMemo.empty());

  // The first pinpad stays silent; a second one on another port answers.
  sim::PinpadDevice other;
  other.Config().command.maker = "INGENICO";
  os.AddPort("COM2", &other);
  Click();
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[1].text, texts::kWrongMakerText);
  ExpectIdle();
}

TEST_F(WindowTest, AClickThatArrivesDuringARunStartsNoSecondRun) {
  os.AddPort("COM1", nullptr);
  bool clicked = false;
  shell.duringProcess = [this, &clicked] {
    if (clicked) return;
    clicked = true;
    form->cmdProsseguirClick();
  };
  Show();
  Click();

  EXPECT_EQ(shell.boxes.size(), 1u);
  ExpectIdle(Instructions() + "\n\nProcurando o pinpad nas portas: COM1\nA porta COM1 não respondeu");
}

// The whole correction through the window: the log in order, one information box, and the
// end of the program once the handler has returned.
TEST_F(WindowTest, ACorrectionShowsEveryStepThenOneInformationBoxAndEnds) {
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  Show();
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  const Box& box = shell.boxes[0];
  EXPECT_EQ(box.title, texts::kCorrectedTitle);
  EXPECT_EQ(box.text, texts::kSuccessText);
  EXPECT_EQ(box.icon, app::Icon::kInformation);
  EXPECT_EQ(box.owner, form.get());
  EXPECT_FALSE(box.buttonVisible);
  EXPECT_TRUE(box.barVisible);
  EXPECT_EQ(box.barValue, 100);
  EXPECT_EQ(box.memo, "Procurando o pinpad nas portas: COM1\n" + std::string(texts::kDetectedLine) + "COM1\n" +
                          texts::kPinpadLine + "VERIFONE VX810;\n" + texts::kVersionLine + "v4.30y\n" +
                          texts::kDownloadingLine + "\n" + texts::kDoneLine);
  ASSERT_EQ(shell.quitMemo.size(), 1u);
  EXPECT_EQ(shell.quitMemo[0].rfind(Instructions() + "\n\n", 0), 0u) << shell.quitMemo[0];
  EXPECT_EQ(os.OpenCount(), 0u);
  const sim::ReceivedFile* zip = device.Record().download.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->Whole());
  EXPECT_EQ(device.Record().download.eots, 1u);
}

// A pinpad left in download mode: the window asks, with the log behind the box saying
// where, and Sim loads it as after a switch; Não ends the run with no box.
TEST_F(WindowTest, APinpadLeftInDownloadModeIsAskedAboutAndSimLoadsIt) {
  sim::DeviceConfig config;
  config.startInDownloadMode = true;
  config.turnaroundMs = 1;
  sim::PinpadDevice device(config);
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", &device);
  Show();

  shell.answer = false;
  Click();
  ASSERT_EQ(shell.questions.size(), 1u);
  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_EQ(device.Record().download.packets, 0u);
  // After the no the run's lines stay below the instructions, the last saying what the no
  // leaves the pinpad unable to do.
  ExpectIdle(Instructions() + "\n\nProcurando o pinpad nas portas: COM1, COM2\n" + texts::kInterruptedLoadLine +
             "COM2\n" + texts::kResumeDeclinedLine);

  shell.answer = true;
  Click();
  ASSERT_EQ(shell.questions.size(), 2u);
  const Box& question = shell.questions[1];
  EXPECT_EQ(question.title, texts::kInterruptedLoadTitle);
  EXPECT_EQ(question.text,
            "Foi encontrado na porta COM2 um pinpad com uma carga interrompida. Deseja carregar o "
            "software agora?");
  EXPECT_EQ(question.owner, form.get());
  EXPECT_FALSE(question.buttonVisible);
  EXPECT_EQ(question.memo,
            "Procurando o pinpad nas portas: COM1, COM2\n" + std::string(texts::kInterruptedLoadLine) + "COM2");
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kCorrectedTitle);
  EXPECT_EQ(shell.boxes[0].barValue, 100);
  ASSERT_EQ(shell.quitMemo.size(), 1u);
  EXPECT_EQ(shell.quitMemo[0].rfind(Instructions() + "\n\n", 0), 0u) << shell.quitMemo[0];
  const sim::ReceivedFile* zip = device.Record().download.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->Whole());
  EXPECT_EQ(os.OpenCount(), 0u);
}

// The real question box: a question icon, the buttons Sim and Não (Sim the default, Não the
// escape), and the answer that was clicked.
TEST(WindowQuestion, TheBoxHasSimAndNaoAndReturnsTheClick) {
  QWidget owner;
  owner.show();
  app::QtShell shell;
  for (const bool clickSim : {true, false}) {
    std::vector<std::string> buttons;
    bool questionIcon = false;
    bool simIsDefault = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      questionIcon = box->icon() == QMessageBox::Question;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        buttons.push_back(button->text().toStdString());
        if (button->text() == (clickSim ? QStringLiteral("Sim") : QStringLiteral("Não"))) chosen = button;
      }
      simIsDefault = box->defaultButton() != nullptr && box->defaultButton()->text() == QStringLiteral("Sim");
      if (chosen != nullptr) chosen->click();
    });
    EXPECT_EQ(shell.Ask(owner, QStringLiteral("Deseja?"), QStringLiteral("Pergunta")), clickSim);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Não", "Sim"}));
    EXPECT_TRUE(questionIcon);
    EXPECT_TRUE(simIsDefault);
  }
}

// Enter presses "Prosseguir >>>" from the log or from the button, and after every run the
// focus is back on the button. No pinpad anywhere: each run ends in its "not found" box.
TEST_F(WindowTest, EnterPressesTheButtonAndTheFocusComesBackToIt) {
  Show();
  form->memoMsg->setFocus();
  QTest::keyClick(form->memoMsg.get(), Qt::Key_Return);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kNotFoundTitle);
  EXPECT_EQ(form->focusWidget(), form->cmdProsseguir.get());

  QTest::keyClick(form->cmdProsseguir.get(), Qt::Key_Enter);
  EXPECT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(form->focusWidget(), form->cmdProsseguir.get());
  // The second search's lines replace the first's: they never pile up.
  EXPECT_EQ(shell.boxes[1].memo, texts::kNoPortsLine);
  ExpectIdle(Instructions() + "\n\n" + texts::kNoPortsLine);
}

TEST_F(WindowTest, AFailedLoadReturnsToIdleAndASecondClickWorks) {
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.silentFromPacket = 100;  // hangs in the middle of the package
  os.AddPort("COM1", &device);
  Show();
  Click();

  ASSERT_EQ(shell.boxes.size(), 2u);  // the transfer, then the unanswered finish packet
  for (const Box& box : shell.boxes) {
    EXPECT_EQ(box.title, texts::kUpdateFailedTitle);
    EXPECT_EQ(box.text, texts::kUpdateFailedText);
    EXPECT_EQ(box.icon, app::Icon::kError);
    // The bar stays where the load stopped: about a quarter of the package in.
    EXPECT_TRUE(box.barVisible);
    EXPECT_GT(box.barValue, 10);
    EXPECT_LT(box.barValue, 50);
  }
  ExpectIdle();
  EXPECT_TRUE(shell.quitMemo.empty());

  // The hung pinpad, still in download mode, no longer answers detection; a working one on
  // another port does, and the second click corrects it.
  sim::PinpadDevice second;
  second.Config().turnaroundMs = 1;
  os.AddPort("COM2", &second);
  Click();
  ASSERT_EQ(shell.boxes.size(), 3u);
  EXPECT_EQ(shell.boxes[2].title, texts::kCorrectedTitle);
  ASSERT_EQ(shell.quitMemo.size(), 1u);
  EXPECT_EQ(shell.quitMemo[0].rfind(Instructions() + "\n\n", 0), 0u) << shell.quitMemo[0];
}

// After a failed load the window keeps its story once the boxes are closed: the run's lines
// below the instructions, the cause before the first box, the finish's warning, that the
// pinpad may be unplugged, and where the run log is; the memo scrolls to them.
TEST_F(WindowTest, AFailedLoadKeepsItsStoryInAMemoThatScrolls) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  const std::filesystem::path folder = state.path().toStdString();
  evidence = app::WindowUi::Evidence{folder / "runs", (folder / "corrections.jsonl").string()};
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.silentFromPacket = 140;
  os.AddPort("COM1", &device);
  Show();
  Click();
  ASSERT_EQ(shell.boxes.size(), 2u);
  // The cause stands right before the first box, whose own text is unchanged.
  const std::string atBox = shell.boxes[0].memo;
  const std::string lead = atBox.substr(atBox.rfind('\n', atBox.rfind('\n') - 1) + 1);
  EXPECT_EQ(lead.rfind("Causa: o pinpad parou de responder aos ", 0), 0u) << atBox;
  EXPECT_EQ(shell.boxes[0].text, texts::kUpdateFailedText);
  ExpectIdle();
  const std::string memo = form->MemoText();
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "runs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  for (const std::string& line :
       {lead, std::string(texts::kFinishingLinePrefix) + "15" + texts::kFinishingLineSuffix,
        std::string(texts::kRunLogNamed) + logs[0].string(), std::string(texts::kMayUnplugLine)})
    EXPECT_NE(memo.find("\n" + line), std::string::npos) << line << "\n---\n" << memo;
  EXPECT_EQ(memo.substr(memo.size() - std::string(texts::kMayUnplugLine).size()), texts::kMayUnplugLine);
  const QScrollBar* bar = form->memoMsg->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the last lines are the ones in view";
  if (const char* shot = std::getenv("PINPADFIX_QT_STORY_SHOT")) form->grab().save(QString::fromUtf8(shot));
  // The next run starts from the instructions alone.
  form->BeginRun();
  EXPECT_EQ(form->MemoText(), "");
  form->EndRun();
  EXPECT_EQ(form->MemoText(), Instructions());
}

// Each cause's lead line stands in the window's memo before its box and after it, and a
// refusing pinpad is told beside the bar, the bar's percent the label's.
TEST_F(WindowTest, EachCausesLeadLineIsInTheMemoAndARefusalBesideTheBar) {
  Show();
  struct Case {
    app::NoticeKind kind;
    std::function<void(app::Ui&)> told;
    std::string lead;
  };
  const Case cases[] = {
      {app::NoticeKind::kLoadFailed,
       [](app::Ui& ui) {
         ui.LoadStarts();
         ui.Progress(137000, 365537);
         ui.Refused({138, 5});
         ui.LoadEnds();
       },
       "Causa: o pinpad recusou o pacote 138, 5 vezes: ele responde, mas não aceita a carga. Desconecte e "
       "reconecte o pinpad, espere a tela inicial e tente de novo."},
      {app::NoticeKind::kLoadFailed,
       [](app::Ui& ui) {
         ui.LoadStarts();
         ui.Progress(137000, 365537);
         ui.Silence({4000, true});
         ui.LoadEnds();
       },
       "Causa: o pinpad parou de responder aos 37% da carga. Verifique o cabo e a fonte do pinpad e tente de novo."},
      {app::NoticeKind::kLineUnreadable, [](app::Ui& ui) { ui.LoadStarts(); }, texts::kLeadUnreadable},
      {app::NoticeKind::kDeviceGone, [](app::Ui& ui) { ui.LoadStarts(); }, texts::kLeadUnplugged},
      {app::NoticeKind::kPortTooSlow, [](app::Ui&) {},
       "Causa: a porta COM1 não alcança a velocidade da carga; o pinpad não foi alterado. Use um adaptador "
       "USB-serial que alcance 460.800 baud."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lead);
    app::CauseUi ui(*form);
    ui.BeginRun();
    c.told(ui);
    if (c.lead.find("recusou") != std::string::npos) {
      EXPECT_TRUE(form->barProgresso->isVisible());
      EXPECT_EQ(form->barProgresso->value(), 37);
      EXPECT_FALSE(form->barProgresso->isTextVisible()) << "the label says the percent";
      EXPECT_EQ(form->lblProgresso->text().toStdString(), "37%, o pinpad recusou o pacote 138, 5 vezes");
      // A picture of the window while the pinpad refuses, when asked for.
      if (const char* shot = std::getenv("PINPADFIX_QT_REFUSAL_SHOT")) form->grab().save(QString::fromUtf8(shot));
    }
    app::Notice notice;
    notice.kind = c.kind;
    notice.title = texts::kUpdateFailedTitle;
    notice.text = texts::kUpdateFailedText;
    notice.port = "COM1";
    ui.ShowNotice(notice);
    ASSERT_FALSE(shell.boxes.empty());
    EXPECT_EQ(shell.boxes.back().text, texts::kUpdateFailedText);
    const std::string atBox = shell.boxes.back().memo;
    EXPECT_EQ(atBox.substr(atBox.rfind('\n') + 1), c.lead);
    ui.EndRun();
    EXPECT_NE(form->MemoText().find("\n" + c.lead), std::string::npos);
  }
}

// While the package goes out the bar stands in the button's place and climbs with the
// acknowledged bytes; the first pass after the "Baixando..." line sees it near empty.
TEST_F(WindowTest, TheBarFollowsTheLoadInTheButtonsPlace) {
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.ackDelayMs = 22;
  os.AddPort("COM1", &device);
  Show();
  std::vector<int> values;
  shell.duringProcess = [&] {
    if (!form->barProgresso->isVisible()) return;
    EXPECT_FALSE(form->cmdProsseguir->isVisible()) << "bar and button at once";
    values.push_back(form->barProgresso->value());
  };
  Click();

  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, texts::kCorrectedTitle);
  ASSERT_GT(values.size(), 100u) << "the bar was seen too rarely during a paced load";
  EXPECT_LT(values.front(), 5);
  EXPECT_EQ(values.back(), 100);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // Every whole percent from the first seen to 100 was shown on the way.
  std::vector<int> seen = values;
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(101 - values.front()));
}

// Beside the bar, the percent and the time left as the terminal gives them; while the pinpad
// does not answer, its silence in their place, and the finish's own silence after the box.
TEST_F(WindowTest, TheTextBesideTheBarTellsTheTimeLeftAndThePinpadsSilence) {
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.ackDelayMs = 5;
  device.Config().download.silentFromPacket = 100;
  os.AddPort("COM1", &device);
  Show();
  std::vector<std::string> texts;
  shell.duringProcess = [&] {
    if (!form->lblProgresso->isVisible()) return;
    const std::string text = form->lblProgresso->text().toStdString();
    if (texts.empty() || texts.back() != text) texts.push_back(text);
    // A picture of the window while the pinpad is silent, when asked for.
    if (const char* shot = std::getenv("PINPADFIX_QT_SHOT");
        shot != nullptr && text.find("há 4 s; tentando") != std::string::npos)
      form->grab().save(QString::fromUtf8(shot));
  };
  Click();
  ASSERT_EQ(shell.boxes.size(), 2u);

  const QRegularExpression timeLeft("^[0-9]+%, faltam [0-9]+:[0-5][0-9]$");
  const auto counted = [&](const std::function<bool(const std::string&)>& what) {
    return std::count_if(texts.begin(), texts.end(), what);
  };
  const int stopped = shell.boxes[0].barValue;
  const std::string at = std::to_string(stopped) + "%, ";
  // Right before the silence the time left was shown (once half a second of load gave a rate).
  const auto first = std::find(texts.begin(), texts.end(), at + "sem resposta do pinpad há 1 s; tentando de novo");
  ASSERT_NE(first, texts.end()) << ::testing::PrintToString(texts);
  ASSERT_NE(first, texts.begin());
  EXPECT_TRUE(timeLeft.match(QString::fromStdString(*(first - 1))).hasMatch()) << *(first - 1);
  for (const char* silence :
       {"sem resposta do pinpad há 1 s; tentando de novo", "sem resposta do pinpad há 14 s; tentando de novo",
        // The finish waits on one write: nothing is sent again.
        "sem resposta do pinpad há 14 s"})
    EXPECT_EQ(counted([&](const std::string& t) { return t == at + silence; }), 1) << silence;
  // The text stands on the bar's row, to its left, clear of it.
  EXPECT_EQ(form->lblProgresso->geometry().top(), form->barProgresso->geometry().top());
  EXPECT_LT(form->lblProgresso->geometry().right(), form->barProgresso->geometry().left());
  EXPECT_GE(form->lblProgresso->geometry().left(), layout::kMemo.left);
  ExpectIdle();
  EXPECT_FALSE(form->lblProgresso->isVisible());
}

// An event posted to the window during the load is handled within 100 ms. From the
// "Baixando..." line to the end of the run, a probe event is posted to the window whenever
// none is waiting, at the platform's sleeps; a filter on the window notes when it arrives. A
// box shown meanwhile delivers it as a real modal box would. Virtual time throughout.
class ProbeFilter final : public QObject {
 public:
  ProbeFilter(platform::Platform& clock, QEvent::Type type) : clock_(clock), type_(type) {}
  void Post(QObject* target) {
    pending = true;
    postedAt = clock_.TickCount();
    QCoreApplication::postEvent(target, new QEvent(type_));
  }
  void Handle() {
    largest = std::max(largest, platform::ElapsedMs(postedAt, clock_.TickCount()));
    pending = false;
    ++handled;
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != type_) return false;
    Handle();
    return true;
  }

  bool pending = false;
  std::uint32_t postedAt = 0;
  std::uint32_t largest = 0;
  int handled = 0;

 private:
  platform::Platform& clock_;
  QEvent::Type type_;
};

TEST(WindowLoad, APostedEventIsHandledWithinAHundredMillisecondsThroughTheLoad) {
  const auto probeType = static_cast<QEvent::Type>(QEvent::registerEventType());
  for (const testing_loads::PacedLoad& c : testing_loads::kPacedLoads) {
    SCOPED_TRACE(c.what);
    testing_loads::PacedLine line("COM1", c);
    platform::SimPlatform& sim = line.os;
    CapturingShell boxes(sim);
    app::TForm1 window(sim, boxes);
    boxes.Watch(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ProbeFilter probe(sim, probeType);
    window.installEventFilter(&probe);
    boxes.onBox = [&] { QCoreApplication::sendPostedEvents(&window, probeType); };
    line.DuringTheLoad([&] { return window.MemoText(); },
                       [&](std::uint32_t) {
                         if (!probe.pending) probe.Post(&window);
                       });
    QTest::mouseClick(window.cmdProsseguir.get(), Qt::LeftButton);
    line.ended = true;
    // The click has returned: the event loop takes the last probe at once.
    QCoreApplication::sendPostedEvents(&window, probeType);
    window.removeEventFilter(&probe);

    EXPECT_EQ(boxes.boxes.size(), c.notices);
    const std::uint32_t loadMs = line.LoadMs();
    std::cout << "Qt window, " << c.what << ": " << probe.handled << " events, the slowest handled after "
              << probe.largest << " ms, over " << loadMs << " ms of load (virtual time)\n";
    EXPECT_GT(loadMs, testing_loads::kPacedLoadAtLeastMs) << "the load was not paced";
    EXPECT_GT(probe.handled, 100);
    EXPECT_FALSE(probe.pending);
    EXPECT_LE(probe.largest, 100u);
  }
}

// The log shows its six lines as six rows, with nothing to scroll.
bool SixRows(const QPlainTextEdit& memo) {
  int rows = 0;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next())
    rows += block.layout()->lineCount();
  return rows == 6 && memo.verticalScrollBar()->maximum() == 0;
}

// Whatever face stands in for the log's, the six instruction lines fit it as six rows: a
// wider face gets a smaller size, never below 11 pixels.
// The button holds its text in whatever face the system finds, with a margin on either
// side: as drawn where the text fits, wider to the left (its right edge where it was drawn)
// for a wider face, a larger size or a longer text; the load's bar keeps its place.
TEST_F(WindowTest, TheButtonIsAsWideAsItsTextAndAMargin) {
  struct Case {
    const char* what;
    const char* family;
    int pixels;
    const char* text;
    bool widened;  // the designed 147 pixels are too few
  };
  const Case cases[] = {
      {.what = "a narrow face at the design size",
       .family = "DejaVu Sans Condensed",
       .pixels = 11,
       .text = "Prosseguir >>>",
       .widened = false},
      {.what = "a large font", .family = "DejaVu Sans", .pixels = 24, .text = "Prosseguir >>>", .widened = true},
      {.what = "a long text",
       .family = "DejaVu Sans",
       .pixels = 16,
       .text = "Prosseguir com a correção >>>",
       .widened = true},
  };
  Show();
  QPushButton& button = *form->cmdProsseguir;
  for (const Case& c : cases) {
    QFont font(QString::fromUtf8(c.family));
    font.setPixelSize(c.pixels);
    font.setBold(true);
    button.setFont(font);
    button.setText(QString::fromUtf8(c.text));
    form->FitButton();

    const qreal text = QFontMetricsF(button.font()).horizontalAdvance(button.text());
    EXPECT_GE(button.width(), text + 2 * layout::kButtonTextMarginPixels) << c.what;
    EXPECT_EQ(button.width() > 147, c.widened) << c.what << ": " << button.width() << " px for " << text;
    if (c.widened) {
      EXPECT_LE(button.width(), text + 2 * layout::kButtonTextMarginPixels + 1) << c.what << ": no wider than needed";
    }
    EXPECT_EQ(button.geometry().right(), 256 + 147 - 1) << c.what;
    EXPECT_EQ(button.geometry().top(), 152) << c.what;
    EXPECT_EQ(button.height(), 33) << c.what;
    EXPECT_GE(button.x(), layout::kMemo.left) << c.what;
    EXPECT_EQ(form->barProgresso->geometry(), button.geometry()) << c.what;
  }
}

TEST_F(WindowTest, TheInstructionsFitAsSixRowsInTheFallbackFace) {
  struct Case {
    const char* what;
    const char* family;
    qreal letterSpacing;  // extra pixels after every character
    bool fitsAtFullSize;
  };
  const Case cases[] = {
      {.what = "the usual stand-in for Tahoma", .family = "Tahoma", .letterSpacing = 0, .fitsAtFullSize = true},
      {.what = "a wide face", .family = "DejaVu Sans", .letterSpacing = 0, .fitsAtFullSize = false},
      {.what = "a face far too wide for any size",
       .family = "DejaVu Sans",
       .letterSpacing = 6,
       .fitsAtFullSize = false},
  };
  Show();
  for (const Case& c : cases) {
    QFont font(QString::fromUtf8(c.family));
    font.setPixelSize(16);
    font.setLetterSpacing(QFont::AbsoluteSpacing, c.letterSpacing);
    form->memoMsg->setFont(font);
    form->FitInstructions();
    QCoreApplication::processEvents();

    const QPlainTextEdit& memo = *form->memoMsg;
    const int pixels = memo.font().pixelSize();
    EXPECT_GE(pixels, 11) << c.what;
    if (c.fitsAtFullSize) {
      EXPECT_EQ(pixels, 16) << c.what;
    } else {
      EXPECT_LT(pixels, 16) << c.what;
    }
    if (pixels > 11) {
      EXPECT_TRUE(SixRows(memo)) << c.what << " at " << pixels << " px";
    } else {
      EXPECT_EQ(c.letterSpacing, 6) << c.what << ": stopped at the smallest size";
    }
    if (pixels < 16) {
      // One pixel more does not fit: the font was reduced no further than needed.
      QFont larger = memo.font();
      larger.setPixelSize(pixels + 1);
      form->memoMsg->setFont(larger);
      QCoreApplication::processEvents();
      EXPECT_FALSE(SixRows(memo)) << c.what << " at " << pixels + 1 << " px";
    }
  }
}

}  // namespace
