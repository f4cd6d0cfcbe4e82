#pragma once

// A converter bound to a window-like timer, in a temporary application folder holding the fake
// encoder under this test program's own encoder name, with a log of its events and of the timer's
// ticks.

#include "converter/AVC.h"
#include "converter/EncoderName.h"
#include "converter/FakeEncoder.h"
#include "support/TempAppFolder.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <vector>

struct ConverterEvent
{
    int tick; // the number of timer ticks seen when the event came
    QString name;
    QString text; // ErrorEvent's message, commandLineBuilt's line
};

// Gives the encoders of this test program a name of their own while it lives ("cnvrtWin32-test-"
// and the program's process id): the converter then looks for, starts and cancels by that name, so a
// cancel ends only the encoders of this program, never a user's conversion or another test run's.
class OwnEncoderName
{
public:
    OwnEncoderName() { converter::setEncoderFileName(name()); }
    ~OwnEncoderName() { converter::setEncoderFileName(QString()); }
    OwnEncoderName(const OwnEncoderName &) = delete;
    OwnEncoderName &operator=(const OwnEncoderName &) = delete;

    static QString name() { return QStringLiteral("cnvrtWin32-test-%1.dll").arg(::getpid()); }
};

class ConverterFixture : public ::testing::Test
{
protected:
    explicit ConverterFixture(const QString &folderTemplate = QString())
        : m_app(TempAppFolder::Downloads::Create, folderTemplate)
    { }

    void SetUp() override
    {
        ASSERT_TRUE(fake::installAs(encoderPath()));
        m_record = m_app.path() + QStringLiteral("/Downloads/record");
        m_recordEnv =
            std::make_unique<fake::ScopedEnv>("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(m_record));
        // Like the conversion window: a timer of its own at 1000 ms with its own tick handler, which
        // is connected before the converter's poll and so counts each tick first.
        m_timer.setInterval(1000);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_avc = makeConverter(m_timer);
    }

    void TearDown() override
    {
        // Every test ends with its conversions completed: a completed conversion leaves no process,
        // not even a zombie, before the converter goes too.
        EXPECT_TRUE(fake::childProcesses().isEmpty()) << "an encoder is left running or unreaped";
        m_avc.reset();
        EXPECT_TRUE(fake::childProcesses().isEmpty()) << "an encoder is left running or unreaped";
    }

    std::unique_ptr<AVC> makeConverter(QTimer &timer)
    {
        auto avc = std::make_unique<AVC>(&timer);
        AVC *raw = avc.get();
        QObject::connect(raw, &AVC::Converting, [this] { log(QStringLiteral("Converting")); });
        QObject::connect(raw, &AVC::Complete, [this] { log(QStringLiteral("Complete")); });
        QObject::connect(raw, &AVC::ErrorEvent,
                         [this](const QString &message) { log(QStringLiteral("ErrorEvent"), message); });
        QObject::connect(raw, &AVC::commandLineBuilt,
                         [this](const QString &line) { log(QStringLiteral("commandLineBuilt"), line); });
        return avc;
    }

    void log(const QString &name, const QString &text = QString())
    {
        m_events.push_back({m_ticks, name, text});
    }

    QString encoderPath() const { return m_app.path() + QLatin1Char('/') + OwnEncoderName::name(); }
    QString source() const { return m_app.downloads() + QStringLiteral("clip.flv"); }
    QString destination() const { return m_app.downloads() + QStringLiteral("clip.wav"); }

    int count(const QString &name) const
    {
        int n = 0;
        for (const ConverterEvent &event : m_events)
            n += event.name == name ? 1 : 0;
        return n;
    }
    std::vector<ConverterEvent> named(const QString &name) const
    {
        std::vector<ConverterEvent> found;
        for (const ConverterEvent &event : m_events) {
            if (event.name == name)
                found.push_back(event);
        }
        return found;
    }
    QString lastCommandLine() const
    {
        const auto lines = named(QStringLiteral("commandLineBuilt"));
        return lines.empty() ? QString() : lines.back().text;
    }
    QStringList errors() const
    {
        QStringList texts;
        for (const ConverterEvent &event : named(QStringLiteral("ErrorEvent")))
            texts.append(event.text);
        return texts;
    }

    // Waits (generously) until the converter has raised Complete n times in all.
    bool waitForComplete(int n = 1, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return count(QStringLiteral("Complete")) >= n; }, timeoutMs);
    }
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    QStringList recordedArguments() const { return fake::recordedArguments(m_record); }

    OwnEncoderName m_encoderName;
    TempAppFolder m_app;
    QString m_record;
    std::unique_ptr<fake::ScopedEnv> m_recordEnv;
    QTimer m_timer;
    int m_ticks = 0;
    std::vector<ConverterEvent> m_events;
    std::unique_ptr<AVC> m_avc;
};
