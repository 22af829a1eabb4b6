/*
 * Holds the wording of the help as constant text and does no work of its own. programIntro ends at
 * the heading of the command list and programNotes opens with an empty line, so the list fits
 * between them; the other constants give the details of one command each. Only the names in braces
 * are filled in later. Exit codes, ranges and waits are typed out as plain text, so a change to
 * ExitStatus, Timeouts or the accepted values has to be carried into these texts by hand.
 */
#pragma once

// What --help says of the program and of each command, in UTF-8. The "Uso:" lines and the list
// of commands come from the table of commands (cli/command_table.cpp). "{length}" stands for the
// configuration string's length and "{settings}" for the number of settings, both from the field
// table (rules/config_string.h); "{network kinds}" for the lines that list the kinds of network
// port and "{network schemes}" for their schemes (serial/port_address.h). The help is printed
// with them filled in.

// Ports as the system names them.
#ifdef _WIN32
#define TARVEK_HELP_PORT_EXAMPLE "COM3"
#define TARVEK_HELP_PORT_NAMES                                                                     \
    "Um nome COMn é a porta, em maiúsculas ou minúsculas e com ou sem \\\\.\\ (com12,\n"        \
    "\\\\.\\COM12); outro nome relativo que nomeia um arquivo da pasta atual é esse arquivo.\n"
#else
// A macro rather than a constant, since ports joins it to its neighbours by placing literals side
// by side, which the compiler does with literals only.
#define TARVEK_HELP_PORT_EXAMPLE "/dev/ttyUSB0"
// Describes another lookup than the Windows text: here a relative name is first tried as a file of
// the current folder, and only when there is none does it go on as it was given.
#define TARVEK_HELP_PORT_NAMES                                                                     \
    "Um nome de porta relativo que nomeia um arquivo da pasta atual é esse arquivo; senão vai\n" \
    "como foi dado (por exemplo ttyUSB0).\n"
#endif

namespace tarvekcli::help {

// A raw literal: line breaks and quotes stand as typed, and the text starts right after the
// opening parenthesis, so the first line printed is the usage line. A closing parenthesis directly
// followed by a double quote would end the literal early, so no sentence may contain that pair.
// inline lets several source files include this header and still share one definition.
inline constexpr char programIntro[] = R"(Uso: tarvek-cli COMANDO [ARGUMENTOS]

Lê, grava e guarda as configurações da placa controladora de repetidora VELMORA 1 por uma
porta serial (9600 baud, 8N1), sem janela: para uso por SSH e em scripts. Faz o mesmo que o
TARVEK Programmer, com as mesmas regras e as mesmas mensagens.

Comandos:
)";

// The exit codes repeat the values of ExitStatus, and scripts depend on them, so a new status
// needs a line here and an old one must keep its number. The last three follow the shell's custom
// of 128 plus the signal's number: SIGHUP is 1, SIGINT 2 and SIGTERM 15, giving 129, 130 and 143.
// The text for {network kinds} must end with its own line break, because the sentence on IPv6
// addresses follows the brace without one.
inline constexpr char programNotes[] = R"(
"tarvek-cli COMANDO --help" ou "tarvek-cli help COMANDO" explica cada comando;
"tarvek-cli --version" mostra a versão. read, write, beep e reset aceitam
--timeout SEGUNDOS (o tempo dado à placa para se anunciar, 1 a 3600; 11 sem a opção) e
--verbose: as linhas que a placa envia aparecem na saída de erro ("placa: ..."), com os
caracteres de controle mostrados como símbolos. Sem --verbose, quando algo chegou mas não a
linha de configuração, a mensagem de erro diz quantas linhas e bytes chegaram e o começo da
última. --log ARQUIVO acrescenta ao fim do arquivo cada linha que a placa envia, com a hora
local em que chegou (ISO 8601: "2027-01-04T21:30:05.123-03:00 Firmware 1.0 pronto"); até
64 MiB por execução, como o console da janela.
Numa porta de rede, uma placa que não se anuncia em 2 s (uma ponte que mantém a linha
aberta não a reinicia) é acordada: DTR desligado e religado (rfc2217://), depois o comando
RESET, uma vez; --verbose diz o que foi feito, e --no-wake deixa a placa quieta. Numa porta
rfc2217://, DTR e RTS são ligados como numa porta local; --dtr-low e --rts-low deixam um
deles desligado (pontes que ligam DTR ou RTS ao pino de reset ou de gravação da placa).

PORTA é uma porta serial do sistema (/dev/ttyUSB0, COM3) ou uma porta serial na rede, servida
por um servidor serial no local da placa (ser2net, um conversor Wi-Fi ou Ethernet):
{network kinds}Um endereço IPv6 vai entre colchetes (tcp://[::1]:4001); o número da porta é obrigatório. A
conexão tem 5 s para ser feita. Nenhum dos dois tem senha nem criptografia: use o servidor
escutando só em 127.0.0.1 no computador do local, por um túnel SSH ou uma VPN.

As mensagens vão para a saída de erro; a saída padrão leva só o que um script lê.

Códigos de saída:
  0  feito (também para diff, com ou sem diferenças, se não há --exit-code)
  1  erro de uso: comando, opção ou valor inválido
  2  a porta serial não pôde ser aberta (ou a conexão de rede não pôde ser feita)
  3  a placa não enviou suas configurações a tempo (11 s)
  4  arquivo ou configurações que não podem ser carregados ou enviados
  5  o envio para a placa falhou ou não terminou a tempo (30 s)
  6  a comunicação com a placa foi perdida (cabo desligado, placa sem energia, conexão
     de rede caída)
  7  diff --exit-code: as configurações diferem
  8  a saída padrão não pôde ser escrita (disco cheio, quem a lia foi embora)
  9  write --verify: a placa voltou com configurações diferentes das enviadas
  10 write: as configurações atuais da placa não puderam ser guardadas; nada foi enviado
  129, 130, 143  encerrado por SIGHUP, SIGINT (Ctrl+C) ou SIGTERM, com a porta devolvida
)";

// Raw and ordinary literals joined into one text, with nothing put between the pieces, so each
// must bring its own spaces and line breaks. A real tab character follows the example port, as in
// the command's output; an editor that turns tabs into spaces would make the example wrong, and \t
// would print as two characters in a raw literal. The last piece is an ordinary literal, which is
// why its line break is written \n.
inline constexpr char ports[] =
    R"(Lista as portas seriais do sistema, uma por linha: o dispositivo, uma tabulação e o que o
sistema sabe dela (descrição, fabricante, número de série, USB VID:PID em hexadecimal),
ou nada depois da tabulação.

Exemplo de linha:
  )" TARVEK_HELP_PORT_EXAMPLE R"(	USB Serial, 1a86:7523

Com --json, uma lista JSON de objetos com as chaves device, description, manufacturer,
serial_number, vendor_id e product_id (em hexadecimal; null quando não se sabe).

)" TARVEK_HELP_PORT_NAMES "As portas na rede ({network schemes}) não são listadas.\n";

// The JSON keys listed here are the names that scripts read, and the same thirteen are accepted by
// --set and --keep of write. The help of show points to this list instead of repeating it, so a
// renamed key has to be changed here and in the table at the end of write.
inline constexpr char read[] =
    R"(Abre a PORTA (9600 baud, 8N1), espera a terceira linha que a placa envia (a string de
configuração de {length} bytes, até 11 s) e mostra as {settings} configurações, uma por linha, com os
nomes da janela ("Indicativo: PY2ABC").

Abrir a porta reinicia a placa, como no TARVEK Programmer.

Opções:
  --out ARQUIVO.bk   guarda também os {length} bytes recebidos num arquivo de configurações
  --force            substitui o arquivo de --out mesmo se ele for somente leitura
  --json             mostra as configurações como um objeto JSON, com as chaves
                     call_sign, beacon_interval, beep, cor_rx, cor_link, max_tx,
                     beep_tolerance, cooler, dtmf_password, beep_on_link, rotating_beep,
                     repeater_disabled, beacon_on
)";

// The refusals with code 4 are those that checkWrite and planWrite report as NotLoadable; an
// unknown key or a value that a setting cannot take is a usage error, code 1. checkWrite can judge
// the file and the changes before the port is opened, while bytes that come from the board are
// judged by planWrite after it has answered. The Windows folder keeps its single backslashes
// because the literal is raw: in an ordinary one, \t would become a tab.
inline constexpr char write[] =
    R"(Lê a placa como "read" e grava nela os {length} bytes do arquivo como estão, ou os {length} bytes que
a placa enviou (ou os do arquivo) com só os campos das chaves dadas mudados (os outros
voltam como vieram, mesmo valores fora das listas e faixas da janela). Se a janela
recusaria o resultado (senha DTMF sem 4 números, configuração que não se lê de volta,
arquivo sem {length} bytes) ou um texto tem caracteres que a placa não guarda (acentos,
caracteres de controle), nada é enviado e o código de saída é 4; isso é conferido antes de
abrir a porta.

Antes de enviar, os {length} bytes que a placa enviou são guardados num arquivo novo da pasta
de cópias ($XDG_DATA_HOME/tarvek/placa, ou ~/.local/share/tarvek/placa; no Windows
%LOCALAPPDATA%\tarvek\placa), com a data, a hora e o indicativo no nome
("2027-01-04T21-30-05 PY2ABC.bk"). Se a cópia não pode ser guardada, nada é enviado e o
código de saída é 10. Para voltar às configurações de antes: tarvek-cli write PORTA
--file "ARQUIVO da pasta de cópias".

Opções:
  --file ARQUIVO.bk   as configurações de um arquivo (.bk do TARVEK Programmer ou de
                      "tarvek-cli read --out")
  --set CHAVE=VALOR   muda uma configuração; pode ser repetida; com --file, muda o que
                      vem do arquivo (--set vale por último)
  --keep CHAVE,...    as chaves dadas, separadas por vírgulas, ficam como a placa as
                      enviou, seja o que for que o arquivo ou --set dizem (por exemplo
                      --keep call_sign,dtmf_password para copiar uma repetidora para outra)
  --verify            depois de gravar, reinicia a placa, espera que ela se anuncie como
                      "read" e confere a terceira linha com o que foi enviado: código 0
                      se são iguais; senão código 9 e, na saída padrão, as configurações
                      que diferem, como "diff" as mostra (enviado -> placa)
  --no-backup         não guarda as configurações da placa antes de enviar (para um
                      script que guarda as suas)
  --quiet             sem a mensagem de sucesso (para cron)
  --dry-run           lê a placa e mostra, sem enviar nada, as configurações que mudariam
                      (como "diff") e os {length} bytes que seriam enviados

Um arquivo que não tem exatamente {length} bytes gera um aviso na saída de erro ("show" também
avisa); um arquivo com menos de {length} bytes não é enviado.

Chaves e valores:
  call_sign           texto (o indicativo, até 10 letras e números; minúsculas viram
                      maiúsculas, como na janela)
  beacon_interval     3 a 30 (minutos)
  beep                0 a 20 (0: sem beep)
  cor_rx              0 LOW quando ativo, 1 HIGH quando ativo, 2 VOX
  cor_link            0 LOW quando ativo, 1 HIGH quando ativo, 2 desativado
  max_tx              1 a 9 (minutos)
  beep_tolerance      0 a 9999 (ms)
  cooler              0 a 999 (segundos; 0 = ligado direto)
  dtmf_password       texto (4 números)
  beep_on_link, rotating_beep, repeater_disabled, beacon_on
                      true, false, 1, 0, sim ou não
)";

// The range is the one the beep key has in write, and code 3 is NoAnswer, so nothing is played
// when the board stays silent after the port is opened.
inline constexpr char beep[] =
    R"(Faz a placa tocar o beep de cortesia N (0 a 20) para teste. Abrir a porta reinicia a placa:
o comando espera, como "read", que ela se anuncie (até 11 s, código 3) antes de enviar.
)";

// There are two waits: one for the restart that opening the port causes, one for the restart that
// the command asks for. --no-wait drops only the second.
inline constexpr char reset[] =
    R"(Reinicia a placa. Espera, como "read", que ela se anuncie depois de abrir a porta (até 11 s,
código 3), envia o reset e espera que ela se anuncie de novo antes de terminar.

Opções:
  --no-wait   termina assim que o reset foi enviado, sem esperar a placa voltar
)";

inline constexpr char show[] =
    R"(Mostra as configurações guardadas num arquivo, como "read" mostra as da placa.

Opções:
  --json   como um objeto JSON (as chaves de "tarvek-cli read --help")
)";

// Differences get a code only on request, so that a plain diff does not stop a script that ends on
// any failure. The code is 7 because 1 already means a usage error in ExitStatus.
inline constexpr char diff[] =
    R"(Mostra, uma por linha, as configurações que diferem entre os dois arquivos, com o valor de
cada um ("Indicativo: PY2ABC -> PY2XYZ"); nada quando são iguais. O código de saída é 0 nos
dois casos, e 4 se um arquivo não pode ser carregado.

Opções:
  --exit-code   código de saída 0 se as configurações são iguais, 7 se diferem
)";

}  // namespace tarvekcli::help
