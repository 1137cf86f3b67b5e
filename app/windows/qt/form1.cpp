#include "app/windows/qt/form1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <cmath>

#include "app/flow/correction.h"
#include "resources/texts.h"
#include "resources/window_layout.h"
#include "text/escape.h"

namespace app {
namespace {

constexpr int kMemoTextMarginPx = 2;

// The window was drawn with Windows fonts. Where they are missing, take the nearest
// sans-serif that is commonly installed: Tahoma is a narrow humanist face, so a condensed
// DejaVu keeps the instruction lines from wrapping; MS Sans Serif has Arial's widths.
void AddFontSubstitutes() {
  static const bool added = [] {
    QFont::insertSubstitutions(
        "MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial", "Helvetica", "DejaVu Sans"});
    QFont::insertSubstitutions("Tahoma",
                               {"DejaVu Sans Condensed", "Liberation Sans", "Arimo", "Noto Sans", "DejaVu Sans"});
    return true;
  }();
  (void)added;
}

QFont LayoutFont(const char* family) {
  QFont font(QString::fromUtf8(family));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The flow's texts are UTF-8, the system's error texts included.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QRect ToQRect(const layout::Rect& r) { return QRect(r.left, r.top, r.width, r.height); }

QString InstructionText() {
  QStringList lines;
  for (const char* line : texts::kInstructions) lines << QString::fromUtf8(line);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

TForm1::TForm1(platform::Platform& os, Shell& shell, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      os_(os),
      shell_(shell) {
  AddFontSubstitutes();
  setWindowTitle(QString::fromStdString(WindowCaption()));
  setFixedSize(layout::kClientWidth, layout::kClientHeight);

  QFont base = LayoutFont(layout::kBaseFontFamily);
  base.setPointSize(layout::kBaseFontPoints);
  setFont(base);

  // Button face everywhere: the form and the borderless log blend into one dialog surface.
  QPalette face = palette();
  const QColor buttonFace = face.color(QPalette::Button);
  face.setColor(QPalette::Window, buttonFace);
  face.setColor(QPalette::Base, buttonFace);
  setPalette(face);
  setAutoFillBackground(true);

  cmdProsseguir = std::make_unique<QPushButton>(QString::fromUtf8(texts::kButton), this);
  cmdProsseguir->setGeometry(ToQRect(layout::kButton));
  QFont buttonFont = LayoutFont(layout::kButtonFontFamily);
  buttonFont.setPixelSize(layout::kButtonFontPixels);
  buttonFont.setBold(layout::kButtonFontBold);
  cmdProsseguir->setFont(buttonFont);
  cmdProsseguir->setAutoDefault(false);

  memoMsg = std::make_unique<QPlainTextEdit>(this);
  memoMsg->setGeometry(ToQRect(layout::kMemo));
  memoMsg->setFrameShape(QFrame::NoFrame);
  QFont memoFont = LayoutFont(layout::kMemoFontFamily);
  memoFont.setPixelSize(layout::kMemoFontPixels);
  memoMsg->setFont(memoFont);
  memoMsg->setReadOnly(true);
  // Read-only, yet the operator can still select and copy a line to pass it on.
  memoMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The six instruction lines fit as drawn, with no bar (SetMemoText); a vertical bar comes
  // where a run's lines do not fit, and when they stay below the instructions after it
  // (WindowUi::EndRun), so that all of them can be read.
  memoMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A Windows edit control keeps about two pixels between its edge and the text; Qt's
  // default of four would wrap the longest instruction line in the narrower fallback faces.
  memoMsg->document()->setDocumentMargin(kMemoTextMarginPx);
  memoMsg->setPlainText(InstructionText());
  FitInstructions();

  barProgresso = std::make_unique<QProgressBar>(this);
  barProgresso->setRange(0, 100);
  barProgresso->setValue(0);
  // The percent is the label's, from the same value: a bar that worked out its own could
  // round where the label does not.
  barProgresso->setTextVisible(false);
  barProgresso->setVisible(false);
  lblProgresso = std::make_unique<QLabel>(this);
  lblProgresso->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblProgresso->setWordWrap(true);
  lblProgresso->setVisible(false);
  FitButton();

  setTabOrder(cmdProsseguir.get(), memoMsg.get());
  // Enter presses the button when it has the focus; keyPressEvent covers the log.
  cmdProsseguir->setAutoDefault(true);
  cmdProsseguir->setFocus();
  connect(cmdProsseguir.get(), &QPushButton::clicked, this, &TForm1::cmdProsseguirClick);

  CentreOnDesktop();
}

void TForm1::FitInstructions() {
  // The log lays its text out in the control's width less the document margin on each side
  // (the log has no frame), and so many rows as the height holds.
  const qreal width = memoMsg->width() - 2.0 * kMemoTextMarginPx;
  const qreal height = memoMsg->height() - 2.0 * kMemoTextMarginPx;
  const auto fits = [&](const QFont& font) {
    const QFontMetricsF metrics(font);
    const auto rows = static_cast<qreal>(std::size(texts::kInstructions));
    if (rows * metrics.lineSpacing() > height) return false;
    for (const char* line : texts::kInstructions) {
      // Spaces at the end of a row never wrap it.
      if (metrics.horizontalAdvance(QString::fromUtf8(line).trimmed()) > width) return false;
    }
    return true;
  };
  QFont font = memoMsg->font();
  while (font.pixelSize() > layout::kSmallestMemoFontPixels && !fits(font)) font.setPixelSize(font.pixelSize() - 1);
  memoMsg->setFont(font);
}

void TForm1::FitButton() {
  // Measured as the log's font is: the face the system found, not the one the layout names.
  const QFontMetricsF metrics(cmdProsseguir->font());
  const auto textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(cmdProsseguir->text())));
  const ButtonSpan span = FitButtonSpan({layout::kButton.left, layout::kButton.width}, textWidth,
                                        layout::kButtonTextMarginPixels, layout::kMemo.left);
  const QRect place(span.left, layout::kButton.top, span.width, layout::kButton.height);
  cmdProsseguir->setGeometry(place);
  barProgresso->setGeometry(place);
  const ButtonSpan text = ProgressTextSpan(span, layout::kButtonTextMarginPixels, layout::kMemo.left);
  lblProgresso->setGeometry(text.left, layout::kButton.top, text.width, layout::kButton.height);
}

// The whole window, title bar included, goes to the middle of the primary screen's work
// area. The frame is known only once the window exists, so this runs again when it is
// first shown.
void TForm1::CentreOnDesktop() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    CentreOnDesktop();
  }
}

// The controls go before the QWidget part, which then finds no children left to delete.
TForm1::~TForm1() = default;

void TForm1::cmdProsseguirClick() {
  switch (RunCorrection(os_).after) {
    case ClickGuard::After::kEndProgram: shell_.Quit(); break;
    case ClickGuard::After::kClose: close(); break;
    case ClickGuard::After::kStay: break;
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The click handler is still using this window; destroying it under the handler would
  // pull the user interface out from under the flow. The guard remembers the wish instead.
  if (guard_.DeferClose()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

std::string TForm1::MemoText() const { return memoMsg->toPlainText().toUtf8().toStdString(); }

void TForm1::SetMemoText(const std::string& text) {
  // A whole text is the instructions, drawn to fit with no bar: one that came and went would
  // steal width and wrap them.
  memoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memoMsg->setPlainText(Utf8(text));
}

void TForm1::SetButtonVisible(bool visible) {
  cmdProsseguir->setVisible(visible);
  // Hiding the button moved the focus to the log; Enter must start the next run.
  if (visible) cmdProsseguir->setFocus();
}

void TForm1::ProcessMessages() { shell_.ProcessEvents(); }

void TForm1::ShowProgress(int percent, const std::string& text) {
  barProgresso->setValue(percent);
  barProgresso->setVisible(true);
  lblProgresso->setText(Utf8(text));
  lblProgresso->setVisible(true);
}

void TForm1::HideProgress() {
  barProgresso->setVisible(false);
  barProgresso->setValue(0);
  lblProgresso->setVisible(false);
  lblProgresso->clear();
}

void TForm1::ShowStatus(const std::string& text) {
  lblProgresso->setText(Utf8(text));
  lblProgresso->setVisible(!text.empty());
}

// The flow's lines and boxes carry text from outside escaped already; escaped once more
// here, which leaves such text as it is, nothing that acts reaches the window.
void TForm1::AddLogLine(const std::string& line) {
  memoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memoMsg->appendPlainText(Utf8(text::Escaped(line)));
}

void TForm1::ShowNotice(const Notice& notice) {
  shell_.MessageBox(*this, Utf8(text::Escaped(notice.text, text::LineEnds::kKept)), Utf8(text::Escaped(notice.title)),
                    notice.icon());
}

bool TForm1::Confirm(const Notice& question) {
  return shell_.Ask(*this, Utf8(text::Escaped(question.text, text::LineEnds::kKept)),
                    Utf8(text::Escaped(question.title)));
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && cmdProsseguir->isVisible()) {
    cmdProsseguir->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app
