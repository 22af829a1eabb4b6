// tarvek-cli's help and its two manual pages spell out each setting's key and values for the
// reader; the settings table holds them for the program. A range or a list changed in the table
// fails this test until the texts say the same.

#include "board/settings_table.h"
#include "cli/help_texts.h"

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

}  // namespace

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void helpFollowsTheTable_data();
    void helpFollowsTheTable();
    void manualPagesFollowTheTable_data();
    void manualPagesFollowTheTable();
    void everyKeyListedOnce();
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
    for (const char *page : {"packaging/tarvek-cli.1.in", "packaging/tarvek-cli.pt_BR.1.in"})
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
    QStringList table;
    for (const Setting &s : board::kSettings)
        table << QString::fromLatin1(s.key);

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

QTEST_GUILESS_MAIN(HelpTest)
#include "help_test.moc"
