// tarvek-cli's help and its two manual pages spell out each setting's key and values for the
// reader; the settings table holds them for the program. A range or a list changed in the table
// fails this test until the texts say the same. So does a command added, renamed or removed in
// the table of commands, its synopsis changed, or an option given to a command or taken from
// it, until both manual pages list it so; and the byte counts the pages give are the
// configuration string's length. The README's and the guide's example lines use only the
// table's commands, their options and the settings' keys.

#include "board/settings_table.h"
#include "cli/command_table.h"
#include "cli/help_texts.h"
#include "rules/config_string.h"
#include "serial/port_address.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

namespace {

using board::ControlKind;
using board::Setting;

QString fromSource(const char *relative)
{
    QFile file(QStringLiteral(TARVEK_SOURCE_DIR "/") + QLatin1String(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s", qPrintable(file.fileName()));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The lowest and highest value a setting holds, as the table gives it.
std::pair<int, int> rangeOf(const Setting &s)
{
    switch (s.kind) {
    case ControlKind::Stepped:
    case ControlKind::List:
        return {s.minimum, s.maximum};
    case ControlKind::Number: {
        int highest = 0;
        for (int i = 0; i < s.typingMaxLength; ++i)
            highest = highest * 10 + 9;
        return {0, highest};
    }
    case ControlKind::Text:
    case ControlKind::Flag:
        break;
    }
    return {0, 0};
}

bool hasRange(const Setting &s)
{
    return s.kind == ControlKind::Stepped || s.kind == ControlKind::List
        || s.kind == ControlKind::Number;
}

// write's help under "Chaves e valores": each key and its text. An entry starts two spaces in,
// with its keys ("beep_on_link, rotating_beep, ..." names several that share one text) and
// then the text, which goes on on lines further in.
QMap<QString, QString> helpEntries()
{
    const QString help = QString::fromUtf8(tarvekcli::help::write);
    const QString section = help.mid(help.indexOf(QLatin1String("Chaves e valores:")));
    static const QRegularExpression entry(QStringLiteral("^  (\\S.*?)(?:\\s{2,}(.*))?$"));
    static const QRegularExpression more(QStringLiteral("^\\s{6,}(\\S.*)$"));
    QMap<QString, QString> entries;
    QStringList keys;
    for (const QString &line : section.split(QLatin1Char('\n')).mid(1)) {
        if (const auto m = more.match(line); m.hasMatch()) {
            for (const QString &k : std::as_const(keys))
                entries[k] = (entries[k] + QLatin1Char(' ') + m.captured(1)).trimmed();
        } else if (const auto m = entry.match(line); m.hasMatch()) {
            keys = m.captured(1).split(QLatin1String(", "));
            for (const QString &k : std::as_const(keys))
                entries[k] = m.captured(2);
        }
    }
    return entries;
}

// The range a manual page gives a key: the first "(LOW\(enHIGH)" line after the key's line, up
// to the next key that has a range of its own ("cor_rx and cor_link (0\(en2)" covers both).
QString manRange(const QString &page, const QString &key)
{
    const QString keysSection = page.mid(page.indexOf(QRegularExpression(
        QStringLiteral("^\\.SH (KEYS|CHAVES)$"), QRegularExpression::MultilineOption)));
    const QStringList lines = keysSection.split(QLatin1Char('\n'));
    static const QRegularExpression keyLine(QStringLiteral("^\\.BR? ([a-z_]+)"));
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = keyLine.match(lines[i]);
        if (!m.hasMatch() || m.captured(1) != key)
            continue;
        if (lines[i].startsWith(QLatin1String(".BR ")))
            return QString();  // "call_sign ,": a key listed with a comma has no range
        for (int j = i + 1; j < lines.size() && !lines[j].startsWith(QLatin1String(".SH")); ++j) {
            if (lines[j].startsWith(QLatin1Char('(')))
                return lines[j];
            if (lines[j].startsWith(QLatin1String(".BR ")))
                return QString();
        }
        return QString();
    }
    return QStringLiteral("(key missing)");
}

// A roff line as it reads: ".B a b" and ".I a b" keep their blanks, ".BR a b" and the other
// alternating macros join their arguments; "..." quotes an argument.
QString roffText(const QString &line)
{
    QString text = line;
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    if (!text.startsWith(QLatin1Char('.')))
        return text;
    const QString macro = text.section(QLatin1Char(' '), 0, 0);
    static const QRegularExpression argument(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    QStringList arguments;
    for (auto m = argument.globalMatch(text.mid(macro.size())); m.hasNext();) {
        const auto found = m.next();
        arguments << (found.hasCaptured(1) ? found.captured(1) : found.captured(2));
    }
    const bool joined = macro.size() == 3;  // .BR, .RB, .IR, .RI, .BI, .IB
    return arguments.join(joined ? QString() : QStringLiteral(" "));
}

// The lines of a manual page's section, up to the next one.
QStringList manSection(const QString &page, const QString &title)
{
    const QStringList lines = page.split(QLatin1Char('\n'));
    const qsizetype start = lines.indexOf(QLatin1String(".SH ") + title);
    if (start < 0)
        return {};
    QStringList section;
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(QLatin1String(".SH"));
         ++i)
        section << lines[i];
    return section;
}

// The commands that a manual page's synopsis lists, one a line as they read ("tarvek-cli beep
// port n"), but for the program's own lines (help, --help, --version).
QStringList manSynopsis(const QString &page)
{
    QString synopsis = manSection(page, QStringLiteral("SYNOPSIS")).join(QLatin1Char('\n'));
    if (synopsis.isEmpty())
        synopsis = manSection(page, QStringLiteral("SINOPSE")).join(QLatin1Char('\n'));
    QStringList commands;
    for (const QString &entry : synopsis.split(QStringLiteral(".br"))) {
        QStringList words;
        for (const QString &line : entry.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            words << roffText(line);
        const QString command = words.join(QLatin1Char(' ')).simplified();
        const QString name = command.section(QLatin1Char(' '), 1, 1);
        if (!name.isEmpty() && name != QLatin1String("help") && name.at(0).isLetter())
            commands << command;
    }
    return commands;
}

// Each command's entry under the commands' section, as its tag reads ("beep port n").
QStringList manCommands(const QString &page)
{
    QStringList lines = manSection(page, QStringLiteral("COMMANDS"));
    if (lines.isEmpty())
        lines = manSection(page, QStringLiteral("COMANDOS"));
    QStringList tags;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == QLatin1String(".TP"))
            tags << roffText(lines[i + 1]).simplified();
    }
    return tags;
}

// The table's words in a manual page's language: "PORTA [--out ARQUIVO.bk]" is
// "port [--out file.bk]" in English.
QString inPage(const char *synopsis, const QHash<QString, QString> &words)
{
    QString text = QString::fromUtf8(synopsis);
    static const QRegularExpression metaword(QStringLiteral("\\b[A-Z]+\\b"));
    for (auto m = metaword.globalMatch(text); m.hasNext();) {
        const QString word = m.next().captured();
        if (!words.contains(word))
            return QStringLiteral("(no word for %1)").arg(word);
    }
    QString translated;
    qsizetype from = 0;
    for (auto m = metaword.globalMatch(text); m.hasNext();) {
        const auto found = m.next();
        translated += text.mid(from, found.capturedStart() - from) + words.value(found.captured());
        from = found.capturedEnd();
    }
    return translated + text.mid(from);
}

const QHash<QString, QString> &pageWords(const QString &page)
{
    static const QHash<QString, QString> english{
        {"PORTA", "port"}, {"ARQUIVO", "file"}, {"N", "n"},         {"A", "a"},
        {"B", "b"},        {"CHAVE", "key"},    {"VALOR", "value"},
    };
    static const QHash<QString, QString> portuguese{
        {"PORTA", "porta"}, {"ARQUIVO", "arquivo"}, {"N", "n"},         {"A", "a"},
        {"B", "b"},         {"CHAVE", "chave"},     {"VALOR", "valor"},
    };
    return page.contains(QLatin1String("pt_BR")) ? portuguese : english;
}

// A command's entry under the commands' section, its tag line left out, as it reads.
QString manCommandEntry(const QString &page, const QString &name)
{
    QStringList lines = manSection(page, QStringLiteral("COMMANDS"));
    if (lines.isEmpty())
        lines = manSection(page, QStringLiteral("COMANDOS"));
    QStringList entry;
    bool inside = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] == QLatin1String(".TP")) {
            if (inside)
                break;
            if (i + 1 < lines.size()
                && roffText(lines[i + 1]).section(QLatin1Char(' '), 0, 0) == name) {
                inside = true;
                ++i;
            }
            continue;
        }
        if (inside)
            entry << roffText(lines[i]);
    }
    return entry.join(QLatin1Char('\n'));
}

// The options' section: each option's name and the commands that its entry says take it
// ("With read, write, beep and reset:"; "With the same commands:" repeats the entry before).
QMap<QString, QStringList> manOptions(const QString &page)
{
    QStringList lines = manSection(page, QStringLiteral("OPTIONS"));
    if (lines.isEmpty())
        lines = manSection(page, QStringLiteral("OPÇÕES"));
    static const QRegularExpression optionName(QStringLiteral("^--([a-z][a-z-]*)"));
    QMap<QString, QStringList> options;
    QStringList previous;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != QLatin1String(".TP"))
            continue;
        const auto m = optionName.match(roffText(lines[i + 1]));
        if (!m.hasMatch())
            continue;
        QStringList commands;
        for (qsizetype j = i + 2; j < lines.size() && lines[j] != QLatin1String(".TP"); ++j) {
            if (lines[j].startsWith(QLatin1String(".B "))
                || lines[j].startsWith(QLatin1String(".BR ")))
                commands << lines[j].section(QLatin1Char(' '), 1, 1);
            if (roffText(lines[j]).contains(QLatin1Char(':')))
                break;
        }
        if (commands.isEmpty())
            commands = previous;
        options.insert(m.captured(1), commands);
        previous = commands;
    }
    return options;
}

// The keys that the keys' section lists, in its order, up to the full stop that ends the list.
QStringList manKeys(const QString &page)
{
    QStringList lines = manSection(page, QStringLiteral("KEYS"));
    if (lines.isEmpty())
        lines = manSection(page, QStringLiteral("CHAVES"));
    static const QRegularExpression key(QStringLiteral("^\\.BR? ([a-z]+(?:_[a-z]+)*)\\b"));
    QStringList keys;
    for (const QString &line : std::as_const(lines)) {
        if (const auto m = key.match(line); m.hasMatch())
            keys << m.captured(1);
        if (line.startsWith(QLatin1Char('.')) && roffText(line).endsWith(QLatin1Char('.')))
            break;
    }
    return keys;
}

// The options named in a text: "--out" gives "out".
QStringList optionsNamed(const QString &text)
{
    static const QRegularExpression named(QStringLiteral("(?<![\\w-])--([a-z][a-z-]*)"));
    QStringList options;
    for (auto m = named.globalMatch(text); m.hasNext();)
        options << m.next().captured(1);
    return options;
}

// The settings' keys, in the table's order.
QStringList tableKeys()
{
    QStringList keys;
    for (const Setting &s : board::kSettings)
        keys << QString::fromLatin1(s.key);
    return keys;
}

const char *const kManualPages[] = {"packaging/tarvek-cli.1.in", "packaging/tarvek-cli.pt_BR.1.in"};

}  // namespace

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void helpFollowsTheTable_data();
    void helpFollowsTheTable();
    void manualPagesFollowTheTable_data();
    void manualPagesFollowTheTable();
    void everyKeyListedOnce();
    void manualPagesListTheCommands_data();
    void manualPagesListTheCommands();
    void helpNamesEachOption_data();
    void helpNamesEachOption();
    void manualPagesTellEachOption_data();
    void manualPagesTellEachOption();
    void manualPagesListKeysLengthAndKinds_data();
    void manualPagesListKeysLengthAndKinds();
    void examplesFollowTheTables_data();
    void examplesFollowTheTables();
};

void HelpTest::helpFollowsTheTable_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(board::kSettings)); ++i)
        QTest::newRow(board::kSettings[i].key) << i;
}

// write --help: each key on a line of its own (the flags on one shared line), with the range
// the table gives, the last list item's index, or the text's length.
void HelpTest::helpFollowsTheTable()
{
    QFETCH(int, row);
    const Setting &s = board::kSettings[row];
    const QMap<QString, QString> entries = helpEntries();
    const QString key = QString::fromLatin1(s.key);
    QVERIFY2(entries.contains(key), qPrintable(key + QLatin1String(" is not in write --help")));
    const QString text = entries.value(key);

    if (hasRange(s)) {
        const auto [low, high] = rangeOf(s);
        if (s.kind == ControlKind::List && high - low < 4) {
            // A short list names each index: "0 LOW quando ativo, 1 HIGH quando ativo, 2 VOX".
            for (int i = low; i <= high; ++i)
                QVERIFY2(text.contains(QRegularExpression(QStringLiteral("(^|, )%1 ").arg(i))),
                         qPrintable(QStringLiteral("index %1 missing in \"%2\"").arg(i).arg(text)));
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("(^|, )%1 ").arg(high + 1))),
                     qPrintable(text));
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("%1 a %2").arg(low).arg(high)),
                     qPrintable(QStringLiteral("\"%1\" should start with \"%2 a %3\"")
                                    .arg(text)
                                    .arg(low)
                                    .arg(high)));
        }
    } else if (s.kind == ControlKind::Text) {
        const QString length = s.digitsOnly ? QStringLiteral("%1 números").arg(s.typingMaxLength)
                                            : QStringLiteral("até %1 ").arg(s.typingMaxLength);
        QVERIFY2(text.contains(length),
                 qPrintable(QStringLiteral("\"%1\" should say \"%2\"").arg(text, length)));
    } else {
        QCOMPARE(s.kind, ControlKind::Flag);
        QVERIFY2(text.isEmpty() || text.contains(QLatin1String("true, false")), qPrintable(text));
    }
}

void HelpTest::manualPagesFollowTheTable_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("row");
    for (const char *page : kManualPages)
        for (int i = 0; i < int(std::size(board::kSettings)); ++i)
            QTest::addRow("%s %s", page + 10, board::kSettings[i].key)
                << QString::fromLatin1(page) << i;
}

void HelpTest::manualPagesFollowTheTable()
{
    QFETCH(QString, page);
    QFETCH(int, row);
    const Setting &s = board::kSettings[row];
    const QString text = fromSource(page.toLatin1().constData());
    QVERIFY(!text.isEmpty());
    const QString range = manRange(text, QString::fromLatin1(s.key));
    QVERIFY2(range != QLatin1String("(key missing)"), qPrintable(QLatin1String(s.key)));
    if (hasRange(s)) {
        const auto [low, high] = rangeOf(s);
        QVERIFY2(range.startsWith(QStringLiteral("(%1\\(en%2)").arg(low).arg(high)),
                 qPrintable(QStringLiteral("%1 has \"%2\"").arg(QLatin1String(s.key), range)));
    } else {
        QVERIFY2(range.isEmpty(), qPrintable(range));
    }
}

// The keys that read --help names for --json, and those under "Chaves e valores", are the
// table's, no more and no fewer.
void HelpTest::everyKeyListedOnce()
{
    const QStringList table = tableKeys();

    QStringList helpKeys = helpEntries().keys();
    helpKeys.sort();
    QStringList sorted = table;
    sorted.sort();
    QCOMPARE(helpKeys, sorted);

    QString json = QString::fromUtf8(tarvekcli::help::read);
    json = json.mid(json.indexOf(QLatin1String("com as chaves")));
    json.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    QCOMPARE(json.section(QLatin1String("chaves "), 1).trimmed(), table.join(QLatin1String(", ")));
}

void HelpTest::manualPagesListTheCommands_data()
{
    manualPagesListKeysLengthAndKinds_data();
}

// Both manual pages give the table's commands, in its order, with its synopses in their words:
// under the synopsis, and as the tags of the commands' section (the name and its words).
void HelpTest::manualPagesListTheCommands()
{
    QFETCH(QString, page);
    const QString text = fromSource(page.toLatin1().constData());
    QVERIFY(!text.isEmpty());
    const QHash<QString, QString> &words = pageWords(page);

    QStringList synopsis, tags;
    for (const tarvekcli::Command &command : tarvekcli::commands()) {
        const QString name = QString::fromLatin1(command.name);
        synopsis << QStringLiteral("tarvek-cli %1 %2").arg(name, inPage(command.synopsis, words));
        const QString commandWords = tarvekcli::wordsOf(command).join(QLatin1Char(' '));
        tags << (commandWords.isEmpty()
                     ? name
                     : name + QLatin1Char(' ') + inPage(commandWords.toUtf8().constData(), words));
    }
    QCOMPARE(manSynopsis(text), synopsis);
    QCOMPARE(manCommands(text), tags);
}

void HelpTest::helpNamesEachOption_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(tarvekcli::commands().size()); ++i)
        QTest::newRow(tarvekcli::commands()[std::size_t(i)].name) << i;
}

// Each option that a command takes is told in its help, or for those of every command that
// talks to the board, in the program's; and its help tells of no other.
void HelpTest::helpNamesEachOption()
{
    QFETCH(int, row);
    const tarvekcli::Command &command = tarvekcli::commands()[std::size_t(row)];
    const QString help = tarvekcli::commandHelp(command);
    const QString program = tarvekcli::programHelp();
    const QStringList taken = tarvekcli::flagsOf(command) + tarvekcli::valuedOf(command);
    for (const QString &option : taken) {
        const QString named = QLatin1String("--") + option;
        // --timeout, --verbose, --log, --no-wake and the modem lines' are told once, for every
        // command that talks to the board.
        const bool forAll = option == QLatin1String("timeout") || option == QLatin1String("verbose")
            || option == QLatin1String("log") || option == QLatin1String("no-wake")
            || option == QLatin1String("dtr-low") || option == QLatin1String("rts-low");
        QVERIFY2(forAll ? program.contains(named) : help.contains(named), qPrintable(named));
    }

    static const QRegularExpression named(QStringLiteral("(?<![\\w-])--([a-z][a-z-]*)"));
    for (auto m = named.globalMatch(help); m.hasNext();) {
        const QString option = m.next().captured(1);
        // write's help tells of "tarvek-cli read --out" too.
        if (option == QLatin1String("help") || help.contains(QLatin1String("read --") + option))
            continue;
        QVERIFY2(taken.contains(option), qPrintable(QLatin1String("--") + option));
    }
}

void HelpTest::manualPagesTellEachOption_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("row");
    for (const char *page : kManualPages)
        for (int i = 0; i < int(tarvekcli::commands().size()); ++i)
            QTest::addRow("%s %s", page + 10, tarvekcli::commands()[std::size_t(i)].name)
                << QString::fromLatin1(page) << i;
}

// Each option a command takes is told in the command's entry, or in the options' section by an
// entry that names the command; the command's entry names no other option, and the options'
// section gives no command an option it does not take.
void HelpTest::manualPagesTellEachOption()
{
    QFETCH(QString, page);
    QFETCH(int, row);
    const tarvekcli::Command &command = tarvekcli::commands()[std::size_t(row)];
    const QString name = QString::fromLatin1(command.name);
    const QString text = fromSource(page.toLatin1().constData());
    QVERIFY(!text.isEmpty());
    const QString entry = manCommandEntry(text, name);
    QVERIFY2(!entry.isEmpty(), qPrintable(name + QLatin1String(" has no entry")));
    const QMap<QString, QStringList> options = manOptions(text);
    const QStringList taken = tarvekcli::flagsOf(command) + tarvekcli::valuedOf(command);

    for (const QString &option : taken) {
        const bool inEntry = optionsNamed(entry).contains(option);
        const bool inOptions = options.value(option).contains(name);
        QVERIFY2(inEntry || inOptions,
                 qPrintable(QStringLiteral("--%1 of %2 is told nowhere").arg(option, name)));
    }
    for (const QString &option : optionsNamed(entry))
        QVERIFY2(taken.contains(option),
                 qPrintable(QStringLiteral("%1's entry names --%2").arg(name, option)));
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.value().contains(name))
            QVERIFY2(taken.contains(it.key()),
                     qPrintable(QStringLiteral("--%1 is given to %2").arg(it.key(), name)));
    }
}

void HelpTest::manualPagesListKeysLengthAndKinds_data()
{
    QTest::addColumn<QString>("page");
    for (const char *page : kManualPages)
        QTest::newRow(page + 10) << QString::fromLatin1(page);
}

// The keys' section names the table's keys, in its order, no more and no fewer; every byte
// count a page gives ("the 32 bytes", "the 32-byte configuration string") is the configuration
// string's length; and the kinds of network port it gives ("rfc2217:// host : port") are the
// reader's, in order.
void HelpTest::manualPagesListKeysLengthAndKinds()
{
    QFETCH(QString, page);
    const QString text = fromSource(page.toLatin1().constData());
    QVERIFY(!text.isEmpty());

    QCOMPARE(manKeys(text), tableKeys());

    static const QRegularExpression count(QStringLiteral("\\b(\\d+)[ -]bytes?\\b"));
    int found = 0;
    for (auto m = count.globalMatch(text); m.hasNext(); ++found)
        QCOMPARE(m.next().captured(1).toInt(), configstring::kLength);
    QVERIFY(found > 0);

    static const QRegularExpression form(QStringLiteral("^\\.BI ([a-z0-9]+)://"),
                                         QRegularExpression::MultilineOption);
    QStringList listed;
    for (auto m = form.globalMatch(text); m.hasNext();)
        listed << m.next().captured(1);
    QStringList kinds;
    for (const NetworkPortKind &kind : kNetworkPortKinds)
        kinds << QLatin1String(kind.scheme);
    QCOMPARE(listed, kinds);
}

void HelpTest::examplesFollowTheTables_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("README") << QStringLiteral("README.md");
    QTest::newRow("GUIA") << QStringLiteral("docs/GUIA.md");
}

// Each "tarvek-cli COMMAND ..." line of a document's code blocks names a command of the table,
// only options that it takes (in its comment too) and only keys of the settings table after
// --set; every command of the table has such a line.
void HelpTest::examplesFollowTheTables()
{
    QFETCH(QString, document);
    const QString text = fromSource(document.toLatin1().constData());
    QVERIFY(!text.isEmpty());
    const QStringList keys = tableKeys();
    static const QRegularExpression setKey(QStringLiteral("--set ([a-z_]+)="));

    QSet<QString> shown;
    bool inCode = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            inCode = !inCode;
            continue;
        }
        if (!inCode || !line.startsWith(QLatin1String("tarvek-cli ")))
            continue;
        const QString name = line.section(QLatin1Char(' '), 1, 1);
        const tarvekcli::Command *command = tarvekcli::findCommand(name);
        QVERIFY2(command, qPrintable(QStringLiteral("unknown command in \"%1\"").arg(line)));
        shown << name;
        const QStringList taken = tarvekcli::flagsOf(*command) + tarvekcli::valuedOf(*command);
        for (const QString &option : optionsNamed(line))
            QVERIFY2(taken.contains(option),
                     qPrintable(QStringLiteral("--%1 in \"%2\"").arg(option, line)));
        for (auto m = setKey.globalMatch(line); m.hasNext();) {
            const QString key = m.next().captured(1);
            QVERIFY2(keys.contains(key),
                     qPrintable(QStringLiteral("key %1 in \"%2\"").arg(key, line)));
        }
    }
    for (const tarvekcli::Command &command : tarvekcli::commands())
        QVERIFY2(shown.contains(QLatin1String(command.name)),
                 qPrintable(QStringLiteral("no example of %1").arg(command.name)));
}

QTEST_GUILESS_MAIN(HelpTest)
#include "help_test.moc"
