// The correction proper: the pinpad is switched to download mode, its port reopened at the
// download speed, and the package loaded with the two variables that make the terminal
// unpack it and start its application.
#include <memory>

#include "app/correction.h"
#include "download/download.h"
#include "download/stream.h"
#include "package/package_check.h"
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

std::string_view Correction::PackageBytes() {
  return options_.package ? std::string_view(*options_.package) : EmbeddedPackage(os_);
}

int Correction::CheckPackage() {
  // Checked here, right before the switch, whatever was checked earlier: nothing may put
  // a pinpad in download mode and then find it has nothing sound to load.
  const std::string_view bytes = PackageBytes();
  const package::Verdict verdict = package::Check(bytes);
  if (!verdict.Valid()) {
    ui_.MessageBox(texts::kBadPackageText + verdict.reason, texts::kUpdateFailedTitle, Icon::kError);
    return kLoadFailed;
  }
  if (package::IsStandIn(bytes) && !options_.allowStandIn) {
    ui_.MessageBox(texts::kStandInText, texts::kStandInTitle, Icon::kError);
    return kStopped;
  }
  return kGoOn;
}

int Correction::SwitchToDownload(TPinpadSerialProtocol& protocol, std::unique_ptr<TPortaSerial>& port) {
  protocol.EnterDownloadMode();
  // Ports open exclusively: the 19,200-baud handle must go before the same port can open
  // at the download speed. No pause: the pinpad is listening at once.
  const std::string name = port->Port;
  port->Close();
  port = std::make_unique<TPortaSerial>(os_);
  return OpenPort(*port, name, kDownloadBaud) ? kGoOn : kLoadFailed;
}

int Correction::RunDownload(TPortaSerial& port) {
  ui_.MemoAddLine(texts::kDownloadingLine);
  ui_.ProcessMessages();

  // A program built without its package must not report an empty load as a correction.
  const std::string_view bytes = PackageBytes();
  if (bytes.empty()) {
    ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
    return kLoadFailed;
  }
  auto stream = std::make_unique<download::MemoryStream>(
      platform::ResourceView{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  stream->Seek(0, download::SeekOrigin::kBegin);
  std::unique_ptr<download::Stream> progress;
  if (options_.onProgress) progress = std::make_unique<ProgressStream>(*stream, options_.onProgress);

  int outcome = kGoOn;
  {
    TDDLDownload job(port);
    job.Timeout = kDownloadTimeoutMs;
    // The two empty entries select group 1 and drive F for what follows.
    job.AddFile("setgroup.1", nullptr);
    job.AddFile("setdrive.f", nullptr);
    job.AddFile("DL_ZIP.zip", progress ? progress.get() : stream.get());
    job.AddVariable("*GO", "F:ZIZODEV.OUT");
    job.AddVariable("*UNZIP", "F:DL_ZIP.ZIP");

    if (!job.Connect() || job.Transfer() != 0) {
      outcome = kLoadFailed;
      ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
    }
    // The finish goes out after a failure too: it ends the terminal's download session.
    if (job.Finish() != 0) {
      outcome = kLoadFailed;
      ui_.MessageBox(texts::kUpdateFailedText, texts::kUpdateFailedTitle, Icon::kError);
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
