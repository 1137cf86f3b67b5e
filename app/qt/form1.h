// The operator's window on Linux: the instructions, one button, and the step log of a
// correction. The click runs the correction flow that every front end shares, with this
// window as its user interface.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/click_guard.h"
#include "app/qt/shell.h"
#include "app/ui.h"
#include "platform/platform.h"

class QCloseEvent;
class QKeyEvent;
class QShowEvent;
class QPlainTextEdit;
class QPushButton;

namespace app {

class TForm1 final : public QWidget, public Ui {
  Q_OBJECT

 public:
  // Touches no port: the first contact with the system's ports is the first click.
  TForm1(platform::Platform& os, Shell& shell, QWidget* parent = nullptr);
  ~TForm1() override;

  std::unique_ptr<QPushButton> cmdProsseguir;
  std::unique_ptr<QPlainTextEdit> memoMsg;

  // The log as it stands, lines joined by '\n', UTF-8.
  std::string MemoText() const;
  // True once the operator has tried to close the window during the current run.
  bool CloseRequested() const { return guard_.CloseRequested(); }

  // Ui: what the correction flow sees of the window.
  void BeginRun() override;
  void AddLogLine(const std::string& line) override;
  // The window has no bar: the log's "downloading" line stands for the whole load.
  void Progress(std::int64_t, std::int64_t) override {}
  void ShowNotice(const Notice& notice) override;
  void EndRun() override;
  bool KeepWaiting() override;

 public slots:
  void cmdProsseguirClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Enter that no control took (the read-only log does not) presses the button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CentreOnDesktop();

  platform::Platform& os_;
  Shell& shell_;
  ClickGuard guard_;
  std::string savedLog_;  // what the log showed before the run
  bool centred_ = false;
};

}  // namespace app
