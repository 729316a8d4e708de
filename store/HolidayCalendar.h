#pragma once

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class DataFiles;

// The file of the official holiday calendar in the data folder.
inline constexpr QLatin1String HolidayFileName("Vorlantisholiday.ini");

// China's official arrangement of days off and make-up workdays, as the
// holiday file lists them: one date a line, "YYYY-MM-DD|休" for a day off and
// "YYYY-MM-DD|班" for a make-up workday (a Saturday or Sunday that is worked);
// ";" starts a comment, to the end of the line; blank lines are allowed. The
// file is GBK with CR LF, like the other data files, and is the user's to edit.
class HolidayCalendar
{
public:
    // Reads the lines of a holiday file. Lines it cannot read are left out and
    // give one text each, naming `fileName` and the line number; the others count.
    QStringList parse(const QList<QByteArray>& lines, const QString& fileName = HolidayFileName);

    // Reads the file at `path`; a file that is not there gives the
    // arrangements the program ships. Returns the texts of what went wrong (a
    // file that cannot be read, lines that cannot be read); the calendar then
    // holds what could be read, possibly nothing.
    QStringList load(DataFiles& files, const QString& path);
    // Writes the shipped arrangements to `path` when no file is there, for the
    // user to open and edit. Throws AppError naming the file when it cannot.
    static void writeShipped(DataFiles& files, const QString& path);

    // Whether the calendar lists any day of `year`.
    bool coversYear(int year) const { return m_years.contains(year); }
    // A workday: a make-up workday, or Monday to Friday unless it is a day
    // off. A year the file does not cover falls back to Monday to Friday.
    bool isWorkday(const QDate& date) const;
    bool isEmpty() const { return m_days.isEmpty(); }

    // The text shown in December when next year's arrangement is not in the
    // file yet; empty when nothing is to be said on `today`.
    QString missingYearNotice(const QDate& today) const;

    // The holiday file as the program ships it (GBK, CR LF).
    static QByteArray shippedFile();

private:
    QHash<QDate, bool> m_days; // true: make-up workday, false: day off
    QSet<int> m_years;
};
