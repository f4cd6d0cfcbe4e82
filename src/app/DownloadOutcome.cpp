/*
 * Reads a download's last status line against a fixed table of status texts, tried in order. The
 * first rule that matches, exactly or as a prefix, gives the outcome's kind and the notification's
 * body, and any other text yields no outcome.
 */
#include "app/DownloadOutcome.h"

namespace {

enum class Match { Exact, Start };

struct OutcomeRule
{
    const char *status;
    Match match;
    DownloadOutcome::Kind kind;
};

const OutcomeRule Rules[] = {
    {"File downloaded.", Match::Exact, DownloadOutcome::Kind::Downloaded},
    {"Done!", Match::Exact, DownloadOutcome::Kind::Converted},
    {"Error:", Match::Start, DownloadOutcome::Kind::Failed},
    {"Failed extracting video.", Match::Exact, DownloadOutcome::Kind::Failed},
};

} // namespace

std::optional<DownloadOutcome> downloadOutcome(const QString &status, const QString &target)
{
    for (const OutcomeRule &rule : Rules) {
        const QLatin1String text(rule.status);
        if (rule.match == Match::Exact ? status != text : !status.startsWith(text))
            continue;
        // The resolver's error puts its reason on a line of its own; a notification has one line.
        QString body = status.simplified();
        // A conversion's body names the "Convert to:" target instead of repeating the bare
        // "Done!".
        if (rule.kind == DownloadOutcome::Kind::Converted)
            body = QStringLiteral("Done! Converted to %1.").arg(target);
        return DownloadOutcome {rule.kind, body};
    }
    return std::nullopt;
}
