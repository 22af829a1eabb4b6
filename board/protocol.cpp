#include "board/protocol.h"

namespace board {

QByteArray testBeepCommand(int beepIndex)
{
    return "tocarbeep" + QByteArray::number(beepIndex).rightJustified(2, '0');
}

QString openFailed(const QString &cause)
{
    QString text = QStringLiteral("Erro: Porta Serial não acessível!");
    if (!cause.isEmpty())
        text += QLatin1Char('\n') + cause;
    return text;
}

QString noAnswer(const QString &device)
{
    return QStringLiteral("Sem comunicação com a controladora nesta porta serial!\nVerifique as "
                          "conexões usb/serial, verifique se ela está ligada e verifique se a "
                          "porta de conexão é a correta.\nPorta: ")
        + device;
}

QString linkLost(const QString &device)
{
    return QStringLiteral("A comunicação com a placa controladora foi perdida!\nVerifique as "
                          "conexões usb/serial e se ela está ligada, e conecte de novo.\nPorta: ")
        + device;
}

QString sendFailed(Sending what, const QString &device)
{
    QString first;
    switch (what) {
    case Sending::Configuration:
        first = QStringLiteral("Falha ao enviar a configuração para a placa controladora!");
        break;
    case Sending::TestBeep:
        first = QStringLiteral("Falha ao enviar o beep de teste para a placa controladora!");
        break;
    case Sending::Reset:
        first = QStringLiteral("Falha ao enviar o reset para a placa controladora!");
        break;
    }
    return first
        + QStringLiteral("\nVerifique as conexões usb/serial e se ela está ligada.\nPorta: ")
        + device;
}

QString configurationSent()
{
    return QStringLiteral("Configuração enviada com sucesso para a placa controladora!");
}

}  // namespace board
