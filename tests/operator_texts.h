// Every text the operator can see, for the tests that check all of them at once.
#pragma once

#include <vector>

#include "resources/texts.h"

namespace testing_texts {

// Gathers the single constants of texts and the lines of kInstructions into one list, built anew
// on each call, so a caller may change its copy freely. The entries are pointers, so comparing two
// with == compares addresses and not wording.
inline std::vector<const char*> OperatorTexts() {
  // A single constant is covered only if it is named here, so a new one has to be added by hand.
  // Prefix and suffix are separate entries: a check sees each piece alone, not the joined
  // sentence.
  std::vector<const char*> all = {texts::kCaption,
                                  texts::kButton,
                                  texts::kNotFoundText,
                                  texts::kNotFoundTitle,
                                  texts::kDetectedLine,
                                  texts::kOpenErrorTitle,
                                  texts::kNoResponseText,
                                  texts::kConnectionTitle,
                                  texts::kOpenPinpadError,
                                  texts::kGetInfoError,
                                  texts::kNoDataText,
                                  texts::kPinpadLine,
                                  texts::kVersionLine,
                                  texts::kWrongMakerText,
                                  texts::kWrongModelText,
                                  texts::kWrongPinpadTitle,
                                  texts::kAlreadyCorrectedText,
                                  texts::kCorrectedTitle,
                                  texts::kDownloadingLine,
                                  texts::kDoneLine,
                                  texts::kSuccessText,
                                  texts::kUpdateFailedText,
                                  texts::kUpdateFailedTitle,
                                  texts::kInterruptedLoadTitle,
                                  texts::kInterruptedLoadPrefix,
                                  texts::kInterruptedLoadSuffix,
                                  texts::kInterruptedLoadLine};
  // The instructions are a range, so they are appended one by one; a line added to kInstructions
  // is picked up with no change here.
  for (const char* line : texts::kInstructions) all.push_back(line);
  return all;
}

}  // namespace testing_texts
