#pragma once

#include <QByteArray>
#include <QString>

namespace converter {

// The last line of the encoder's output, taken from the bytes the polls read: the encoder ends
// with a line that says how the run ended. At most MaxLength bytes of a line are kept (the rest of
// a longer line is dropped), so nothing grows with the length of a conversion.
class LastLine
{
public:
    static constexpr qsizetype MaxLength = 512;

    void feed(const char *data, qsizetype size);
    // The last line that is not blank ("\n" and "\r" end lines), or empty when there was none.
    QString text() const;

private:
    QByteArray m_complete; // the last complete line that is not blank
    QByteArray m_pending; // the line being read
};

} // namespace converter
