#include "app/flow/failure_cause.h"

#include "app/flow/load_progress.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/filled.h"
#include "text/number_format.h"

namespace app {

std::string LeadLine(const Notice& notice, const LoadStanding& load) {
  const char* lead = nullptr;
  switch (notice.kind) {
    case NoticeKind::kNoResponse: lead = texts::kLeadSilentAtIdentify; break;
    case NoticeKind::kLineUnreadable: lead = texts::kLeadUnreadable; break;
    case NoticeKind::kDeviceGone: lead = texts::kLeadUnplugged; break;
    case NoticeKind::kPortTooSlow: lead = texts::kLeadPortTooSlow; break;
    case NoticeKind::kLoadFailed:
      if (!load.begun) break;
      if (load.refusal.times > 0) {
        lead = texts::kLeadRefused;
      } else if (load.silent) {
        lead = load.total > 0 ? texts::kLeadSilentInLoad : texts::kLeadSilentAtLoadStart;
      }
      break;
    // The damaged answer has its own line before the box; the others say their cause in the
    // box or in the lines above it.
    default: break;
  }
  if (lead == nullptr) return {};
  const std::int64_t percent = load.total > 0 ? load.done * 100 / load.total : 0;
  return text::Filled(lead, {{"port", text::Escaped(notice.port)},
                             {"percent", text::PercentText(percent)},
                             {"refusal", RefusalText(load.refusal)}});
}

void CauseUi::BeginRun() {
  now_ = {};
  ended_ = {};
  loadEnded_ = false;
  leadShown_ = false;
  mayUnplug_ = false;
  inner_.BeginRun();
}

void CauseUi::Progress(std::int64_t done, std::int64_t total) {
  now_.done = done;
  now_.total = total;
  now_.silent = false;
  now_.refusal = {};
  inner_.Progress(done, total);
}

void CauseUi::Silence(const LoadSilence& silence) {
  now_.silent = silence.silentMs != 0;
  if (now_.silent) now_.refusal = {};
  inner_.Silence(silence);
}

void CauseUi::Refused(const LoadRefusal& refusal) {
  now_.refusal = refusal;
  now_.silent = false;
  inner_.Refused(refusal);
}

void CauseUi::LoadStarts() {
  now_.begun = true;
  inner_.LoadStarts();
}

void CauseUi::LoadEnds() {
  // What the finish meets after a failure is not why the load failed: the load's own end
  // is kept, and taken again only when the finish itself is the load's end.
  ended_ = now_;
  loadEnded_ = true;
  inner_.LoadEnds();
}

void CauseUi::ShowNotice(const Notice& notice) {
  if (notice.icon() == Icon::kError) {
    if (!leadShown_) {
      leadShown_ = true;
      const std::string lead = LeadLine(notice, loadEnded_ ? ended_ : now_);
      if (!lead.empty()) inner_.AddLogLine(lead);
    }
    // A load that began and did not end with the pinpad gone had its finish: the pinpad
    // may be unplugged once the run lets its port go.
    mayUnplug_ = mayUnplug_ || (now_.begun && notice.kind != NoticeKind::kDeviceGone);
  }
  inner_.ShowNotice(notice);
}

void CauseUi::EndRun() {
  if (mayUnplug_) inner_.AddLogLine(texts::kMayUnplugLine);
  inner_.EndRun();
}

}  // namespace app
