// Date-time arithmetic and the text of a moment under given regional patterns: the same on every
// platform. Where the patterns come from, the clock and the pause are the platform's own.
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr double MsPerDay = 86400000.0;

// Days from 1 January 1970 for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as months of the year before, so that a leap day falls at the end
    // of the counted year and shifts no later month.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is moved down first: year -1 belongs to era
    // -1, not 0, and yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of a year that starts on 1 March, where the month lengths follow a pattern that the
    // integer division reproduces: 1 March gives 0, 30 December gives 275 + 29 = 304.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 1 March of year 0 and 1
    // January 1970.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, by the same eras and years that start in March; both must keep the
// same constants.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365. On the last day of an era, 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year that they were taken from.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The day that a TDateTime of 0 stands for, -25569 counted from 1970. Adding it turns the whole
// days of a TDateTime into the count that CivilFromDays takes; subtracting it goes the other way.
const int64_t DayZero = DaysFromCivil(1899, 12, 30);

struct Parts {
    int year, month, day, hour, minute, second, ms;
    int weekday; // 0 = Sunday
};

Parts Decode(TDateTime value) {
    // Round to the millisecond first, so that 13:04:05 does not come back as 13:04:04.999.
    auto totalMs = static_cast<int64_t>(std::llround(value * MsPerDay));
    int64_t days = totalMs / 86400000;
    int64_t msOfDay = totalMs % 86400000;
    // The remainder of a negative moment is negative, so a day is borrowed to keep the time of day
    // at 0 or more: -0.25 becomes day -1 with 18 hours, that is 29 December 1899, 18:00.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    Parts p{};
    CivilFromDays(days + DayZero, p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.ms = static_cast<int>(msOfDay % 1000);
    // Day zero was a Saturday.
    p.weekday = static_cast<int>(((days + 6) % 7 + 7) % 7);
    return p;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table; ParseDateTime tests it before it
    // asks.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// ---- patterns

enum class Field {
    Literal,
    Day,
    DayName,
    DayAbbr,
    Month,
    MonthName,
    MonthAbbr,
    Year2,
    Year4,
    Hour12,
    Hour24,
    Minute,
    Second,
    AmPmChar,
    AmPm,
    Era
};

struct Item {
    Field field;
    int width = 1;    // digits written: 1 (no leading zero) or 2, 4 for the full year
    std::string text; // a literal's characters
};

// Splits a pattern into fields and literal text, for Format to write and Reader to read. A run of
// one letter is one field, and its length picks the form: "d" and "dd" are numbers, "ddd" the
// short name, "dddd" or more the full one. Characters with no meaning of their own become
// literals.
std::vector<Item> Tokenize(const std::string& pattern) {
    std::vector<Item> items;
    auto literal = [&](const std::string& s) {
        // Neighbouring literals are joined, because Reader::Literal lets one blank take all blanks
        // of the text; a second literal starting with a blank would then find none left.
        if (!items.empty() && items.back().field == Field::Literal)
            items.back().text += s;
        else
            items.push_back({Field::Literal, 0, s});
    };
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') { // quoted text; '' stands for a quote
            std::string s;
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        s += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += pattern[i++];
            }
            // An empty pair of quotes stands for one quote character. The look back at both quotes
            // tells it from an opening quote at the end of the pattern, which adds no text.
            if (s.empty() && i >= 2 && pattern[i - 2] == '\'' && pattern[i - 1] == '\'') s = "'";
            literal(s);
            continue;
        }
        // A double-byte character is copied whole, since its trail byte may have the code of a
        // pattern letter such as "d" or "M".
        if (IsCp936LeadByte(static_cast<unsigned char>(c)) && i + 1 < pattern.size()) {
            literal(pattern.substr(i, 2));
            i += 2;
            continue;
        }
        std::size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        const int run = static_cast<int>(n);
        switch (c) {
        case 'd':
            items.push_back(run >= 4 ? Item{Field::DayName} : run == 3 ? Item{Field::DayAbbr} : Item{Field::Day, run});
            break;
        case 'M':
            items.push_back(run >= 4 ? Item{Field::MonthName}
                                     : run == 3 ? Item{Field::MonthAbbr} : Item{Field::Month, run});
            break;
        case 'y':
            // The width matters for years below ten in their century: 2005 is "5" under "y" and
            // "05" under "yy".
            items.push_back(run >= 3 ? Item{Field::Year4, 4} : Item{Field::Year2, run});
            break;
        case 'h':
            items.push_back({Field::Hour12, run >= 2 ? 2 : 1});
            break;
        case 'H':
            items.push_back({Field::Hour24, run >= 2 ? 2 : 1});
            break;
        case 'm':
            items.push_back({Field::Minute, run >= 2 ? 2 : 1});
            break;
        case 's':
            items.push_back({Field::Second, run >= 2 ? 2 : 1});
            break;
        case 't':
            items.push_back({run >= 2 ? Field::AmPm : Field::AmPmChar});
            break;
        case 'g':
            items.push_back({Field::Era});
            break;
        default:
            literal(pattern.substr(i, n));
            break;
        }
        i += n;
    }
    return items;
}

// The first character of a cp936 text.
std::string FirstChar(const std::string& s) {
    if (s.empty()) return s;
    return s.substr(0, IsCp936LeadByte(static_cast<unsigned char>(s[0])) && s.size() > 1 ? 2 : 1);
}

// The width is a minimum: 5 with width 2 gives "05", and 12 with width 1 still gives "12".
std::string Number(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

std::string Format(const std::vector<Item>& items, const Parts& p, const DateTimePatterns& pt) {
    std::string out;
    // Hours 0 and 12 are both written as 12, and 13 as 1; only the designator tells the halves of
    // the day apart.
    const int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    const std::string& designator = p.hour < 12 ? pt.AmDesignator : pt.PmDesignator;
    for (const Item& it : items) {
        switch (it.field) {
        case Field::Literal: out += it.text; break;
        case Field::Day: out += Number(p.day, it.width); break;
        // The name lists have to start with Sunday and with January, as the weekday counts from 0
        // and the month from 1.
        case Field::DayName: out += pt.DayNames[static_cast<std::size_t>(p.weekday)]; break;
        case Field::DayAbbr: out += pt.DayAbbreviations[static_cast<std::size_t>(p.weekday)]; break;
        case Field::Month: out += Number(p.month, it.width); break;
        case Field::MonthName: out += pt.MonthNames[static_cast<std::size_t>(p.month - 1)]; break;
        case Field::MonthAbbr: out += pt.MonthAbbreviations[static_cast<std::size_t>(p.month - 1)]; break;
        case Field::Year2: out += Number(p.year % 100, it.width); break;
        case Field::Year4: out += Number(p.year, 4); break;
        case Field::Hour12: out += Number(hour12, it.width); break;
        case Field::Hour24: out += Number(p.hour, it.width); break;
        case Field::Minute: out += Number(p.minute, it.width); break;
        case Field::Second: out += Number(p.second, it.width); break;
        case Field::AmPmChar: out += FirstChar(designator); break;
        case Field::AmPm: out += designator; break;
        case Field::Era: break;
        }
    }
    return out;
}

// Reading one pattern over a text, item by item.
class Reader {
  public:
    Reader(const std::string& text, const DateTimePatterns& pt) : s_(text), pt_(pt) {}

    std::size_t pos = 0;
    // -1 marks a field that was not read, which the later range checks reject. Minute and second
    // start at 0 instead, so that a time cut short after its hour is complete.
    int year = -1, month = -1, day = -1;
    int hour = -1, minute = 0, second = 0;
    int designator = -1; // 0 AM, 1 PM

    bool AtEnd() const { return pos == s_.size(); }

    // Reads the items in order; with `cutTime`, a time that ends after its hour or minute is whole.
    bool Read(const std::vector<Item>& items, bool cutTime) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            // With "H:mm:ss", the text "13:04" is accepted here. With "h:mm:ss tt" it is not,
            // since the designator is still to come and the hour would be ambiguous.
            if (cutTime && AtEnd() && hour >= 0 && OnlyMinutesAndSecondsLeft(items, k)) return true;
            if (!ReadItem(items[k])) return false;
        }
        return true;
    }

  private:
    static bool OnlyMinutesAndSecondsLeft(const std::vector<Item>& items, std::size_t k) {
        for (; k < items.size(); ++k) {
            const Field f = items[k].field;
            if (f != Field::Literal && f != Field::Minute && f != Field::Second && f != Field::Era) return false;
        }
        return true;
    }

    // Takes as many digits as there are, up to the limit, so leading zeros are optional and
    // "20240305" still splits under "yyyyMMdd". Without a digit it fails and leaves the output as
    // it was.
    bool Digits(int maxDigits, int& out) {
        int n = 0, digits = 0;
        while (pos < s_.size() && s_[pos] >= '0' && s_[pos] <= '9' && digits < maxDigits) {
            n = n * 10 + (s_[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        out = n;
        return true;
    }

    bool Literal(const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == ' ') { // a blank reads one blank or more
                if (pos >= s_.size() || s_[pos] != ' ') return false;
                while (i < text.size() && text[i] == ' ') ++i;
                while (pos < s_.size() && s_[pos] == ' ') ++pos;
                continue;
            }
            if (pos >= s_.size() || s_[pos] != text[i]) return false;
            ++pos;
            ++i;
        }
        return true;
    }

    // The longest of the given words that stands at the current position, letters without regard to case.
    template <std::size_t N>
    bool Word(const std::array<std::string, N>& words, int& index) {
        // Only a strictly longer match replaces the best one, so a word that begins another does
        // not win over it, and of equal words the first counts. An empty word never matches.
        std::size_t best = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::string& w = words[i];
            if (w.empty() || w.size() <= best || s_.size() - pos < w.size()) continue;
            if (AsciiEqualNoCase(std::string_view(s_).substr(pos, w.size()), w)) {
                best = w.size();
                index = static_cast<int>(i);
            }
        }
        pos += best;
        return best > 0;
    }

    bool ReadItem(const Item& it) {
        int v = 0;
        switch (it.field) {
        case Field::Literal: return Literal(it.text);
        case Field::Day: return Digits(2, day);
        case Field::Month: return Digits(2, month);
        // A weekday name has to be there but is only read past; it is not compared with the date.
        case Field::DayName: return Word(pt_.DayNames, v);
        case Field::DayAbbr: return Word(pt_.DayAbbreviations, v);
        case Field::MonthName:
        case Field::MonthAbbr:
            if (!Word(it.field == Field::MonthName ? pt_.MonthNames : pt_.MonthAbbreviations, v)) return false;
            month = v + 1;
            return true;
        case Field::Year4: return Digits(4, year);
        case Field::Year2: {
            if (!Digits(2, v)) return false;
            // The year of that ending within fifty years of this one.
            int y = 0, m = 0, d = 0;
            CivilFromDays(static_cast<int64_t>(std::floor(Now())) + DayZero, y, m, d);
            // The century of the current year is tried first. In 2024, "74" stays 2074, while "80"
            // gives 2080, more than fifty years ahead, and becomes 1980.
            year = y - y % 100 + v;
            if (year > y + 50) year -= 100;
            if (year < y - 50) year += 100;
            return true;
        }
        case Field::Hour12:
        case Field::Hour24: return Digits(2, hour);
        case Field::Minute: return Digits(2, minute);
        case Field::Second: return Digits(2, second);
        case Field::AmPmChar:
        case Field::AmPm: {
            const std::array<std::string, 2> whole = {pt_.AmDesignator, pt_.PmDesignator};
            // The whole designator is tried before its first character, or "PM" would leave its
            // "M" unread. Either form is accepted for both fields; where both designators begin
            // alike, the single character reads as the first, AM.
            if (Word(whole, designator)) return true;
            const std::array<std::string, 2> first = {FirstChar(pt_.AmDesignator), FirstChar(pt_.PmDesignator)};
            return Word(first, designator);
        }
        // Format writes nothing for an era, so nothing is consumed here.
        case Field::Era: return true;
        }
        return false;
    }

    // Both are references: the text and the patterns must outlive the reader.
    const std::string& s_;
    const DateTimePatterns& pt_;
};

bool HasField(const std::vector<Item>& items, Field f) {
    for (const Item& it : items)
        if (it.field == f) return true;
    return false;
}

// The time of day read, as a fraction of a day; false when it is no valid time.
bool TimeFraction(const Reader& r, const std::vector<Item>& time, double& fraction) {
    int h = r.hour;
    // The hour is converted only when the pattern has a designator: 12 AM becomes 0, 12 PM stays
    // 12 and 1 PM becomes 13. A 12-hour field without one is taken as an hour from 0 to 23.
    if (HasField(time, Field::Hour12) && (HasField(time, Field::AmPm) || HasField(time, Field::AmPmChar))) {
        if (h < 1 || h > 12 || r.designator < 0) return false;
        h = h % 12 + (r.designator == 1 ? 12 : 0);
    }
    // An hour that was never read is still -1 and fails here. Minute and second need no lower
    // bound, as they come from digits alone.
    if (h < 0 || h > 23 || r.minute > 59 || r.second > 59) return false;
    fraction = (h * 3600 + r.minute * 60 + r.second) / 86400.0;
    return true;
}

} // namespace

// Checks no ranges; the parts are simply added up, so hour 24 gives midnight of the next day. 1
// January 1970, 06:00 gives 25569.25.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    double days = static_cast<double>(DaysFromCivil(year, month, day) - DayZero);
    return days + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / MsPerDay;
}

std::string FormatDateTime(TDateTime value, const DateTimePatterns& patterns) {
    const Parts p = Decode(value);
    std::string text = Format(Tokenize(patterns.ShortDate), p, patterns);
    // At midnight the date stands alone, which ParseDateTime reads back as time 0. Milliseconds do
    // not count: half a second past midnight is written as a date only.
    if (p.hour != 0 || p.minute != 0 || p.second != 0) text += " " + Format(Tokenize(patterns.LongTime), p, patterns);
    return text;
}

// Tries a date with an optional time, then a time alone. The output is set only on success.
bool ParseDateTime(const std::string& text, const DateTimePatterns& patterns, TDateTime& value) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    const std::string s = text.substr(b, e - b);
    if (s.empty()) return false;
    const std::vector<Item> date = Tokenize(patterns.ShortDate);
    const std::vector<Item> time = Tokenize(patterns.LongTime);

    Reader r(s, patterns);
    if (r.Read(date, false)) {
        // Once the text has the form of a date, an impossible one such as 30 February ends the
        // attempt; it is not tried as a time. The month is tested before DaysInMonth uses it.
        if (r.year < 1 || r.year > 9999 || r.month < 1 || r.month > 12 || r.day < 1 ||
            r.day > DaysInMonth(r.year, r.month))
            return false;
        double fraction = 0;
        if (!r.AtEnd()) {
            // At least one blank must part date and time, however many follow.
            if (s[r.pos] != ' ') return false;
            while (!r.AtEnd() && s[r.pos] == ' ') ++r.pos;
            if (!r.Read(time, true) || !r.AtEnd() || !TimeFraction(r, time, fraction)) return false;
        }
        value = static_cast<double>(DaysFromCivil(r.year, r.month, r.day) - DayZero) + fraction;
        return true;
    }
    // A time alone stands for that time on day zero.
    Reader t(s, patterns);
    double fraction = 0;
    // A fresh reader is used because the failed attempt at a date may have moved the position and
    // set fields. "13:04" gives 47040 / 86400 of a day.
    if (!t.Read(time, true) || !t.AtEnd() || !TimeFraction(t, time, fraction)) return false;
    value = fraction;
    return true;
}

std::string DateTimeToStr(TDateTime value) { return FormatDateTime(value, LocalDateTimePatterns()); }

// Expects the regional patterns in force now: a text written under others may fail, or read with
// day and month exchanged.
bool TryStrToDateTime(const std::string& text, TDateTime& value) {
    return ParseDateTime(text, LocalDateTimePatterns(), value);
}

int64_t MinutesBetween(TDateTime a, TDateTime b) {
    // To the millisecond first, so that a span of exactly n minutes is not cut to n - 1.
    double ms = std::round(std::fabs(a - b) * MsPerDay);
    // The order of the two moments does not matter, and a started minute is dropped: 90 seconds
    // give 1.
    return static_cast<int64_t>(ms / 60000.0);
}

// The order of the parts, their zero padding and the 24-hour clock are fixed; only the time
// separator follows the regional settings.
std::string FormatLogTime(TDateTime value) {
    const Parts p = Decode(value);
    const std::string sep = LocalDateTimePatterns().TimeSeparator;
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d ", p.year, p.month, p.day);
    return date + Number(p.hour, 2) + sep + Number(p.minute, 2) + sep + Number(p.second, 2);
}

} // namespace platform
