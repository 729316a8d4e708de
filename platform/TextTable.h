#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <initializer_list>

// What the tables of user texts share (ProblemTexts.h, mail/FailureTexts.h):
// a row is looked up by what it is for, and its text is a form with named
// blanks ("{file}") that are filled in.

// The first row of `rows` that `fits`; a table ends with its catch-all row,
// which answers when none fits.
template <typename Row, std::size_t N, typename Fits>
[[nodiscard]] const Row& firstRowThat(const Row (&rows)[N], Fits fits)
{
    for (const Row& row : rows) {
        if (fits(row))
            return row;
    }
    return rows[N - 1];
}

// A blank of a form and what fills it.
struct TextBlank
{
    QStringView name; // with its braces, e.g. u"{file}"
    const QString& value;
};

// `form` with each blank filled in, in one pass, so that a value is never
// read as another blank (a path with braces in it is no blank).
[[nodiscard]] inline QString fillBlanks(QStringView form, std::initializer_list<TextBlank> blanks)
{
    QString text;
    for (qsizetype i = 0; i < form.size();) {
        bool filled = false;
        for (const TextBlank& blank : blanks) {
            if (form.mid(i).startsWith(blank.name)) {
                text += blank.value;
                i += blank.name.size();
                filled = true;
                break;
            }
        }
        if (!filled)
            text += form[i++];
    }
    return text;
}
