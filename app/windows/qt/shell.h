// The application-level effects the window needs: modal message boxes, a pass over the
// pending window messages, and the end of the program. They sit behind one small interface
// so that tests capture the boxes instead of showing them and can act like an operator
// while the window processes its messages.
#pragma once

#include <QString>

#include "app/flow/ui.h"

class QWidget;

namespace app {

class Shell {
 public:
  virtual ~Shell() = default;
  // A modal box owned by owner, with exactly the given icon and one OK button; returns
  // when the operator has closed it.
  virtual void MessageBox(QWidget& owner, const QString& text, const QString& title, Icon icon) = 0;
  // A modal question box owned by owner with the buttons Sim and Não; true for Sim.
  virtual bool Ask(QWidget& owner, const QString& text, const QString& title) = 0;
  virtual void ProcessEvents() = 0;
  // Ends the application's event loop once control is back in it.
  virtual void Quit() = 0;
};

// The real thing, over QMessageBox and QCoreApplication.
class QtShell final : public Shell {
 public:
  void MessageBox(QWidget& owner, const QString& text, const QString& title, Icon icon) override;
  bool Ask(QWidget& owner, const QString& text, const QString& title) override;
  void ProcessEvents() override;
  void Quit() override;
};

}  // namespace app
