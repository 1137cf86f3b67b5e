// The correction proper: the pinpad is switched to download mode, its port reopened at the
// download speed, and the package loaded with the two variables that make the terminal
// unpack it and start its application.
#include <memory>

#include "app/correction.h"
#include "download/download.h"
#include "download/stream.h"
#include "resources/texts.h"

namespace app {
namespace {

// Reports, each time the job asks for the next block, how much of the package the pinpad
// has already acknowledged: the job reads a block only after the previous one was
// acknowledged, so the position before a read is the acknowledged count.
class ProgressStream final : public download::Stream {
 public:
  ProgressStream(download::Stream& inner, std::function<void(std::int64_t, std::int64_t)> report)
      : inner_(inner), report_(std::move(report)) {
    const std::int64_t here = inner_.Seek(0, download::SeekOrigin::kCurrent);
    total_ = inner_.Seek(0, download::SeekOrigin::kEnd);
    inner_.Seek(here, download::SeekOrigin::kBegin);
  }

  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    report_(inner_.Seek(0, download::SeekOrigin::kCurrent), total_);
    return inner_.Read(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, download::SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }

 private:
  download::Stream& inner_;
  std::function<void(std::int64_t, std::int64_t)> report_;
  std::int64_t total_ = 0;
};

}  // namespace

int Correction::SwitchToDownload(TPinpadSerialProtocol& protocol, std::unique_ptr<TPortaSerial>& port) {
  if (options_.onDownloadMode) options_.onDownloadMode();
  protocol.EnterDownloadMode();
  // The speed changes on the open port: closed and opened again, it could be taken by
  // another program polling it in between, leaving the pinpad in download mode with
  // nobody to load it. No pause: the pinpad is listening at once.
  port->SetSpeed(kDownloadBaud);
  return kGoOn;
}

int Correction::RunDownload(TPortaSerial& port) {
  ui_.MemoAddLine(texts::kDownloadingLine);
  ui_.ProcessMessages();

  std::unique_ptr<download::Stream> package;
  if (options_.packagePath.empty()) {
    const platform::ResourceView view = os_.FindResource(kPackageResource);
    // A program built without its package must not report an empty load as a correction.
    if (view.data != nullptr) package = std::make_unique<download::MemoryStream>(view);
  } else {
    package = download::FileStream::Open(options_.packagePath);
  }
  if (!package) {
    ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
    return kLoadFailed;
  }
  package->Seek(0, download::SeekOrigin::kBegin);
  std::unique_ptr<download::Stream> progress;
  if (options_.onProgress) progress = std::make_unique<ProgressStream>(*package, options_.onProgress);

  int outcome = kGoOn;
  {
    TDDLDownload job(port);
    job.Timeout = kDownloadTimeoutMs;
    job.StopRequested = options_.stopRequested;
    // The two empty entries select group 1 and drive F for what follows.
    job.AddFile("setgroup.1", nullptr);
    job.AddFile("setdrive.f", nullptr);
    job.AddFile("DL_ZIP.zip", progress ? progress.get() : package.get());
    job.AddVariable("*GO", "F:ZIZODEV.OUT");
    job.AddVariable("*UNZIP", "F:DL_ZIP.ZIP");

    const bool loaded = job.Connect() && job.Transfer() == 0;
    const bool stopped = !loaded && options_.stopRequested && options_.stopRequested();
    if (!loaded && !stopped) {
      outcome = kLoadFailed;
      ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
    }
    // The finish goes out after a failure or a stop too: it ends the terminal's download
    // session.
    if (job.Finish() != 0 && !stopped) {
      outcome = kLoadFailed;
      ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
    }
    if (stopped) {
      outcome = kLoadFailed;
      ui_.MessageBox(texts::kLoadStoppedText, texts::kLoadStoppedTitle, Icon::kError);
    }
  }
  if (outcome == kGoOn) {
    ui_.MemoAddLine(texts::kDoneLine);
    ui_.ProcessMessages();
    ui_.MessageBox(texts::kSuccessText, texts::kCorrectedTitle, Icon::kInformation);
  }
  return outcome;
}

}  // namespace app
