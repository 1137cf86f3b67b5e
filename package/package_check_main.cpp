// pinpad-package-check: the build's check of the package it embeds, with the same code the
// programs run. Prints why a package is refused and exits 1, so a bad PINPAD_PACKAGE stops
// the build before it is linked into a program; for a valid one it writes a header with
// the package's size, digest and whether it is the stand-in (the Windows version resource
// shows them) and exits 0.
//
//   pinpad-package-check PACKAGE [INFO_HEADER]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "package/package_check.h"
#include "package/sha256.h"
#include "resources/texts.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "Uso: pinpad-package-check PACOTE [CABECALHO]\n";
    return 2;
  }
  const std::string path = argv[1];
  // A header left from an earlier, valid package must not vouch for this one.
  if (argc == 3) std::remove(argv[2]);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    std::cerr << "PINPAD_PACKAGE " << path << ": " << error.message() << "\n";
    return 1;
  }
  std::string bytes;
  if (size <= package::kMaxPackageBytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const package::Verdict verdict =
      size > package::kMaxPackageBytes ? package::Verdict{texts::kPackageTooLarge, {}, 0} : package::Check(bytes);
  if (!verdict.Valid()) {
    std::cerr << "PINPAD_PACKAGE " << path << ": pacote inválido: " << verdict.reason << "\n";
    return 1;
  }
  const bool standIn = package::IsStandIn(bytes);
  const std::string digest = package::Sha256Hex(bytes);
  std::cout << "PINPAD_PACKAGE " << path << ": " << bytes.size() << " bytes, " << verdict.entries
            << " entradas, SHA-256 " << digest << (standIn ? ", pacote de demonstração" : "") << "\n";
  if (argc == 3) {
    // Written only for a valid package: it is the build's proof that the check passed.
    std::ofstream header(argv[2], std::ios::binary | std::ios::trunc);
    header << "/* Written by pinpad-package-check for " << std::filesystem::path(path).filename().string() << ". */\n"
           << "#define PINPADFIX_PACKAGE_SIZE \"" << bytes.size() << "\"\n"
           << "#define PINPADFIX_PACKAGE_SHA256 \"" << digest << "\"\n"
           << "#define PINPADFIX_PACKAGE_STAND_IN " << (standIn ? 1 : 0) << "\n";
    if (!header) {
      std::cerr << argv[2] << ": não foi possível escrever\n";
      std::remove(argv[2]);
      return 1;
    }
  }
  return 0;
}
