/*
 * Checks the conversion preset table and how the conversion window turns a preset into an encoder
 * command line. The Presets table below is the expected copy of conversionPresets, in the same
 * order, with each preset's output extension and option text. PresetTest builds a main window and
 * a conversion window whose converter is replaced for each case. commandLineFor runs ConvertFLV
 * and catches the line and the errors the converter emits. Because no encoder is present, each
 * line can be compared without converting anything.
 */
#include "app/MessageBox.h"
#include "app/frmMain.h"
#include "conversion/ConversionPresets.h"
#include "conversion/frmConvert.h"
#include "converter/AVC.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTimer>

namespace {

// One expected preset: its list name, the output file's extension with its dot, and the option
// text.
struct PresetCase
{
    const char *name;
    const char *extension;
    const char *options; // as the encoder's command line carries them, in its own order
};

// Each option string ends in a space, because the line puts the quoted destination straight after
// it.
const PresetCase Presets[] = {
    {"WAVE Sound (WAV)", ".wav", "-y -f wav -acodec pcm_s16le -ab 128 -ar 41000 -ac 2 "},
    {"MP3 Sound (MP3)", ".mp3", "-y -f mp3 -acodec mp3 -ab 128 -ar 44100 -ac 2 "},
    {"3G2 (for Mobile)", ".3g2",
     "-y -b 120 -r 11 -s 176x144 -vcodec mpeg4 -bt 60 -acodec amr_nb -ab 48 -ar 8000 -ac 1 "},
    {"3GP (for Mobile)", ".3gp",
     "-y -b 120 -r 11 -s 176x144 -vcodec h263 -bt 60 -acodec amr_nb -ab 48 -ar 8000 -ac 1 "},
    {"Zune WMV", ".wmv", "-y -b 1500 -r 29.97 -s 320x240 -vcodec wmv2 -acodec mp3 -ab 128 -ar 48000 -ac 2 "},
    {"Zune MPEG-4 AVC", ".avi",
     "-y -b 1500 -r 29.97 -s 320x240 -vcodec h264 -bufsize 128 -g 250 -qscale 25 -maxrate 1500 -acodec aac "
     "-ab 64 "
     "-ar 48000 -ac 2 "},
    {"Zune MPEG-4 Video", ".avi",
     "-y -b 1500 -r 29.97 -s 320x240 -vcodec mpeg4 -acodec aac -ab 128 -ar 48000 -ac 2 "},
    {"Sony PSP (PSP AVC)", ".avi",
     "-y -b 400 -r 29.97 -s 368x208 -vcodec h264 -bufsize 128 -g 250 -qscale 25 -maxrate 1500 -acodec aac "
     "-ab 128 "
     "-ar 48000 -ac 2 "},
    {"Sony PSP (Minimal Size)", ".avi",
     "-y -b 216 -r 29.97 -s 160x112 -vcodec xvid -acodec aac -ab 64 -ar 24000 -ac 2 "},
    {"Sony PSP (Excellent Quality)", ".avi",
     "-y -b 768 -r 29.97 -s 368x208 -vcodec xvid -acodec aac -ab 64 -ar 24000 -ac 2 "},
    {"Sony PSP (Normal)", ".avi",
     "-y -b 512 -r 29.97 -s 368x208 -vcodec xvid -acodec aac -ab 64 -ar 24000 -ac 2 "},
    {"QuickTime MOV", ".mov",
     "-y -b 360 -r 29.97 -s 320x240 -deinterlace -sameq -acodec aac -ab 48 -ar 44100 -ac 2 "},
    {"RM (RealONE/RealPlayer)", ".rm", "-y -vcodec rv20 -deinterlace -sameq -ar 44100 -ac 2 "},
    {"WMV(WindowsMedia-Best Quality)", ".wmv", "-y -vcodec wmv2 -deinterlace -sameq -ac 2 "},
    {"WMV(WindowsMedia-Compatible)", ".wmv", "-y -vcodec wmv2 -deinterlace -sameq -ar 44100 -ac 2 "},
    {"MPEG (Best Quality)", ".mpg", "-y -r 29.97 -vcodec mpeg1video -deinterlace -sameq -ac 2 "},
    {"MPEG (Max Compatible)", ".mpg", "-y -r 29.97 -vcodec mpeg1video -deinterlace -sameq -ar 44100 -ac 2 "},
    {"iPOD Nano (MP3)", ".mp3", "-y -acodec mp3 "},
    {"iPOD Mini (MP3)", ".mp3", "-y -acodec mp3 "},
    {"iPOD Shuffle (MP3)", ".mp3", "-y -acodec mp3 "},
    {"iPhone Video", ".mpg",
     "-y -b 1200 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec aac -ab 80 -ar 44100 -ac 2 "},
    {"iPOD Video2 (640x480) MPEG4", ".mpg",
     "-y -b 1200 -s 640x480 -vcodec mpeg4 -aspect 4:3 -acodec aac -ab 80 -ar 44100 -ac 2 "},
    {"iPOD Video (320x240) MPEG4", ".mpg",
     "-y -b 512 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec aac -ab 64 -ar 44100 -ac 2 "},
    {"AVI (MPEG4-XviD-Best Quality)", ".avi",
     "-y -b 360 -r 29.97 -s 320x240 -vcodec xvid -deinterlace -sameq -ac 2 "},
    {"AVI (MPEG4-XviD-Compatible)", ".avi",
     "-y -b 360 -r 29.97 -s 320x240 -vcodec xvid -deinterlace -sameq -ab 48 -ar 22050 -ac 2 "},
    {"AVI (MPEG4-DivX-Best Quality)", ".avi",
     "-y -b 360 -r 29.97 -s 320x240 -vcodec mpeg4 -deinterlace -sameq -ac 2 "},
    {"AVI (MPEG4-DivX-Compatible)", ".avi",
     "-y -b 360 -r 29.97 -s 320x240 -vcodec mpeg4 -deinterlace -sameq -ab 48 -ar 22050 -ac 2 "},
};

class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main window is created first and passed to the conversion window.
        main = std::make_unique<frmMain>();
        window = std::make_unique<frmConvert>(main.get());
        // The converter is built on the conversion window's Timer1.
        window->AVC1 = std::make_unique<AVC>(window->Timer1);
    }

    // The command line the converter builds for a preset. No encoder lies in the application
    // folder, so nothing is started: the converter reports it missing after building the line.
    QString commandLineFor(const QString &name, const QString &source, QStringList *errors = nullptr)
    {
        // Spies are attached before ConvertFLV, so signals sent during the call are caught.
        QSignalSpy lines(window->AVC1.get(), &AVC::commandLineBuilt);
        QSignalSpy errorSpy(window->AVC1.get(), &AVC::ErrorEvent);
        window->ConvertFLV(name, source);
        if (errors) {
            for (const QList<QVariant> &error : errorSpy)
                errors->append(error.at(0).toString());
        }
        // Empty when no line was built, as for an unknown preset.
        return lines.isEmpty() ? QString() : lines.first().at(0).toString();
    }

    TempAppFolder app;
    std::unique_ptr<frmMain> main;
    std::unique_ptr<frmConvert> window;
};

TEST_F(PresetTest, everyPresetAssignsItsSettingsAndExtension)
{
    // Equal sizes tie this table to conversionPresets, so a preset added there without a row here
    // fails.
    ASSERT_EQ(conversionPresets().size(), std::size(Presets));
    const QString source = app.downloads() + QStringLiteral("clip.flv");
    for (const PresetCase &preset : Presets) {
        SCOPED_TRACE(preset.name);
        window->AVC1 = std::make_unique<AVC>(window->Timer1); // each showing has a new converter
        QStringList errors;
        const QString line = commandLineFor(QLatin1String(preset.name), source, &errors);
        // For the WAV row, dest is the Downloads folder plus clip.wav. The line is a space, -i,
        // the quoted source and a space, then the options and the quoted dest.
        const QString dest = app.downloads() + QStringLiteral("clip") + QLatin1String(preset.extension);
        EXPECT_EQ(line,
                  QStringLiteral(" -i \"") + source + QStringLiteral("\" ") + QLatin1String(preset.options)
                      + QLatin1Char('"') + dest + QLatin1Char('"'));
        // Exactly one error per run, the missing encoder, so no other failure goes unseen.
        EXPECT_EQ(errors, QStringList {QStringLiteral("Unable to locate cnvrtWin32.dll")});
    }
}

TEST_F(PresetTest, presetsAreSearchedInTableOrderAndTheMainListOffersEachOnce)
{
    const auto presets = conversionPresets();
    EXPECT_STREQ(presets.front().name, "WAVE Sound (WAV)");
    EXPECT_STREQ(presets.back().name, "AVI (MPEG4-DivX-Compatible)");
    QStringList listed;
    for (int i = 0; i < main->Combo1->count(); ++i)
        listed.append(main->Combo1->itemText(i));
    for (const ConversionPreset &preset : presets)
        EXPECT_EQ(listed.count(QLatin1String(preset.name)), 1) << preset.name;
    // One entry more than there are presets: FLV file, which is listed but has no preset.
    EXPECT_EQ(listed.size(), int(presets.size()) + 1);
}

TEST_F(PresetTest, namesMustMatchExactly)
{
    // A change of case, a trailing space or a moved space each make the name miss; the empty name
    // misses too.
    for (const char *name : {"wave sound (wav)", "WAVE Sound (WAV) ", "WMV (WindowsMedia-Compatible)",
                             "MPEG(Max Compatible)", "FLV file", ""})
        EXPECT_EQ(findConversionPreset(QLatin1String(name)), nullptr) << name;
    EXPECT_NE(findConversionPreset(QStringLiteral("WMV(WindowsMedia-Compatible)")), nullptr);
    EXPECT_NE(findConversionPreset(QStringLiteral("MPEG (Max Compatible)")), nullptr);
}

TEST_F(PresetTest, everyLowerCaseFlvInTheFileNameIsReplacedAndNothingInItsFolders)
{
    const QString folder = app.path() + QStringLiteral("/x.flv.d/Downloads/");
    const QString line =
        commandLineFor(QStringLiteral("QuickTime MOV"), folder + QStringLiteral("clip.flv.part.FLV.flv"));
    // The folder x.flv.d keeps its name and the upper-case FLV stays, while both lower-case flv
    // parts of the file name become mov.
    EXPECT_TRUE(line.endsWith(QLatin1Char('"') + folder + QStringLiteral("clip.mov.part.FLV.mov\"")))
        << line.toStdString();
}

TEST(ConvertedFilePath, LiesBesideTheSourceWithThePresetsExtension)
{
    const ConversionPreset &mov = *findConversionPreset(QStringLiteral("QuickTime MOV"));
    const ConversionPreset &mp3 = *findConversionPreset(QStringLiteral("MP3 Sound (MP3)"));
    EXPECT_EQ(convertedFilePath(QStringLiteral("/home/a/tools.flv/Downloads/clip.flv"), mp3),
              QStringLiteral("/home/a/tools.flv/Downloads/clip.mp3"));
    EXPECT_EQ(convertedFilePath(QStringLiteral("/a.flv/b.flv/Downloads/clip.flv.part.flv"), mov),
              QStringLiteral("/a.flv/b.flv/Downloads/clip.mov.part.mov"));
    // A file name with no flv in it is returned as given.
    EXPECT_EQ(convertedFilePath(QStringLiteral("/x.flv/Downloads/no extension"), mov),
              QStringLiteral("/x.flv/Downloads/no extension"));
    // A bare name with no folder is handled the same way.
    EXPECT_EQ(convertedFilePath(QStringLiteral("clip.flv"), mov), QStringLiteral("clip.mov"));
}

TEST_F(PresetTest, anUnknownNameIsReportedAndNothingIsConverted)
{
    // Set first, so the check below shows that an unknown name clears it.
    window->ConversionRunning = true;
    // The next message box answers Ok at once instead of waiting for a user.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    MessageBox::clearLastAnswered();
    QStringList errors;
    EXPECT_EQ(commandLineFor(QStringLiteral("FLV file"), app.downloads() + QStringLiteral("a.flv"), &errors),
              QString());
    // The converter emits no error, since no line was built.
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(window->ConversionRunning);
    const auto shown = MessageBox::lastAnswered();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Not Supported"));
    EXPECT_EQ(shown->text, QStringLiteral("Error: FLV file is not defined."));
    EXPECT_EQ(shown->icon, QMessageBox::Warning);
}

} // namespace
