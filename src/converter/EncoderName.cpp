/*
 * Keeps the chosen encoder name in a function-local static, and an empty choice falls back to
 * EncoderFileName.
 */
#include "converter/EncoderName.h"

namespace converter {
namespace {

QString &chosenName()
{
    static QString name;
    return name;
}

} // namespace

QString encoderFileName()
{
    return chosenName().isEmpty() ? QString(EncoderFileName) : chosenName();
}

void setEncoderFileName(const QString &name)
{
    chosenName() = name;
}

} // namespace converter
