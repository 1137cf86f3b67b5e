// A line that spoils one of the host's writes once, before the pinpad receives it: the
// first write equal to a given one arrives with one of its bytes lost, or with that byte's
// lowest bit flipped. Everything else, and all the pinpad sends, passes as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sim/line.h"

namespace testing_line {

enum class Spoil { kLost, kFlipped };

class SpoiltWrite final : public sim::Device {
 public:
  SpoiltWrite(sim::Device& pinpad, std::string write, std::size_t at, Spoil spoil)
      : pinpad_(pinpad), write_(std::move(write)), at_(at), spoil_(spoil) {}

  void Receive(sim::Line& line, std::string_view bytes) override {
    if (spoilt_ || bytes != write_ || at_ >= bytes.size()) {
      pinpad_.Receive(line, bytes);
      return;
    }
    spoilt_ = true;
    std::string passed(bytes);
    if (spoil_ == Spoil::kLost) {
      passed.erase(at_, 1);
    } else {
      passed[at_] = static_cast<char>(passed[at_] ^ 0x01);
    }
    if (!passed.empty()) pinpad_.Receive(line, passed);
  }
  // Whether the write came and was spoilt.
  bool Spoilt() const { return spoilt_; }

 private:
  sim::Device& pinpad_;
  std::string write_;
  std::size_t at_;
  Spoil spoil_;
  bool spoilt_ = false;
};

}  // namespace testing_line
