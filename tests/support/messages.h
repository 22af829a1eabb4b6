#pragma once

// What the user is told about the port and the board, as the tests expect it: written here once
// for the window's boxes and tarvek-cli's lines alike, and never taken from the product, so
// that a wrong text in the product fails its tests. "%1" stands for the port; tarvek-cli ends
// each with a line break.

#include <QString>

namespace told {

inline const QString notAccessible = QString::fromUtf8("Erro: Porta Serial não acessível!");
inline const QString noPort = QString::fromUtf8(
    "Não foi detectada comunicação com a placa controladora.\nCheque as conexões, veja se a "
    "placa está ligada e se os drivers estão devidamente instalados!");
inline const QString timeOut = QString::fromUtf8(
    "Sem comunicação com a controladora nesta porta serial!\nVerifique as conexões usb/serial, "
    "verifique se ela está ligada e verifique se a porta de conexão é a correta.\nPorta: %1");
inline const QString lostLink = QString::fromUtf8(
    "A comunicação com a placa controladora foi perdida!\nVerifique as conexões usb/serial e se "
    "ela está ligada, e conecte de novo.\nPorta: %1");
// %1: the adapter's serial number, %2: the name it is listed as now.
inline const QString adapterBack = QString::fromUtf8(
    "O mesmo adaptador USB da placa está de volta (número de série %1), em %2.\nConectar de "
    "novo? Ao conectar, a placa é reiniciada.");
inline const QString sent =
    QString::fromUtf8("Configuração enviada com sucesso para a placa controladora!");
inline const QString badPassword = QString::fromUtf8("A senha DTMF deve ser de 4 números!");
inline const QString connectFirst = QString::fromUtf8("Conecte-se com a placa primeiro!");

// Why a port did not open, after notAccessible.
inline const QString gone =
    QString::fromUtf8("%1 não existe mais. Verifique se o cabo está conectado.");
inline const QString inUse =
    QString::fromUtf8("%1 está em uso por outro programa. Feche-o e conecte de novo.");
// %2: the program that holds the port, %3: its process number.
inline const QString inUseBy = QString::fromUtf8(
    "%1 está em uso por outro programa (%2, processo %3). Feche-o e conecte de novo.");
inline const QString noCircuit = QString::fromUtf8(
    "%1 não é uma porta de verdade: o sistema reserva esse nome, mas não há nenhum circuito "
    "serial por trás dele (erro de entrada e saída). Escolha a porta do adaptador USB, em geral "
    "/dev/ttyUSB0 ou /dev/ttyACM0.");
inline const QString notResponding = QString::fromUtf8(
    "%1 não responde (erro de entrada e saída): o adaptador pode ter sido desconectado ou estar "
    "com defeito. Desconecte-o, conecte-o de novo e tente outra vez.");

}  // namespace told
