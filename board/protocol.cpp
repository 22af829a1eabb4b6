/*
 * Builds the test beep message and the Portuguese texts the user reads about the link. Each
 * function works from its arguments alone and keeps no state, so they can be called in any order.
 * The texts that take a device close with it after "Porta: ". The text from notSent opens with its
 * own line break, so that it can be appended to one of the others.
 */
#include "board/protocol.h"

#include <QStringList>

namespace board {

QByteArray testBeepCommand(int beepIndex)
{
    // rightJustified pads but does not cut by default: 5 gives "tocarbeep05", 12 gives
    // "tocarbeep12".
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

QString serverRefused(const QString &device, const QString &said)
{
    // The server's words go in through one arg() and the rest is joined with +, so a "%1" in them
    // or in the device name stays as it is.
    const QString words = said.isEmpty()
        ? QStringLiteral("O servidor fechou a conexão sem dizer nada.")
        : QStringLiteral("O servidor disse: \"%1\"").arg(said);
    return QStringLiteral("A porta de rede está em uso ou foi recusada pelo servidor.\n") + words
        + QStringLiteral("\nPorta: ") + device;
}

QString sendFailed(Sending what, const QString &device)
{
    QString first;
    // There is no default case: a Sending value without a case here would leave the first line of
    // the text empty.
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

QString notSent(const std::vector<Sending> &what)
{
    if (what.empty())
        return {};
    // Counting by kind drops the order of sending; the text names configurations, then beeps, then
    // resets.
    int configurations = 0, beeps = 0, resets = 0;
    for (const Sending sending : what) {
        switch (sending) {
        case Sending::Configuration:
            ++configurations;
            break;
        case Sending::TestBeep:
            ++beeps;
            break;
        case Sending::Reset:
            ++resets;
            break;
        }
    }
    QStringList parts;
    if (configurations > 0)
        parts << (configurations == 1 ? QStringLiteral("a configuração")
                                      : QStringLiteral("%1 configurações").arg(configurations));
    if (beeps > 0)
        parts << (beeps == 1 ? QStringLiteral("o beep de teste")
                             : QStringLiteral("%1 beeps de teste").arg(beeps));
    if (resets > 0)
        parts << (resets == 1 ? QStringLiteral("o reset")
                              : QStringLiteral("%1 resets").arg(resets));
    // Needs at least one part, which the early return for an empty vector ensures. One reset, one
    // configuration and two beeps give "a configuração, 2 beeps de teste e o reset".
    QString list = parts.takeLast();
    if (!parts.isEmpty())
        list = parts.join(QStringLiteral(", ")) + QStringLiteral(" e ") + list;
    // The verb follows the number of messages, not of parts: two beeps are one part but take the
    // plural.
    return (what.size() == 1 ? QStringLiteral("\nNão foi à placa: ")
                             : QStringLiteral("\nNão foram à placa: "))
        + list + QLatin1Char('.');
}

QString configurationSent()
{
    return QStringLiteral("Configuração enviada com sucesso para a placa controladora!");
}

}  // namespace board
