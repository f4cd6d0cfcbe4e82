#pragma once

#include <QLatin1String>

namespace converter {

// The encoder tool's file name in the application folder (run as a program despite its extension).
inline const QLatin1String EncoderFileName("cnvrtWin32.dll");

} // namespace converter
