// Every text the operator sees, in UTF-8. The front ends convert them where a system call
// wants another encoding (Windows-1252 for the ANSI calls).
#pragma once

namespace texts {

inline constexpr const char* kCaption = "Correção para pinpads VeriFone";
inline constexpr const char* kButton = "Prosseguir >>>";
inline constexpr const char* kInstructions[] = {
    "Este aplicativo corrige o software de pinpads VeriFone. ",
    "Antes de prosseguir, garanta que o pinpad esteja ",
    "ligado a este computador. ",
    "Não esqueça de fechar qualquer outro programa que ",
    "possa estar utilizando ele neste momento, como por ",
    "exemplo, o PDV Zandril.",
};

inline constexpr const char* kNotFoundText =
    "Pinpad não foi encontrado. Por favor, verifique se ele está ligado e feche qualquer outro "
    "programa que possa estar interferindo";
inline constexpr const char* kNotFoundTitle = "Pinpad Não Localizado";
inline constexpr const char* kDetectedLine = "Pinpad detectado na porta ";
inline constexpr const char* kOpenErrorTitle = "Erro ao Abrir Porta";

inline constexpr const char* kNoResponseText = "Pinpad não responde. Verifique se ele está ligado";
inline constexpr const char* kConnectionTitle = "Falha de conexão";
inline constexpr const char* kOpenPinpadError = "Erro ao abrir pinpad: ";
inline constexpr const char* kGetInfoError = "Erro ao obter dados do pinpad: ";
inline constexpr const char* kNoDataText = "Pinpad não informou dados";
inline constexpr const char* kPinpadLine = "Pinpad ";
inline constexpr const char* kVersionLine = "Versão ";
inline constexpr const char* kWrongMakerText = "Este aplicativo corrige apenas pinpads VeriFone";
inline constexpr const char* kWrongModelText = "Este aplicativo corrige apenas pinpads Vx800 e Vx810";
inline constexpr const char* kWrongPinpadTitle = "Pinpad Incorreto";
inline constexpr const char* kAlreadyCorrectedText = "Este pinpad já está corrigido e pronto para uso!";
inline constexpr const char* kCorrectedTitle = "Pinpad Corrigido";

inline constexpr const char* kDownloadingLine = "Baixando software para o pinpad, aguarde...";
inline constexpr const char* kDoneLine = "Operação concluida";
// Added to the log when the operator closes the window during the load, which goes on.
inline constexpr const char* kWaitForLoadToCloseLine = "Aguarde o fim da carga para fechar o programa";
inline constexpr const char* kSuccessText = "Correção aplicada com sucesso, seu pinpad está pronto para uso";
inline constexpr const char* kUpdateFailedText =
    "Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente "
    "novamente";
inline constexpr const char* kUpdateFailedTitle = "Erro ao Atualizar Pinpad";

}  // namespace texts
