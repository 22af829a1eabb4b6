/*
 * Turns a write request into the exact bytes for the board or into a refusal, without touching the
 * port. checkWrite judges the kept keys, then the file, then the changes; planWrite repeats that,
 * takes the file's bytes or the board's as its base, lays the changed fields over it, then the
 * kept ones, and checks the result last. The steps answer with a WritePlan, and the first that
 * does not send is returned as it is, so their order decides which message the user sees.
 */
#include "cli/plan_write.h"

#include "board/settings_values.h"
#include "cli/settings_io.h"
#include "rules/config_string.h"

namespace tarvekcli {

namespace {

using configstring::BoardSettings;
using configstring::Refusal;

WritePlan refused(ExitStatus status, const QString &why)
{
    return {status, why, {}};
}

// config matters only for Unloadable, whose message quotes the string; the password's message
// leaves it out.
WritePlan refused(Refusal why, const std::string &config = {})
{
    return refused(NotLoadable, QString::fromStdString(configstring::refusalText(why, config)));
}

// The exception's text has no full stop, so failureText adds it: "3X" is an invalid integer.
WritePlan unconvertible(const configstring::ConversionError &failure)
{
    return refused(NotLoadable, failureText(failure.what()));
}

bool decidedBySet(const WriteRequest &request, const QString &key)
{
    // The equals sign is part of the match, so that beep_tolerance=500 does not count as deciding
    // beep.
    for (const QString &assignment : request.assignments) {
        if (assignment.startsWith(key + QLatin1Char('=')))
            return true;
    }
    return false;
}

// Whether a change or a kept field decides this key, whatever the file holds.
bool decided(const WriteRequest &request, const char *key)
{
    const QString name = QLatin1String(key);
    return request.kept.contains(name) || decidedBySet(request, name);
}

WritePlan checkFile(const std::string &file, const WriteRequest &request)
{
    // A longer file is cut to the configuration's length and what follows is ignored; a shorter
    // one stays short and is refused below, an empty one already by parse, at its first number.
    const std::string config = file.substr(0, std::size_t(configstring::kLength));
    BoardSettings wanted;
    try {
        wanted = configstring::parse(config);
    } catch (const configstring::ConversionError &failure) {
        return unconvertible(failure);
    }
    // The file's password matters only if it would be sent. One from --set is checked in
    // checkAssignments, and one kept from the board in withKeptFields.
    if (const Refusal why = configstring::checkPassword(wanted.password);
        why != Refusal::None && !decided(request, "dtmf_password"))
        return refused(why);
    // The file's bytes go as they are, so they must be whole and fit the board.
    if (const Refusal why = configstring::checkOutgoing(config); why != Refusal::None)
        return refused(why, config);
    if (const QString why = board::configurationCharacterRefusal(config); !why.isEmpty())
        return refused(NotLoadable, why);
    return {Done, {}, config};
}

WritePlan checkAssignments(const QStringList &assignments)
{
    // The board's values are not known yet, so the changes are tried on default settings: only
    // what they assign is judged, in the order given.
    BoardSettings wanted;
    for (const QString &assignment : assignments) {
        if (const QString why = board::assignmentCharacterRefusal(assignment); !why.isEmpty())
            return refused(NotLoadable, why);
        if (const QString why = board::applyAssignment(wanted, assignment); !why.isEmpty())
            return refused(UsageError, board::visibleText(why));
        // Checked only after its own assignment: until then the password is a default that says
        // nothing about what will be sent.
        if (assignment.startsWith(QLatin1String("dtmf_password="))
            && configstring::checkPassword(wanted.password) != Refusal::None)
            return refused(Refusal::PasswordLength);
    }
    return {};
}

// Each kept key names a setting, and no change names it too.
WritePlan checkKept(const WriteRequest &request)
{
    for (const QString &key : request.kept) {
        // withKeptFields subtracts pointers with this result and does not test it for null, so
        // unknown keys have to be stopped here.
        if (!board::settingForKey(key.toStdString()))
            return refused(UsageError,
                           QString::fromUtf8("chave desconhecida em --keep: \"%1\"")
                               .arg(board::visibleText(key)));
        if (decidedBySet(request, key))
            return refused(UsageError,
                           QString::fromUtf8("%1 está em --keep e em --set: use só um").arg(key));
    }
    return {};
}

// The kept fields' bytes taken back from the board's, where both strings hold every field in
// its place; then the checks the board's own values must pass to go back.
WritePlan withKeptFields(std::string config, const std::string &boardConfig,
                         const QStringList &kept)
{
    // Both strings must have the full length before fields are copied by offset: in a short one,
    // substr could throw or return too few bytes and shift the fields after it.
    if (configstring::checkOutgoing(config) != Refusal::None)
        return refused(Refusal::Unloadable, config);
    if (configstring::checkOutgoing(boardConfig) != Refusal::None)
        return refused(Refusal::Unloadable, boardConfig);
    for (const QString &key : kept) {
        // The setting's position in board::kSettings is used as the row in kFields, so the two
        // tables must list the settings in the same order.
        const auto row = std::size_t(board::settingForKey(key.toStdString()) - board::kSettings);
        const configstring::FieldLayout &field = configstring::kFields[row];
        config.replace(std::size_t(field.offset), std::size_t(field.width),
                       boardConfig.substr(std::size_t(field.offset), std::size_t(field.width)));
    }
    // A kept password comes from the board and has not been judged before this point.
    if (const Refusal why = configstring::checkPassword(configstring::parse(config).password);
        why != Refusal::None)
        return refused(why);
    if (const QString why = board::configurationCharacterRefusal(config); !why.isEmpty())
        return refused(NotLoadable, why);
    return {Done, {}, config};
}

}  // namespace

// On success the plan's config is empty: the bytes checkFile returns are dropped, and planWrite
// builds them itself.
WritePlan checkWrite(const WriteRequest &request)
{
    if (const WritePlan kept = checkKept(request); !kept.sends())
        return kept;
    if (request.file) {
        if (const WritePlan file = checkFile(*request.file, request); !file.sends())
            return file;
    }
    return checkAssignments(request.assignments);
}

WritePlan planWrite(const WriteRequest &request, std::string_view fromBoard)
{
    WritePlan plan = checkWrite(request);
    if (!plan.sends())
        return plan;
    const std::string boardConfig(fromBoard.substr(0, std::size_t(configstring::kLength)));
    // The file's bytes, or the board's; then the changes, the last word on each field.
    std::string config =
        request.file ? request.file->substr(0, std::size_t(configstring::kLength)) : boardConfig;
    if (!request.assignments.isEmpty()) {
        BoardSettings changed;
        try {
            changed = configstring::parse(config);
        } catch (const configstring::ConversionError &failure) {
            return unconvertible(failure);
        }
        // The answers can be ignored because checkWrite has already accepted each assignment. All
        // are applied before any field is written, so with beep=3 and then beep=5 both passes
        // below write 5.
        for (const QString &assignment : request.assignments)
            board::applyAssignment(changed, assignment);
        for (const QString &assignment : request.assignments) {
            const QString key = assignment.left(assignment.indexOf(QLatin1Char('=')));
            // Only the named field is rewritten. Building the whole string from changed would
            // alter others: a flag byte of 7 parses as off and would go back as 0.
            config = board::withField(config, *board::settingForKey(key.toStdString()), changed);
        }
    }
    if (!request.kept.isEmpty()) {
        const WritePlan kept = withKeptFields(config, boardConfig, request.kept);
        if (!kept.sends())
            return kept;
        config = kept.config;
    }
    // Without a file the base is what the board sent, which checkWrite could not see; a short or
    // unreadable string is stopped here.
    if (const Refusal why = configstring::checkOutgoing(config); why != Refusal::None)
        return refused(why, config);
    plan.config = config;
    return plan;
}

}  // namespace tarvekcli
