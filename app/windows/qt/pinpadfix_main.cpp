// pinpadfix: the operator's program on Linux. One window; everything happens on a click.
#include <QApplication>
#include <clocale>

#include "app/windows/qt/form1.h"
#include "app/windows/qt/shell.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  // The system's error texts (strerror) then come in the operator's language.
  std::setlocale(LC_ALL, "");
  QApplication application(argc, argv);
  platform::PosixPlatform os;
  app::QtShell shell;
  app::TForm1 form(os, shell);
  form.show();
  return application.exec();
}
