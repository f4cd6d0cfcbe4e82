#pragma once

// Conversions with the program's own presets, each through a converter AVC of its own as the
// conversion window runs it (its timer, its command line, the build's cnvrtWin32.dll in the
// application folder the caller set up), a few side by side.

#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "support/TempAppFolder.h"

#include <QTest>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

// While it lives: an application folder of the test's own with the build's cnvrtWin32.dll in it,
// and the encoder's listing of ffmpeg's encoders kept in a folder of the test's own, not in the
// user's cache.
class EncoderAppFolder
{
public:
    EncoderAppFolder()
        : m_installed(m_app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    }
    ~EncoderAppFolder() { qunsetenv("XDG_CACHE_HOME"); }
    EncoderAppFolder(const EncoderAppFolder &) = delete;
    EncoderAppFolder &operator=(const EncoderAppFolder &) = delete;

    bool installed() const { return m_installed && m_cache.isValid(); }
    QString path() const { return m_app.path(); }
    QString downloads() const { return m_app.downloads(); }

private:
    TempAppFolder m_app;
    QTemporaryDir m_cache;
    bool m_installed;
};

struct PresetConversion
{
    const ConversionPreset *preset = nullptr;
    QString source;
    QString dest; // the converted file's path, as the conversion window names it
    QString commandLine; // the encoder's command line
    QStringList errors; // the converter's error events: why a conversion failed
    bool complete = false;

    bool succeeded() const { return complete && errors.isEmpty() && QFileInfo(dest).size() > 0; }
};

inline PresetConversion presetConversion(const QString &presetName, const QString &source)
{
    PresetConversion conversion;
    conversion.preset = findConversionPreset(presetName);
    conversion.source = source;
    if (conversion.preset)
        conversion.dest = convertedFilePath(source, *conversion.preset);
    return conversion;
}

// Runs every conversion, atOnce of them at a time. False when a preset is unknown or a group did not
// complete within timeoutMs.
inline bool runPresetConversions(std::vector<PresetConversion> &conversions, std::size_t atOnce,
                                 int timeoutMs = 120000)
{
    struct Running
    {
        QTimer timer; // the conversion window's timer
        std::unique_ptr<AVC> avc;
    };
    for (std::size_t first = 0; first < conversions.size(); first += atOnce) {
        const std::size_t end = std::min(conversions.size(), first + atOnce);
        std::vector<std::unique_ptr<Running>> running;
        for (std::size_t i = first; i < end; ++i) {
            PresetConversion *c = &conversions[i];
            if (!c->preset)
                return false;
            auto r = std::make_unique<Running>();
            r->avc = std::make_unique<AVC>(&r->timer);
            QObject::connect(r->avc.get(), &AVC::Complete, [c] { c->complete = true; });
            QObject::connect(r->avc.get(), &AVC::ErrorEvent, [c](const QString &message) { c->errors << message; });
            QObject::connect(r->avc.get(), &AVC::commandLineBuilt,
                             [c](const QString &line) { c->commandLine = line; });
            applyConversionPreset(*c->preset, *r->avc);
            r->avc->SourceFile(c->source);
            r->avc->DestFile(c->dest);
            QFile::remove(c->dest);
            r->avc->ConvertMedia(true);
            running.push_back(std::move(r));
        }
        const bool done = QTest::qWaitFor(
            [&] {
                return std::all_of(conversions.begin() + first, conversions.begin() + end,
                                   [](const PresetConversion &c) { return c.complete; });
            },
            timeoutMs);
        if (!done)
            return false;
    }
    return true;
}

// The names of the presets whose container holds video.
inline QStringList videoPresetNames()
{
    QStringList names;
    for (const ConversionPreset &preset : conversionPresets()) {
        const QString extension = QString::fromLatin1(preset.extension);
        if (extension != QLatin1String(".wav") && extension != QLatin1String(".mp3"))
            names << QString::fromLatin1(preset.name);
    }
    return names;
}
