#include "app/windows/qt/shell.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace app {

void QtShell::MessageBox(QWidget& owner, const QString& text, const QString& title, Icon icon) {
  QMessageBox box(icon == Icon::kError ? QMessageBox::Critical : QMessageBox::Information, title, text, QMessageBox::Ok,
                  &owner);
  box.exec();
}

bool QtShell::Ask(QWidget& owner, const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, &owner);
  // Named here: Qt's own Yes and No are English without a translation loaded.
  QPushButton* yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void QtShell::ProcessEvents() { QCoreApplication::processEvents(); }

// exit() only marks the running event loop to stop; the loop returns when the click
// handler that asked for it has returned.
void QtShell::Quit() { QCoreApplication::exit(0); }

}  // namespace app
