#pragma once

#include "converter/ConverterSettings.h"

#include <QString>

namespace converter {

// The encoder's options: "-y " when OverWrite is set, then every text setting that is not empty as
// its flag, its value and one space, and every flag that is set as its flag text and one space, in
// the encoder's fixed option order. Values go in as they are; only a double quote in one is escaped
// (the encoder's command-line convention), so a value cannot open a quoted region that would swallow
// the output path.
QString optionText(const ConverterSettings &settings, bool OverWrite);

// The encoder's command line: its path unquoted, " -i ", the quoted source, one space, the option text,
// the quoted destination. A double quote inside a path is escaped, so each path stays one argument.
QString commandLine(const QString &encoderPath, const QString &source, const QString &destination,
                    const QString &options);

} // namespace converter
