#pragma once
#include <QHash>
#include <QString>

#include <map>

namespace rpt {

// One compiled gettext catalogue (.mo): Spanish source texts to their
// translation in one language.
class MessageCatalogue {
public:
    // False (and an empty catalogue) when the file is missing or damaged.
    bool load(const QString& fileName);
    // The translation, or the source text itself when there is none.
    QString translate(const QString& source) const;
    bool isEmpty() const { return texts_.isEmpty(); }

private:
    QHash<QString, QString> texts_;
};

// The catalogues of the report texts (text domain "ErgoReport") in any
// language, read from <folder>/<language>/LC_MESSAGES/ErgoReport.mo. The
// report windows translate their templates with it into the report
// language, whatever language the program's windows speak.
class ReportCatalogues {
public:
    // The folder of the compiled catalogues; by default "locale" beside the
    // program (or one level up, as in the build tree).
    static void setFolder(const QString& folder);
    static QString folder();
    // The text in that language ("" is the system's language; Spanish, the
    // source language, and unknown languages give the source text).
    static QString translate(const QString& language, const QString& source);
    // The code of the system's language ("es", "en", "pt").
    static QString systemLanguage();
};

}  // namespace rpt
