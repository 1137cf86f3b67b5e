#include "app/qt/shell.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace app {

void QtShell::MessageBox(QWidget& owner, const QString& text, const QString& title, Icon icon) {
  QMessageBox box(icon == Icon::kError ? QMessageBox::Critical : QMessageBox::Information,
                  title, text, QMessageBox::Ok, &owner);
  box.exec();
}

void QtShell::ProcessEvents() { QCoreApplication::processEvents(); }

// exit() only marks the running event loop to stop; the loop returns when the click
// handler that asked for it has returned.
void QtShell::Quit() { QCoreApplication::exit(0); }

}  // namespace app
