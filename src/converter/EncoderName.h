#pragma once

#include <QLatin1String>
#include <QString>

namespace converter {

// The encoder tool's file name in the application folder (run as a program despite its extension).
inline const QLatin1String EncoderFileName("cnvrtWin32.dll");

// The file name the converter looks for in the application folder, starts, names in its reports and
// cancels by: EncoderFileName, unless a test has given its encoders a name of their own, so that its
// cancels end only the processes it started and never a user's running conversion.
QString encoderFileName();
void setEncoderFileName(const QString &name); // empty: EncoderFileName again

} // namespace converter
