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
// Behind kNotFoundText, one line for each port detection could not open.
inline constexpr const char* kPortLinePrefix = "A porta ";
inline constexpr const char* kPortUnopened = " não pôde ser aberta: ";
inline constexpr const char* kPortInUse = " está em uso por outro programa";
// ... or, where the system tells who holds it, this, then kHolder's words.
inline constexpr const char* kPortHeldBy = " está em uso por ";
// A port that opened and where no pinpad answered, in either protocol.
inline constexpr const char* kPortSilent = " não respondeu";
// The not-found box lists at most this many ports, then "e mais N portas".
inline constexpr int kNotFoundPortLines = 5;
inline constexpr const char* kMorePortsPrefix = "e mais ";
inline constexpr const char* kMorePortsSuffix = " portas";
inline constexpr const char* kMorePortSuffix = " porta";
// In the box and the log when the system listed no serial port at all.
inline constexpr const char* kNoPortsLine = "Nenhuma porta serial foi encontrada neste computador";
// A process holding a port: its name, then kHolderPid, its number and kHolderEnd.
inline constexpr const char* kHolderPid = " (PID ";
inline constexpr const char* kHolderEnd = ")";
// While the search waits for the ports' answers, beside the bar's place and on the
// terminal's bar line: this, the whole seconds and kSilenceSeconds.
inline constexpr const char* kSearchingPrefix = "procurando o pinpad há ";
// The first line of a search: this, then the ports being tried, separated by ", ".
inline constexpr const char* kSearchLine = "Procurando o pinpad nas portas: ";
// After detection: this, the port, ": " and what the system tells of the device behind it.
inline constexpr const char* kAdapterLine = "Adaptador da porta ";
// Inside a port's description, before the USB device's serial number.
inline constexpr const char* kSerialNumberPrefix = "nº de série ";
// pinpadfix-cli --list-ports: each port, its description (or kNoDescription) and whether it
// opens; a port that does not says why in these words, then the system's text in brackets.
inline constexpr const char* kNoDescription = "sem descrição do sistema";
inline constexpr const char* kListOpens = "pode ser aberta";
inline constexpr const char* kListNotOpened = "não pode ser aberta: ";
inline constexpr const char* kListInUse = "em uso por outro programa";
inline constexpr const char* kListHeldBy = "em uso por ";
inline constexpr const char* kListNoPermission = "sem permissão de acesso";
inline constexpr const char* kListNotFound = "a porta não existe";
inline constexpr const char* kListNotSerial = "não é uma porta serial";
// pinpadfix-cli's start of a line of advice: the hint of a notice, or of a port that would not
// open (kInUseHint, kNoPermissionHint, kDamagedResponseHint).
inline constexpr const char* kHintPrefix = "Dica: ";
// pinpadfix-cli, when a record line could not be written: this, then the record's path.
inline constexpr const char* kRecordNotWritten = "não foi possível escrever no registro ";
// pinpadfix-cli --all: the result, in the closing table and the record, of a port that opened
// and where no pinpad answered (neither the command protocol nor a load left half done).
inline constexpr const char* kNoAnswerResult = "sem resposta";
// ... and its line as soon as the search is over, behind the port.
inline constexpr const char* kBenchPortSilent = "nenhum pinpad respondeu nesta porta";
// Why a run ended (app::ReasonName), beside its result; a port where nothing answered has
// kNoAnswerResult as its reason too.
inline constexpr const char* kReasonCorrected = "corrigido";
inline constexpr const char* kReasonAlreadyCorrected = "já corrigido";
inline constexpr const char* kReasonLoadFailed = "falha na carga";
inline constexpr const char* kReasonUnsupportedModel = "modelo não suportado";
inline constexpr const char* kReasonNotFound = "pinpad não encontrado";
inline constexpr const char* kReasonPortError = "erro na porta";
inline constexpr const char* kReasonCommunicationFailure = "falha de comunicação";
inline constexpr const char* kReasonStandIn = "pacote de demonstração";
inline constexpr const char* kReasonLoadPostponed = "carga adiada";
inline constexpr const char* kReasonInterrupted = "interrompido";
inline constexpr const char* kReasonPinpadRefused = "pinpad recusou o pacote";
inline constexpr const char* kReasonLineUnreadable = "respostas ilegíveis";
inline constexpr const char* kReasonUnplugged = "pinpad desconectado";
inline constexpr const char* kInUseHint = "Feche o programa que usa a porta (por exemplo, o PDV) e tente novamente.";
inline constexpr const char* kNoPermissionHint =
    "Este usuário não tem permissão para usar a porta: adicione-o ao grupo dialout (sudo "
    "usermod -aG dialout $USER), saia e entre de novo na sessão.";
inline constexpr const char* kDetectedLine = "Pinpad detectado na porta ";
// In place of kDetectedLine for a port the operator named that would not open.
inline constexpr const char* kGivenPortLine = "Porta indicada: ";
// The pinpad's port is on a USB-serial adapter whose latency timer holds every reply of the
// pinpad (Windows, FTDI): the line is the prefix, the port, the middle, the timer in
// milliseconds and the suffix.
inline constexpr const char* kSlowAdapterPrefix = "O adaptador USB-serial da porta ";
inline constexpr const char* kSlowAdapterMiddle = " segura cada resposta do pinpad por até ";
inline constexpr const char* kSlowAdapterSuffix =
    " ms (temporizador de latência), o que deixa a carga mais lenta. Para deixá-lo em 1 ms "
    "(como administrador): Gerenciador de Dispositivos > Portas (COM e LPT) > esta porta > "
    "Propriedades > Configurações de Porta > Avançado > Latency Timer (msec) = 1";
inline constexpr const char* kOpenErrorTitle = "Erro ao Abrir Porta";
// A port that would not open: the system's own text (often English, or a bare code) comes
// behind one sentence on the likely cause, chosen by what the platform says the error means,
// and kSystemTextPrefix.
inline constexpr const char* kPortGoneCause = "A porta não existe mais: o adaptador foi desconectado ou mudou de nome.";
inline constexpr const char* kNoPermissionCause = "Este usuário não tem permissão para usar a porta.";
inline constexpr const char* kInUseCause = "A porta está em uso por outro programa.";
inline constexpr const char* kNotSerialCause =
    "O nome não é de uma porta serial: ele leva a um arquivo ou a outro tipo de dispositivo.";
inline constexpr const char* kOtherOpenCause =
    "A porta não pôde ser usada: o adaptador pode ter sido desconectado, este usuário pode não ter "
    "permissão ou outro programa pode estar usando a porta.";
inline constexpr const char* kSystemTextPrefix = "Mensagem do sistema: ";
// What to do about a port the operator named that is not there: kPlugInAgainHint, then, where
// the system lists ports of the same kind on a USB device now, kCameBackOnOne and that port
// with its description, kGiveThatPort and the name to give (or kCameBackOnSeveral and each
// port), and a full stop.
inline constexpr const char* kPlugInAgainHint = "Conecte o pinpad de novo e execute a correção outra vez.";
inline constexpr const char* kCameBackOnOne = " O adaptador pode ter voltado em outra porta: ";
inline constexpr const char* kCameBackOnSeveral = " O adaptador pode ter voltado em uma destas portas: ";
inline constexpr const char* kGiveThatPort = "; se for ela, indique --port ";
// A port that cannot carry the download speed, found out before the pinpad is switched
// (or, for a pinpad already in download mode, when its port is opened at that speed): the
// prefix, the port, the middle, the speed and kBaudUnit; where the system tells the port's
// limit, kPortTooSlowLimit, that speed and kBaudUnit; then the advice and, when the pinpad
// was never switched, kPortTooSlowUntouched.
inline constexpr const char* kPortTooSlowTitle = "Porta Serial Lenta Demais";
inline constexpr const char* kPortTooSlowPrefix = "A porta ";
inline constexpr const char* kPortTooSlowMiddle = " não alcança a velocidade de carga do pinpad, ";
inline constexpr const char* kBaudUnit = " baud";
inline constexpr const char* kPortTooSlowLimit = "; o sistema informa que ela vai até ";
inline constexpr const char* kPortTooSlowAdvice =
    ". Para corrigir o pinpad, conecte-o por um adaptador USB-serial que alcance essa velocidade e "
    "execute a correção de novo.";
inline constexpr const char* kPortTooSlowUntouched = " O pinpad não foi alterado e continua aceitando cartões.";

inline constexpr const char* kNoResponseText = "Pinpad não responde. Verifique se ele está ligado";
inline constexpr const char* kConnectionTitle = "Falha de conexão";
// Logged before kNoResponseText's box when an answer came but failed its check.
inline constexpr const char* kDamagedResponseLine =
    "O pinpad respondeu, mas a resposta chegou corrompida (CRC inválido)";
// The hint after that box (pinpadfix-cli prints it behind kHintPrefix).
inline constexpr const char* kDamagedResponseHint =
    "verifique o cabo e os conectores do pinpad; respostas corrompidas costumam vir de mau "
    "contato, cabo longo demais ou interferência.";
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
// The load's time left at the rate so far: this, then minutes:seconds.
inline constexpr const char* kTimeLeftPrefix = "faltam ";
// In place of the time left while the pinpad sends nothing back: the prefix, the whole
// seconds, the unit, and the last part while what it did not answer is being sent again.
inline constexpr const char* kSilencePrefix = "sem resposta do pinpad há ";
inline constexpr const char* kSilenceSeconds = " s";
inline constexpr const char* kSilenceResending = "; tentando de novo";
// A packet the pinpad refused, told while the load goes on: "o pinpad recusou o pacote 12, 5 vezes".
inline constexpr const char* kRefusalPrefix = "o pinpad recusou o pacote ";
inline constexpr const char* kRefusalOnce = ", 1 vez";
inline constexpr const char* kRefusalTimes = " vezes";
// Before the finish packet that ends the pinpad's session after a failed or stopped load: the
// prefix, the finish's budget in seconds and the suffix.
inline constexpr const char* kFinishingLinePrefix = "Encerrando a carga no pinpad; aguarde até ";
inline constexpr const char* kFinishingLineSuffix = " segundos e não desconecte o pinpad";
// Why a run failed, in the operator's words: one log line before the failure's box (whose
// own title and text stay as they are), the cause and then what to do. {port}, {percent} and
// {refusal} (RefusalText) are filled in by the flow.
inline constexpr const char* kLeadRefused =
    "Causa: {refusal}: ele responde, mas não aceita a carga. Desconecte e reconecte o pinpad, espere a tela "
    "inicial e tente de novo.";
inline constexpr const char* kLeadSilentInLoad =
    "Causa: o pinpad parou de responder aos {percent} da carga. Verifique o cabo e a fonte do pinpad e tente "
    "de novo.";
inline constexpr const char* kLeadSilentAtLoadStart =
    "Causa: o pinpad não respondeu ao início da carga. Verifique o cabo e a fonte do pinpad e tente de novo.";
inline constexpr const char* kLeadSilentAtIdentify =
    "Causa: o pinpad não respondeu aos comandos de identificação. Verifique se ele está ligado e bem conectado "
    "e tente de novo.";
inline constexpr const char* kLeadUnreadable =
    "Causa: as respostas do pinpad chegaram ilegíveis (ruído na linha). Troque o cabo ou o adaptador, "
    "afaste-o de fontes e motores e tente de novo.";
inline constexpr const char* kLeadUnplugged =
    "Causa: o pinpad foi desconectado. Reconecte-o, espere a tela inicial e tente de novo.";
inline constexpr const char* kLeadPortTooSlow =
    "Causa: a porta {port} não alcança a velocidade da carga; o pinpad não foi alterado. Use um adaptador "
    "USB-serial que alcance 460.800 baud.";
// After a failed or stopped load, once its finish is over and the port let go.
inline constexpr const char* kMayUnplugLine = "Pode desconectar o pinpad.";

// Added to the log when the operator closes the window during the load, which goes on.
inline constexpr const char* kWaitForLoadToCloseLine = "Aguarde o fim da carga para fechar o programa";
inline constexpr const char* kSuccessText = "Correção aplicada com sucesso, seu pinpad está pronto para uso";
inline constexpr const char* kUpdateFailedText =
    "Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente "
    "novamente";
inline constexpr const char* kUpdateFailedTitle = "Erro ao Atualizar Pinpad";
// The pinpad's answers contradicted each other (noise on the line): a packet may not have
// arrived, so the load is not reported as done.
inline constexpr const char* kAnswersInDoubtText =
    "As respostas do pinpad não puderam ser confirmadas e o software pode ter chegado "
    "incompleto. Verifique o cabo e execute a correção novamente";
// The load ended because the pinpad's answers could not be read (noise on the line): the
// box's text under kUpdateFailedTitle.
inline constexpr const char* kLineUnreadableText =
    "As respostas do pinpad não puderam ser lidas: a linha tem ruído. Verifique o cabo e o "
    "adaptador e execute a correção novamente";
// Before the finish packet and EOT after a stop during the download handshake, when the
// pinpad never answered at the download speed: no answer is waited for.
inline constexpr const char* kFinishingUnansweredLine =
    "Interrompido durante a conexão de carga, que o pinpad não respondeu; encerrando a sessão "
    "de carga sem esperar resposta";
// The pinpad went away (unplugged, line hung up) during the run. The text is the first
// sentence, the port, what state the pinpad may be in, and what to do.
inline constexpr const char* kDeviceGoneTitle = "Pinpad Desconectado";
inline constexpr const char* kDeviceGoneText = "O pinpad foi desconectado durante a operação";
inline constexpr const char* kDeviceGonePort = " (porta ";
inline constexpr const char* kDeviceGoneBeforeLoad =
    "). O pinpad não foi alterado. Reconecte o pinpad e execute a correção novamente";
inline constexpr const char* kDeviceGoneDuringLoad =
    "). O pinpad pode ter ficado em modo de carga, com o software incompleto. Reconecte o "
    "pinpad e execute a correção novamente para terminar a carga";
// A load stopped by the operator (Ctrl+C) after the switch to download mode.
inline constexpr const char* kLoadStoppedTitle = "Carga Interrompida";
inline constexpr const char* kLoadStoppedText =
    "A carga foi interrompida. O software do pinpad está incompleto: execute a correção "
    "novamente para que o pinpad volte a funcionar";
// Printed at the first Ctrl+C during the load.
inline constexpr const char* kStoppingLine =
    "Interrompendo: a carga para depois do pacote em curso (ou já, se ainda estiver conectando) "
    "e encerra a sessão do pinpad (Ctrl+C de novo encerra imediatamente)";
// The program ended by the operator before the pinpad was switched to download mode.
inline constexpr const char* kStoppedTitle = "Correção Interrompida";
inline constexpr const char* kStoppedBeforeLoadText = "Correção interrompida antes da carga. O pinpad não foi alterado";
// The same for --all stopped in its search while a pinpad's load had already begun: each
// pinpad's own lines and the table say what happened to it.
inline constexpr const char* kStoppedSearchOthersText =
    "A busca foi interrompida. Os pinpads ainda não atendidos não foram alterados; veja na tabela o que houve com "
    "os demais";

// No pinpad answered the detection, but one on this port answered as a pinpad left in
// download mode by an interrupted load does. The question is the prefix, the port and the
// suffix.
inline constexpr const char* kInterruptedLoadTitle = "Pinpad em Modo de Carga";
inline constexpr const char* kInterruptedLoadPrefix = "Foi encontrado na porta ";
inline constexpr const char* kInterruptedLoadSuffix =
    " um pinpad com uma carga interrompida. Deseja carregar o software agora?";
inline constexpr const char* kInterruptedLoadLine = "Pinpad em modo de carga na porta ";
// pinpadfix-cli asks nobody: it loads such a pinpad only when told to beforehand.
inline constexpr const char* kResumeHint =
    "Dica: execute novamente com --resume para carregar o software neste pinpad agora.";
inline constexpr const char* kResumeAnswer = "Sim (--resume)";
// After a no to kInterruptedLoadSuffix's question: the pinpad stays as it was found.
inline constexpr const char* kResumeDeclinedLine =
    "O pinpad continua em modo de carga e não poderá receber cartões até que uma carga seja concluída";

// The check after a load, in pinpadfix-cli --verify and --watch.
inline constexpr const char* kVerifiedPrefix = "verificado: ";
inline constexpr const char* kDidNotReturn = "não voltou";
inline constexpr const char* kUnexpectedVersion = "versão inesperada";
// The check was cut short by the operator (Ctrl+C); the correction's outcome stands.
inline constexpr const char* kVerifyInterrupted = "verificação interrompida";
// Before the check's wait: the prefix, the port, the middle, the limit in seconds and the unit.
inline constexpr const char* kVerifyWaitPrefix = "verificando ";
inline constexpr const char* kVerifyWaitMiddle = ": aguardando o pinpad reiniciar, até ";
inline constexpr const char* kVerifyWaitSuffix = " s";

// pinpadfix-cli --report: the tables' titles and column names, and what is said of the
// lines that are no record.
inline constexpr const char* kReportByModel = "Por modelo";
inline constexpr const char* kReportByMachine = "Por máquina";
inline constexpr const char* kReportByReason = "Por motivo";
// The reason of a record written before records kept one.
inline constexpr const char* kReportNoReason = "(não registrado)";
inline constexpr const char* kReportNotVerified = "Corrigidos sem verificação";
inline constexpr const char* kReportMalformed = "Linhas malformadas";
inline constexpr const char* kReportNone = "(nenhuma)";
inline constexpr const char* kReportModel = "modelo";
inline constexpr const char* kReportMachine = "máquina";
inline constexpr const char* kReportTotal = "total";
inline constexpr const char* kReportVerification = "verificação";
inline constexpr const char* kReportReason = "motivo";
inline constexpr const char* kReportNoModel = "(sem identificação)";
inline constexpr const char* kReportNoVerification = "(não verificado)";
inline constexpr const char* kReportNotJson = "não é JSON";
inline constexpr const char* kReportNotObject = "não é um objeto JSON";
// The field's name in quotes follows kReportMissingField, or goes between kReportField and
// kReportNotText.
inline constexpr const char* kReportMissingField = "falta o campo ";
inline constexpr const char* kReportField = "o campo ";
inline constexpr const char* kReportNotText = " não é texto";
inline constexpr const char* kReportNoSuchPath = ": não existe (nem arquivo, nem pasta)";
// After a path given to --report that is no regular file and no folder (nothing is read).
inline constexpr const char* kReportNotRegularPath =
    ": não é um arquivo comum nem uma pasta (é um FIFO, um dispositivo ou um socket)";
// After an entry of a folder that is not read for the same reason.
inline constexpr const char* kReportSkippedEntry = ": ignorado (não é um arquivo comum)";
inline constexpr const char* kReportLineTooLong = "linha com mais de 1 MiB";
// Before the system's text, for a file whose reading failed.
inline constexpr const char* kReportReadFailed = "erro de leitura: ";
// Below a list cut at its first rows: before the number of the rest.
inline constexpr const char* kReportUnlisted = "... e mais ";
// On standard error after a CSV, which holds the records only.
inline constexpr const char* kReportCsvMalformed = " (apontadas no relatório sem --csv)";

// pinpadfix-cli --report as laid out for a person: what became of the runs, the count
// tables' titles and columns, and what is said of what the report bounds.
inline constexpr const char* kReportKindCorrected = "corrigido";
inline constexpr const char* kReportKindAlreadyCorrected = "já corrigido";
inline constexpr const char* kReportKindFailed = "falha";
inline constexpr const char* kReportKindWithoutPinpad = "sem pinpad";
// The kinds' columns in the count tables, narrow enough for 60 columns.
inline constexpr const char* kReportColumnAlreadyCorrected = "já corr.";
inline constexpr const char* kReportRuns = "execuções";
inline constexpr const char* kReportRun = "execução";
// The headline: "Relatório: 40 execuções em 3 máquinas, de 2026-12-15 a 2026-12-16", then
// a line per kind of run.
inline constexpr const char* kReportHeadline = "Relatório: ";
inline constexpr const char* kReportMachines = "máquinas";
inline constexpr const char* kReportMachineOne = "máquina";
inline constexpr const char* kReportCorrectedOne = "pinpad corrigido";
inline constexpr const char* kReportCorrectedMany = "pinpads corrigidos";
inline constexpr const char* kReportAlreadyOne = "pinpad já corrigido";
inline constexpr const char* kReportAlreadyMany = "pinpads já corrigidos";
inline constexpr const char* kReportFailedOne = "falha (pinpad encontrado, não corrigido)";
inline constexpr const char* kReportFailedMany = "falhas (pinpad encontrado, não corrigido)";
inline constexpr const char* kReportWithoutOne = "execução sem pinpad (não encontrado, sem resposta ou erro na porta)";
inline constexpr const char* kReportWithoutMany =
    "execuções sem pinpad (não encontrado, sem resposta ou erro na porta)";
inline constexpr const char* kReportFilesRead = "Arquivos lidos: ";
inline constexpr const char* kReportMalformedLines = "linhas malformadas: ";
inline constexpr const char* kReportByDay = "Por dia";
inline constexpr const char* kReportDay = "dia";
inline constexpr const char* kReportByVersion = "Por versão encontrada (antes da correção)";
inline constexpr const char* kReportVersion = "versão";
inline constexpr const char* kReportFailuresByReason = "Falhas, por motivo";
inline constexpr const char* kReportNoDate = "(sem data)";
inline constexpr const char* kReportNoVersion = "(sem versão)";
// The row of the keys beyond those a count holds, and the note below its table: the number
// of keys held goes between them.
inline constexpr const char* kReportOtherKeys = "(outras)";
inline constexpr const char* kReportBeyondKeysBefore = "Havia mais do que as ";
inline constexpr const char* kReportBeyondKeysAfter = " que o relatório guarda: as demais estão somadas em (outras).";
// A line nested deeper than any record (the limit follows) and a file read only in part.
inline constexpr const char* kReportTooDeep = "aninhada além de ";
inline constexpr const char* kReportLevels = " níveis";
inline constexpr const char* kReportReadCapped = "lido só até o espaço que ocupa no disco";
inline constexpr const char* kReportFolderUnread = ": pasta não lida: ";
// On standard error when a stop ends the report.
inline constexpr const char* kReportStopped = "pinpadfix-cli: --report: interrompido; o relatório ficou incompleto";

// pinpadfix-cli --report over what a log collector kept: our entries whose record cannot be
// read, and, after the malformed lines, the count of other programs' lines that were skipped.
inline constexpr const char* kReportJournalMessageOmitted =
    "entrada do pinpadfix sem MESSAGE (o journalctl omite campos longos sem --all)";
inline constexpr const char* kReportJournalBadMessage = "entrada do pinpadfix com MESSAGE ilegível";
inline constexpr const char* kReportOtherLines = "linhas de outros programas (ignoradas): ";

// pinpadfix-cli --report --html: the page's title, its charts' titles, and what is said when
// the page cannot be written.
inline constexpr const char* kReportPageTitle = "Relatório do pinpadfix";
inline constexpr const char* kReportChartDays = "Execuções por dia, por resultado";
inline constexpr const char* kReportChartReasons = "Falhas por motivo";
inline constexpr const char* kReportChartMachines = "As dez máquinas com mais falhas";
inline constexpr const char* kReportChartVersions = "Versões encontradas antes da correção";
inline constexpr const char* kReportChartFailures = "falhas";
// The columns of the page's lists (the failures, the corrections not verified, the malformed
// lines), which the text report writes as lines.
inline constexpr const char* kReportPageStart = "início";
inline constexpr const char* kReportPagePort = "porta";
inline constexpr const char* kReportPageOutcome = "resultado";
inline constexpr const char* kReportPageText = "texto";
inline constexpr const char* kReportPageFile = "arquivo";
inline constexpr const char* kReportPageLine = "linha";
inline constexpr const char* kReportPageNoScript =
    "Os gráficos precisam de JavaScript; as tabelas abaixo têm os mesmos números.";
inline constexpr const char* kReportPageSortHint = "Clique no título de uma coluna para ordenar a tabela.";
inline constexpr const char* kReportPageNotCreated = ": não foi possível criar a página: ";
inline constexpr const char* kReportPageNotWritten = ": a página não foi gravada inteira";

// Why a package is refused (after "pacote inválido: " or in the failure box). An entry's
// reason follows kPackageEntry, the entry's name and ": ".
inline constexpr const char* kPackageEmpty = "o pacote está vazio";
inline constexpr const char* kPackageTooLarge = "o pacote é grande demais para ser carregado no pinpad";
inline constexpr const char* kPackageNotZip =
    "não é um arquivo ZIP (o registro final do diretório central não foi encontrado)";
inline constexpr const char* kPackageMultiDisk = "o arquivo ZIP está dividido em partes";
inline constexpr const char* kPackageZip64 = "o arquivo ZIP usa a extensão ZIP64, que não é aceita";
inline constexpr const char* kPackageDirectoryOutside = "o diretório central aponta para fora do arquivo";
inline constexpr const char* kPackageEntryCount =
    "o diretório central não tem o número de entradas que o registro final indica";
inline constexpr const char* kPackageNoEntries = "o arquivo ZIP não contém nenhum arquivo";
inline constexpr const char* kPackageEntry = "entrada ";
inline constexpr const char* kPackageLocalMismatch = "o cabeçalho local não confere com o diretório central";
inline constexpr const char* kPackageOverlap = "ocupa bytes de outra entrada";
inline constexpr const char* kPackageDataOutside = "os dados ficam fora do arquivo";
inline constexpr const char* kPackageEncrypted = "está cifrada";
inline constexpr const char* kPackageUnknownMethod = "usa um método de compressão desconhecido";
inline constexpr const char* kPackageCorruptDeflate = "os dados comprimidos estão corrompidos";
inline constexpr const char* kPackageSizeMismatch = "o tamanho dos dados não confere com o diretório central";
inline constexpr const char* kPackageCrcMismatch = "o CRC-32 não confere (dados corrompidos)";

// A build that carries the stand-in package (filler with the real package's layout).
inline constexpr const char* kCaptionStandInSuffix = " (demonstração)";
inline constexpr const char* kStandInText =
    "Este programa contém um pacote de demonstração e não corrige pinpads reais";
inline constexpr const char* kStandInTitle = "Pacote de Demonstração";
inline constexpr const char* kStandInFirstLine =
    "Atenção: este programa contém um pacote de demonstração e não corrige pinpads reais.";
inline constexpr const char* kStandInHelp =
    "ATENÇÃO: este programa contém um pacote de demonstração e não corrige pinpads\n"
    "reais; ele só carrega um pinpad com PINPADFIX_ALLOW_STAND_IN=1 (testes e\n"
    "demonstrações).\n";
// The package about to be loaded fails its check (the reason follows).
inline constexpr const char* kBadPackageText =
    "O pacote de software não foi carregado no pinpad porque está danificado: ";
// --package names a file that cannot be the package.
inline constexpr const char* kPackageNotRegular = "não é um arquivo comum (é uma pasta, um dispositivo ou um FIFO)";
inline constexpr const char* kPackageFileTooLarge = "tem mais de 16 MiB, e um pacote tem algumas centenas de kB";
inline constexpr const char* kPackageFileChanged = "o arquivo mudou enquanto era lido";

// The run log: one text file per run, for the help desk. The window's log ends with
// kRunLogNamed and the file's path; a log that cannot be written gets kRunLogNotWritten,
// kRunLogIn and the path (when there is one), ": " and the reason instead (pinpadfix-cli
// prints the same).
inline constexpr const char* kRunLogNamed = "Registro desta execução: ";
inline constexpr const char* kRunLogNotWritten = "Não foi possível gravar o registro desta execução";
inline constexpr const char* kRunLogIn = " em ";
// Why a run log has no file: every name tried for it was taken.
inline constexpr const char* kRunLogNoFreeName = "todos os nomes tentados para ele já existem na pasta";
// Why a run log or a window's record has no file: the environment names no folder for them.
inline constexpr const char* kNoStateFolder = "não há pasta para ele (HOME ou LOCALAPPDATA não está definida)";
// A window whose record file cannot be written says so in its log: this, then kRunLogIn and
// the file's path (when there is one), ": " and the reason.
inline constexpr const char* kWindowRecordNotWritten = "Não foi possível gravar o registro das correções";
inline constexpr const char* kRecordAppendFailed = "erro ao escrever no arquivo";
// Why the record file, or a name for a run log, was refused or a line not written (the
// reason after ": ").
inline constexpr const char* kStateFileIsLink = "é um link simbólico, que não é seguido";
inline constexpr const char* kStateFileNotRegular =
    "não é um arquivo comum (é um FIFO, um dispositivo, uma pasta, um arquivo do próprio sistema, como os de /proc "
    "e /sys, ou, no Windows, um link)";
// Why a path to the run log or the record was refused: a folder or file named, then why.
inline constexpr const char* kPathRefusedLink = " é um link simbólico, que não é seguido";
inline constexpr const char* kPathRefusedNotFolder = " não é uma pasta";
inline constexpr const char* kPathRefusedFolder = "a pasta ";
inline constexpr const char* kPathRefusedOtherOwner = " pertence a outro usuário";
inline constexpr const char* kPathRefusedWritable = " pode ser alterada por outros usuários";
inline constexpr const char* kPathRefusedNotPrivate = " pode ser aberto por outros usuários";
inline constexpr const char* kRecordLockTimedOut = "outro programa o manteve bloqueado por mais de 10 s";
// Why the wait for another program's lock ended before its 10 s: the run was stopped.
inline constexpr const char* kRecordLockStopped =
    "a espera pelo arquivo, bloqueado por outro programa, foi interrompida";
// A line the system took only in part, which was then taken back out of the file: this, the
// bytes written, kRecordShortWriteOf and the line's size.
inline constexpr const char* kRecordShortWrite = "escrita incompleta, desfeita: ";
inline constexpr const char* kRecordShortWriteOf = " de ";
inline constexpr const char* kRecordShortWriteBytes = " bytes";
// Said once while another program holds the record file's lock: this, the file's path and
// kRecordLockAwaitedAfter.
inline constexpr const char* kRecordLockAwaited = "Aguardando o arquivo de registro ";
inline constexpr const char* kRecordLockAwaitedAfter = ", bloqueado por outro programa (no máximo 10 s)";
// The bench's closing table: below a pinpad's row, why it ended (where that says more than
// its result) after kTableReason, and the line of a pinpad whose record line was not written.
inline constexpr const char* kTableReason = "motivo: ";
inline constexpr const char* kRecordNotWrittenMark = "registro não gravado";
// What the file says, line by line.
inline constexpr const char* kRunLogTitle = " - registro de uma execução";
inline constexpr const char* kRunLogStart = "Início: ";
inline constexpr const char* kRunLogFrontEnd = "Interface: ";
inline constexpr const char* kRunLogMachine = "Máquina: ";
inline constexpr const char* kRunLogPackage = "Pacote: ";
inline constexpr const char* kRunLogPackageBytes = " bytes, SHA-256 ";
inline constexpr const char* kRunLogPackageStandIn = " (pacote de demonstração)";
inline constexpr const char* kRunLogRunBegins = "--- Início da correção";
inline constexpr const char* kRunLogNotice = "Aviso: ";
inline constexpr const char* kRunLogQuestion = "Pergunta: ";
inline constexpr const char* kRunLogAnswerYes = "Resposta: sim";
inline constexpr const char* kRunLogAnswerNo = "Resposta: não";
inline constexpr const char* kRunLogSystemError = "Erro do sistema: ";
inline constexpr const char* kRunLogProgress = "Carga: ";
inline constexpr const char* kRunLogPort = "Porta: ";
inline constexpr const char* kRunLogNoPort = "(nenhuma)";
inline constexpr const char* kRunLogIdentity = "Identificação lida: ";
inline constexpr const char* kRunLogNoIdentity = "(o pinpad não enviou sua identificação)";
inline constexpr const char* kRunLogOutcome = "Resultado: ";
inline constexpr const char* kRunLogBytesAcknowledged = " bytes confirmados";
// After the result on its line, before why the run ended (app::ReasonName).
inline constexpr const char* kRunLogReason = "; motivo: ";
inline constexpr const char* kRunLogPortsTried = "Portas tentadas:";
inline constexpr const char* kRunLogPortOpened = "aberta; bytes enviados: ";
inline constexpr const char* kRunLogPortReceived = ", recebidos: ";
inline constexpr const char* kRunLogPortUnopened = "não abriu: ";
inline constexpr const char* kRunLogNoPortsTried = "  (nenhuma)";
inline constexpr const char* kRunLogEnd = "Fim: ";
inline constexpr const char* kRunLogTraceCut =
    "[rastreamento de bytes cortado aqui: o registro desta execução chegou ao seu limite de 2 MB]";
inline constexpr const char* kRunLogCut = "[registro cortado aqui: chegou ao seu limite de 2 MB]";
// The run log's trace: a data packet that got its ACK on one line ("COM3 >> " this, the
// offset, the length, the CRC, "; << ACK " kTraceAnswerIn, the milliseconds); a port's trace
// past its share of the file ends in a line: kTraceCutPrefix, the port, kTraceCutSuffix.
inline constexpr const char* kTraceDataPacket = "pacote de dados, posição ";
inline constexpr const char* kTraceAnswerIn = "em ";
inline constexpr const char* kTraceCutPrefix = "[rastreamento de bytes de ";
inline constexpr const char* kTraceCutSuffix = " cortado aqui: chegou ao limite de 192 KB por porta]";

// The summary that opens a run log, written at the run's end in the space kept for it at
// the top of the file. Until then (a program killed mid-run) the space says kSummaryPending.
inline constexpr const char* kSummaryTitle = "Resumo desta execução";
inline constexpr const char* kSummaryPending =
    "Resumo desta execução: não foi escrito, porque o programa foi encerrado antes do fim da execução; "
    "veja as linhas abaixo.";
inline constexpr const char* kSummaryMore =
    "(mais pinpads do que cabem neste resumo: veja as linhas \"Resultado\" abaixo)";
// The same for one pinpad's summary, too long for its space.
// The summary of a watch of the ports ended by Ctrl+C: this and the number of pinpads it
// took on (kWatchStoppedNone for none).
inline constexpr const char* kWatchStoppedSummary =
    "A vigilância das portas foi interrompida (Ctrl+C). Pinpads atendidos: ";
inline constexpr const char* kWatchStoppedNone = "nenhum";
inline constexpr const char* kSummaryMoreOfOne = "(o resumo não cabe neste espaço: veja as linhas abaixo)";
// What happened, one sentence per reason; {port} and the like are filled in by the program.
inline constexpr const char* kStoryCorrected = "O pinpad em {port} foi corrigido: {total} bytes carregados em {load}.";
inline constexpr const char* kStoryAlreadyCorrected =
    "O pinpad em {port} já tem a versão corrigida ({version}); nada foi carregado.";
inline constexpr const char* kStoryStoppedAnswering =
    "O pinpad parou de responder aos {percent} ({done} de {total} bytes); o pacote {packet} foi enviado "
    "{sends} vezes sem resposta.";
inline constexpr const char* kStoryLoadFailedAt =
    "A carga no pinpad em {port} falhou aos {percent} ({done} de {total} bytes).";
inline constexpr const char* kStoryPinpadRefused =
    "O pinpad em {port} recusou o pacote {packet} todas as {sends} vezes em que ele foi enviado, aos {percent} "
    "({done} de {total} bytes).";
inline constexpr const char* kStoryLineUnreadable =
    "As respostas do pinpad em {port} não puderam ser lidas (ruído na linha) aos {percent} ({done} de {total} "
    "bytes); o pacote {packet} foi enviado {sends} vezes.";
inline constexpr const char* kStoryUnpluggedDuringLoad =
    "O pinpad em {port} foi desconectado durante a carga, aos {percent} ({done} de {total} bytes).";
inline constexpr const char* kStoryUnplugged =
    "O pinpad em {port} foi desconectado antes da carga; nada foi alterado nele.";
inline constexpr const char* kStoryLoadFailedBefore =
    "A carga no pinpad em {port} falhou antes do primeiro bloco do pacote.";
inline constexpr const char* kStoryUnsupportedModel =
    "O pinpad em {port} é \"{maker} {model}\", e não um VeriFone Vx800/Vx810; nada foi alterado nele.";
inline constexpr const char* kStoryNotFound = "Nenhum pinpad respondeu nas portas tentadas; nada foi alterado.";
inline constexpr const char* kStoryNoAnswer = "Nada respondeu na porta {port}; nada foi alterado.";
inline constexpr const char* kStoryPortError = "A porta {port} não pôde ser aberta ou configurada.";
inline constexpr const char* kStoryCommunicationFailure =
    "O pinpad em {port} não respondeu como devia aos comandos de identificação (OPN, GIN); nada foi alterado nele.";
inline constexpr const char* kStoryStandIn =
    "Este programa traz apenas o pacote de demonstração, que não é carregado em pinpads; nada foi alterado no "
    "pinpad em {port}.";
inline constexpr const char* kStoryLoadPostponed =
    "O pinpad em {port} estava com uma carga interrompida, e a resposta foi não carregá-lo agora; ele continua "
    "sem aceitar cartões.";
inline constexpr const char* kStoryInterruptedLoad =
    "A carga no pinpad em {port} foi interrompida aos {percent} ({done} de {total} bytes) por um pedido de "
    "parada (Ctrl+C, SIGTERM ou a janela fechada).";
inline constexpr const char* kStoryInterrupted =
    "A execução foi interrompida antes da carga (Ctrl+C, SIGTERM ou a janela fechada); nada foi alterado no pinpad.";
inline constexpr const char* kSummaryNotice = "Aviso mostrado: ";
// The run's work, then (when its boxes sat open a while) the prefix, their time and the suffix.
inline constexpr const char* kSummaryDuration = "Duração: ";
inline constexpr const char* kSummaryBoxesPrefix = " (mais ";
inline constexpr const char* kSummaryBoxesSuffix = " com avisos abertos)";
inline constexpr const char* kSummaryPort = "Porta: ";
inline constexpr const char* kSummaryAdapter = " (adaptador: ";
inline constexpr const char* kSummaryNoAdapter = " (o sistema não descreve o adaptador)";
inline constexpr const char* kSummaryReason = "Motivo: ";
inline constexpr const char* kSummaryWhatToDo = "O que fazer: ";
// One sentence per reason.
inline constexpr const char* kDoCorrected = "nada; o pinpad já pode ser usado.";
inline constexpr const char* kDoAlreadyCorrected = "nada; o pinpad já pode ser usado.";
inline constexpr const char* kDoLoadFailed =
    "verifique o cabo e a fonte do pinpad e execute a correção de novo; a carga recomeça do início, e até ela "
    "terminar o pinpad não aceita cartões.";
inline constexpr const char* kDoUnsupportedModel =
    "este programa corrige apenas pinpads VeriFone Vx800 e Vx810; conecte um desses modelos.";
inline constexpr const char* kDoNotFound =
    "verifique se o pinpad está conectado e ligado e se a porta dele aparece na lista acima, e execute de novo.";
inline constexpr const char* kDoNoAnswer =
    "se há um pinpad nesta porta, verifique se ele está ligado e reconecte o cabo.";
inline constexpr const char* kDoPinpadRefused =
    "desconecte e reconecte o pinpad, espere que ele mostre a tela inicial e execute a correção de novo; até ela "
    "terminar o pinpad não aceita cartões.";
inline constexpr const char* kDoLineUnreadable =
    "troque o cabo ou o adaptador do pinpad, afaste-o de fontes e motores e execute a correção de novo; até ela "
    "terminar o pinpad não aceita cartões.";
inline constexpr const char* kDoPortError =
    "feche o programa que usa a porta (o PDV, por exemplo) ou dê a este usuário permissão de usá-la, e execute de "
    "novo; se o aviso diz que a porta não alcança a velocidade de carga, conecte o pinpad por um adaptador "
    "USB-serial que a alcance.";
inline constexpr const char* kDoCommunicationFailure =
    "desconecte e reconecte o pinpad, espere que ele mostre a tela inicial e execute de novo.";
inline constexpr const char* kDoStandIn =
    "use a versão do programa que traz o pacote de correção; esta serve apenas para demonstração e treino.";
inline constexpr const char* kDoLoadPostponed =
    "execute a correção de novo e responda Sim para carregar o pinpad; até lá ele não aceita cartões.";
inline constexpr const char* kDoUnplugged =
    "conecte o pinpad de novo (o cabo ou o adaptador USB-serial), espere que ele mostre a tela inicial e execute a "
    "correção outra vez; se a carga tinha começado, até ela terminar o pinpad não aceita cartões.";
inline constexpr const char* kDoInterrupted =
    "execute a correção de novo; se a carga já tinha começado, o pinpad só aceita cartões depois que uma carga termina.";

// The one entry each pinpad's run leaves in the system's log (syslog, the Windows
// Application log), its fields separated by " | ": the outcome, kSystemLogPort and the port,
// kSystemLogModel and the model, kSystemLogVersion and the version (kSystemLogNotRead for
// either when the pinpad never said it), the verification after a checked load, and
// kSystemLogRunLog with the run log's path (kSystemLogNoRunLog without one, the path and
// kSystemLogRunLogFailed when it could not be written).
inline constexpr const char* kSystemLogPort = "porta ";
inline constexpr const char* kSystemLogModel = "modelo ";
inline constexpr const char* kSystemLogVersion = "versão ";
inline constexpr const char* kSystemLogNotRead = "(não lido)";
inline constexpr const char* kSystemLogRunLog = "registro desta execução: ";
inline constexpr const char* kSystemLogNoRunLog = "(nenhum)";
inline constexpr const char* kSystemLogRunLogFailed = " (não gravado)";

// The run log's line when the system's log did not take a run's entry, and the system's reason.
inline constexpr const char* kSystemLogLost = "A entrada do log do sistema se perdeu: ";

// The executables' properties as Windows Explorer shows them (their version resource).
inline constexpr const char* kFileDescription = "Correção para pinpads VeriFone Vx800/Vx810";
inline constexpr const char* kCliFileDescription = "Correção para pinpads VeriFone Vx800/Vx810 (linha de comando)";
inline constexpr const char* kStandInFileComment = "Pacote de demonstração: não corrige pinpads reais";

}  // namespace texts
