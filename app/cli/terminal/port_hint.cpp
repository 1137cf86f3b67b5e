/*
 * Turns a system error code or a notice into advice in Portuguese. NoticeHint chooses by the
 * notice's kind and hands port errors to PortErrorHint, whose codes depend on the platform it is
 * built for.
 */
#include "app/cli/terminal/port_hint.h"

#include <cerrno>

#include "resources/texts.h"

namespace app {

std::string PortErrorHint(std::uint32_t error) {
#ifdef _WIN32
  // Windows refuses a port another program holds with "access denied".
  if (error == 5) {
    return "Dica: outro programa está usando a porta. Feche-o (por exemplo, o PDV) e tente "
           "novamente.";
  }
#else
  if (error == EACCES || error == EPERM) {
    return "Dica: este usuário não tem permissão para usar a porta. Adicione-o ao grupo "
           "dialout (sudo usermod -aG dialout $USER), saia e entre de novo na sessão.";
  }
  if (error == EBUSY) {
    return "Dica: outro programa está usando a porta. Feche-o (por exemplo, o PDV) e, se o "
           "ModemManager estiver ativo, impeça-o de abrir a porta (veja o README).";
  }
#endif
  return {};
}

std::string NoticeHint(const Notice& notice) {
  // An open error without a system code falls through to the empty hint, so the optional is
  // dereferenced only when set.
  if (notice.kind == NoticeKind::kOpenError && notice.system) return PortErrorHint(notice.system->code);
  if (notice.kind == NoticeKind::kDamagedResponse) return texts::kDamagedResponseHint;
  return {};
}

}  // namespace app
