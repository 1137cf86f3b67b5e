// What differs from one kind of pinpad to another, as data: how it identifies itself, the
// version that needs no correction, the speeds of its two modes and what its download
// session loads. The flow takes one profile; a second model or package is a second value,
// not new code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pinpad/pinpad.h"

namespace app {

struct PinpadProfile {
  // One entry of the download session, in the order it goes out.
  struct File {
    std::string name;
    bool isPackage = false;  // false: an empty entry (a directive such as "setgroup.1")
  };
  struct Variable {
    std::string name;
    std::string value;
  };

  // Compared with the identity block's columns after blanks are cut and A-Z lowered.
  std::string maker;
  std::vector<std::string> models;
  std::string correctedVersion;
  std::int32_t commandBaud = TPinpadSerialProtocol::kCommandBaud;
  std::int32_t downloadBaud = 0;
  // The embedded package's name (resources::FindEmbedded).
  std::string packageResource;
  std::vector<File> files;
  std::vector<Variable> variables;
};

// VeriFone Vx800 and Vx810, loaded with ZURODUR430A: the profile this program corrects.
const PinpadProfile& Vx800Vx810Profile();

}  // namespace app
