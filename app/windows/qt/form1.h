// The operator's window on Linux: the instructions, one button, and the step log of a
// correction. The click runs the correction flow that every front end shares, with this
// window as its user interface.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/windows/qt/shell.h"
#include "app/windows/window_ui.h"
#include "platform/platform.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QShowEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace app {

class TForm1 final : public QWidget, public WindowUi {
  Q_OBJECT

 public:
  // Touches no port: the first contact with the system's ports is the first click.
  TForm1(platform::Platform& os, Shell& shell, QWidget* parent = nullptr);
  ~TForm1() override;

  std::unique_ptr<QPushButton> cmdProsseguir;
  std::unique_ptr<QPlainTextEdit> memoMsg;
  // In the button's place during the load: the share of the package the pinpad has
  // acknowledged.
  std::unique_ptr<QProgressBar> barProgresso;
  // Beside the bar while it shows: the percent and the time left, or the pinpad's silence.
  std::unique_ptr<QLabel> lblProgresso;

  // Makes the six instruction lines fit the log, one row each, in the log's font family:
  // the font gets smaller a pixel at a time where the face the system found is too wide,
  // down to 11 pixels and no further.
  void FitInstructions();
  // Makes the button at least as wide as its text in its own font plus the layout's margin
  // on either side, widening it to the left from its designed place (never narrower than
  // designed); the load's bar takes the same place.
  void FitButton();

  std::string MemoText() const override;
  // Ui: what the correction flow sees of the window (the rest is WindowUi's).
  void AddLogLine(const std::string& line) override;
  void ShowNotice(const Notice& notice) override;
  bool Confirm(const Notice& question) override;

 public slots:
  void cmdProsseguirClick();

 protected:
  void SetMemoText(const std::string& text) override;
  void SetButtonVisible(bool visible) override;
  void ProcessMessages() override;
  void ShowProgress(int percent, const std::string& text) override;
  void HideProgress() override;
  void ShowStatus(const std::string& text) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Enter that no control took (the read-only log does not) presses the button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CentreOnDesktop();

  platform::Platform& os_;
  Shell& shell_;
  bool centred_ = false;
};

}  // namespace app
