// The command-line quoting and splitting. For any list of arguments, splitting the quoted command
// line gives the same list back; a value escaped for use outside quotes comes back as one argument
// when it holds no blank. And the converter's command line: whatever the source and destination
// file names (and the option values), they come back as exactly the arguments after "-i" and at
// the end, and the options in between split as they would alone.
//
// Input: UTF-8 text cut at NUL bytes into pieces. All pieces are the argument list; the first three
// are also the encoder's path (made blank-free, as its alias is), the source and the destination;
// the rest are the converter's option values in turn. An odd length asks for "-y".

#include "FuzzTarget.h"

#include "converter/CommandLine.h"
#include "converter/ConverterSettings.h"
#include "platform/WindowsCommandLine.h"

#include <QString>
#include <QStringList>

#include <array>

namespace {

using S = ConverterSettings;

constexpr std::array TextSettings = {
    &S::VideoSize,           &S::VideoBitrate,          &S::VideoFrameRate,    &S::VideoCodec,
    &S::VideoFourCCTag,      &S::VideoBitrateTolerance, &S::AudioBitrate,      &S::AudioCodec,
    &S::AudioFourCCTag,      &S::AudioSamples,          &S::AudioChannels,     &S::TargetFormat,
    &S::VideoAspectRatio,    &S::ForceFormat,           &S::RateControlBuffer, &S::GroupOfPictureSize,
    &S::VideoQuantiserScale, &S::MaxVideoBitrate,
};

bool holdsBlank(const QString &text)
{
    return text.contains(u' ') || text.contains(u'\t');
}

QString piece(const QStringList &pieces, qsizetype i)
{
    return i < pieces.size() ? pieces.at(i) : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QStringList arguments =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QChar(u'\0'));
    const QString program = QStringLiteral("/opt/quendal/cnvrtWin32.dll");

    // Quoted: the round trip.
    QString line = program;
    for (const QString &argument : arguments)
        line += QLatin1Char(' ') + platform::quoteArgument(argument);
    FUZZ_CHECK(platform::splitCommandLine(line) == QStringList {program} + arguments);

    // Escaped outside quotes: one argument unless it holds a blank.
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || holdsBlank(argument))
            continue;
        const QStringList split =
            platform::splitCommandLine(program + QLatin1Char(' ') + platform::escapeUnquoted(argument));
        FUZZ_CHECK(split == (QStringList {program, argument}));
    }

    // The converter's command line.
    QString encoder = QLatin1Char('/') + piece(arguments, 0);
    encoder.replace(u' ', u'_').replace(u'\t', u'_');
    const QString source = piece(arguments, 1);
    const QString destination = piece(arguments, 2);
    ConverterSettings settings;
    for (std::size_t i = 0; i < TextSettings.size(); ++i)
        settings.*TextSettings[i] = piece(arguments, qsizetype(3 + i));
    settings.DeInterlace = arguments.size() > 3 + qsizetype(TextSettings.size());
    settings.SameQuality = arguments.size() > 4 + qsizetype(TextSettings.size());
    const QString options = converter::optionText(settings, size % 2 == 1);
    const QStringList optionArguments =
        platform::splitCommandLine(program + QLatin1Char(' ') + options).mid(1);
    const QStringList split =
        platform::splitCommandLine(converter::commandLine(encoder, source, destination, options));
    FUZZ_CHECK(split
               == QStringList({encoder, QStringLiteral("-i"), source}) + optionArguments
                   + QStringList {destination});
    return 0;
}
