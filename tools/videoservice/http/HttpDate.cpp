/*
 * Formats a time as an IMF-fixdate and parses the three HTTP date forms back into a UTC time_t.
 * Each form's parser drives one Reader through its fixed layout, one step after another, without
 * checking the steps in between. Reader keeps a single cursor and a failure flag that stays set
 * once any step fails. Only timeOf looks at the outcome: it demands that every step succeeded and
 * the whole text was used, range-checks the fields and converts them with timegm. parseHttpDate
 * tries the forms in turn and returns the first that matches.
 */
#include "HttpDate.h"

#include <array>
#include <cstdio>

namespace videoservice::http {

namespace {

// Index 0 is Sunday, matching tm_wday in httpDate; name() returns the same positions.
constexpr std::array<const char *, 7> Days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char *, 7> LongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// Index 0 is January, so the index name() returns goes straight into tm_mon.
constexpr std::array<const char *, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads text left to right; every step fails for good once one does.
class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    { }

    bool literal(std::string_view expected)
    {
        // Testing m_ok first also keeps substr from seeing m_at, which digits() can push one past
        // the end, so it cannot throw. Text shorter than expected compares unequal and fails.
        if (!m_ok || m_text.substr(m_at, expected.size()) != expected)
            return m_ok = false;
        m_at += expected.size();
        return true;
    }
    // Exactly `count` digits (with `spaceFirst`, the first may be a blank instead).
    int digits(std::size_t count, bool spaceFirst = false)
    {
        int value = 0;
        for (std::size_t i = 0; i < count && m_ok; ++i) {
            // Past the end reads as '\0', which fails the step.
            const char c = m_at < m_text.size() ? m_text[m_at] : '\0';
            if (c >= '0' && c <= '9')
                value = value * 10 + (c - '0');
            else if (!(spaceFirst && i == 0 && c == ' '))
                m_ok = false;
            // The cursor moves even over a rejected character, since later steps stop on m_ok
            // anyway. With spaceFirst, " 6" reads as 6.
            ++m_at;
        }
        return value;
    }
    // One of `names`: its index.
    template<std::size_t N>
    int name(const std::array<const char *, N> &names)
    {
        for (std::size_t i = 0; i < N && m_ok; ++i) {
            const std::string_view candidate(names[i]);
            if (m_text.substr(m_at, candidate.size()) == candidate) {
                m_at += candidate.size();
                return static_cast<int>(i);
            }
        }
        // Reached when nothing matched or the reader had already failed; the 0 is never used,
        // because timeOf rejects a failed reader.
        m_ok = false;
        return 0;
    }
    bool done() const { return m_ok && m_at == m_text.size(); }
    bool ok() const { return m_ok; }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_ok = true;
};

std::optional<std::time_t> timeOf(const Reader &reader, int year, int month, int day, int hour, int minute,
                                  int second)
{
    // Month needs no check, since name() only yields 0..11. The other fields are never negative
    // because digits() reads no sign. Second 60 admits a leap second. timegm normalizes
    // overflowing days, so "31 Feb 2023" comes out as 3 March.
    if (!reader.done() || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC, unlike mktime.
    return ::timegm(&fields);
}

// "HH:MM:SS"
void clock(Reader &reader, int &hour, int &minute, int &second)
{
    hour = reader.digits(2);
    reader.literal(":");
    minute = reader.digits(2);
    reader.literal(":");
    second = reader.digits(2);
}

std::optional<std::time_t> imfFixdate(std::string_view text)
{
    Reader reader(text);
    reader.name(Days);
    reader.literal(", ");
    const int day = reader.digits(2);
    reader.literal(" ");
    const int month = reader.name(Months);
    reader.literal(" ");
    const int year = reader.digits(4);
    reader.literal(" ");
    int hour = 0, minute = 0, second = 0;
    clock(reader, hour, minute, second);
    reader.literal(" GMT");
    return timeOf(reader, year, month, day, hour, minute, second);
}

std::optional<std::time_t> rfc850(std::string_view text)
{
    Reader reader(text);
    reader.name(LongDays);
    reader.literal(", ");
    const int day = reader.digits(2);
    reader.literal("-");
    const int month = reader.name(Months);
    reader.literal("-");
    const int shortYear = reader.digits(2);
    reader.literal(" ");
    int hour = 0, minute = 0, second = 0;
    clock(reader, hour, minute, second);
    reader.literal(" GMT");
    // A two-digit year below 70 is in this century.
    const int year = shortYear + (shortYear < 70 ? 2000 : 1900);
    return timeOf(reader, year, month, day, hour, minute, second);
}

std::optional<std::time_t> asctimeForm(std::string_view text)
{
    Reader reader(text);
    reader.name(Days);
    reader.literal(" ");
    const int month = reader.name(Months);
    reader.literal(" ");
    // asctime pads a one-digit day with a blank: in "Nov  6" the literal takes one blank and
    // digits reads " 6".
    const int day = reader.digits(2, true);
    reader.literal(" ");
    int hour = 0, minute = 0, second = 0;
    clock(reader, hour, minute, second);
    reader.literal(" ");
    const int year = reader.digits(4);
    return timeOf(reader, year, month, day, hour, minute, second);
}

} // namespace

std::string httpDate(std::time_t time)
{
    std::tm fields {};
    ::gmtime_r(&time, &fields);
    char text[40];
    // The modulo keeps the indexes inside the arrays, and snprintf truncates instead of writing
    // past the 40 bytes.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[fields.tm_wday % 7], fields.tm_mday,
                  Months[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    // Each parser must consume the whole text, and the forms differ right after the weekday ("Sun,
    // " or "Sunday, " or "Sun "). At most one of them can match, so this order does not change the
    // result.
    if (const std::optional<std::time_t> time = imfFixdate(text))
        return time;
    if (const std::optional<std::time_t> time = rfc850(text))
        return time;
    return asctimeForm(text);
}

} // namespace videoservice::http
