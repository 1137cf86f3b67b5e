// The operator's window on Linux: the instructions, one button, and the step log of a
// correction. The click runs the correction flow that every front end shares, with this
// window as its user interface.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/qt/shell.h"
#include "app/ui.h"
#include "pinpad/pinpad.h"
#include "platform/platform.h"
#include "serial/serial.h"

class QCloseEvent;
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

  // The pinpad identification of the shared flow, run against this window.
  int CheckPinpad(TPortaSerial& port, TPinpadSerialProtocol& protocol);

  // Ui: what the correction flow sees of the window.
  std::string MemoText() override;
  void SetMemoText(const std::string& text) override;
  void MemoClear() override;
  void MemoAddLine(const std::string& line) override;
  void SetButtonVisible(bool visible) override;
  void MessageBox(const std::string& text, const std::string& title, Icon icon) override;
  void ProcessMessages() override;
  void Terminate() override;
  // True once the operator has tried to close the window during the current run.
  bool CloseRequested() override;

 public slots:
  void cmdProsseguirClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CentreOnDesktop();

  platform::Platform& os_;
  Shell& shell_;
  bool running_ = false;
  bool closeRequested_ = false;
  bool terminateRequested_ = false;
  bool centred_ = false;
};

}  // namespace app
