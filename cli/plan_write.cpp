/*
 * Turns a write request into the bytes to send or a refusal, without touching a port or a stream.
 * A file is judged once, by checkFile, and its bytes are the plan. Assignments are judged twice:
 * on scratch settings before the board is heard, then over the string that the board sent. A Done
 * plan from checkWrite for assignments therefore has an empty config, which planWrite fills in.
 */
#include "cli/plan_write.h"

#include "board/settings_values.h"
#include "cli/settings_io.h"
#include "rules/config_string.h"

namespace tarvekcli {

namespace {

using configstring::BoardSettings;
using configstring::Refusal;

// The status must not be Done, or sends() would take the refusal for a plan with bytes.
WritePlan refused(ExitStatus status, const QString &why)
{
    return {status, why, {}};
}

WritePlan refused(Refusal why, const std::string &config = {})
{
    return refused(NotLoadable, QString::fromStdString(configstring::refusalText(why, config)));
}

WritePlan unconvertible(const configstring::ConversionError &failure)
{
    return refused(NotLoadable, failureText(failure.what()));
}

WritePlan checkFile(const std::string &file)
{
    // A 40-byte file loses its last 8 bytes here. A 30-byte one stays short: parse reads its last
    // two flags as off, and checkOutgoing then refuses it for its length.
    const std::string config = file.substr(0, std::size_t(configstring::kLength));
    BoardSettings wanted;
    try {
        wanted = configstring::parse(config);
    } catch (const configstring::ConversionError &failure) {
        return unconvertible(failure);
    }
    if (const Refusal why = configstring::checkPassword(wanted.password); why != Refusal::None)
        return refused(why);
    // The file's bytes go as they are, so they must be whole and fit the board.
    if (const Refusal why = configstring::checkOutgoing(config); why != Refusal::None)
        return refused(why, config);
    if (const QString why = board::configurationCharacterRefusal(config); !why.isEmpty())
        return refused(NotLoadable, why);
    // The bytes read are returned, not a string rebuilt from the parsed settings, so padding and
    // letter case stay as the file has them.
    return {Done, {}, config};
}

WritePlan checkAssignments(const QStringList &assignments)
{
    // Scratch settings: they are dropped at the end, and only the refusals matter.
    BoardSettings wanted;
    for (const QString &assignment : assignments) {
        if (const QString why = board::assignmentCharacterRefusal(assignment); !why.isEmpty())
            return refused(NotLoadable, why);
        if (const QString why = board::applyAssignment(wanted, assignment); !why.isEmpty())
            return refused(UsageError, board::visibleText(why));
        // The length is judged right after the password's own assignment, as the scratch password
        // means nothing before one. This refusal is NotLoadable, while one from applyAssignment is
        // a UsageError.
        if (assignment.startsWith(QLatin1String("dtmf_password="))
            && configstring::checkPassword(wanted.password) != Refusal::None)
            return refused(Refusal::PasswordLength);
    }
    return {};
}

}  // namespace

WritePlan checkWrite(const WriteRequest &request)
{
    return request.file ? checkFile(*request.file) : checkAssignments(request.assignments);
}

WritePlan planWrite(const WriteRequest &request, std::string_view fromBoard)
{
    WritePlan plan = checkWrite(request);
    // A refusal and a file's plan are both final; assignments alone need the board's string.
    if (!plan.sends() || request.file)
        return plan;
    std::string config(fromBoard.substr(0, std::size_t(configstring::kLength)));
    BoardSettings changed;
    try {
        changed = configstring::parse(config);
    } catch (const configstring::ConversionError &failure) {
        return unconvertible(failure);
    }
    // The results are not looked at because checkWrite has already tried each assignment. All are
    // applied before a field is written, so when a key is given twice both writes below take the
    // final settings.
    for (const QString &assignment : request.assignments)
        board::applyAssignment(changed, assignment);
    for (const QString &assignment : request.assignments) {
        const QString key = assignment.left(assignment.indexOf(QLatin1Char('=')));
        // The dereference relies on checkWrite having refused unknown keys.
        config = board::withField(config, *board::settingForKey(key.toStdString()), changed);
    }
    if (const Refusal why = configstring::checkOutgoing(config); why != Refusal::None)
        return refused(why, config);
    plan.config = config;
    return plan;
}

}  // namespace tarvekcli
