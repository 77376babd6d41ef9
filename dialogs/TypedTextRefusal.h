#pragma once
#include <QString>

#include <vector>

// What a study stores of a typed text: its record keeps so many characters,
// and its files hold each in one byte of ISO-8859-1.
struct TypedText {
    // The field's label as the dialog shows it (a trailing colon is left out
    // when it is named).
    QString label;
    // The text as its record would keep it.
    QString text;
    int keep = 0;
    // The text as it was stored, shown again unchanged: one longer than the
    // dialog takes, written elsewhere, is kept whole.
    bool asStored = false;
};

// Names the fields whose text the study cannot store whole: longer than it
// keeps, or with characters its files cannot hold, in the program's
// language. Empty when every text fits.
QString typedTextRefusal(const std::vector<TypedText>& texts);
